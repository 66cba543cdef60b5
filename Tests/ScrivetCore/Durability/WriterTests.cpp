#include "ScrivetCore/Durability/CaptureJournalWriter.hpp"

#include "WriterTesting.hpp"

#include "ScrivetCore/Support/Hashing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <thread>

namespace scrivet {
namespace {

using namespace JournalRecords;
using testing::audioRecord;
using testing::readWholeFile;
using testing::WriterRig;
using Kind = CaptureJournalWriter::Status::Kind;

} // namespace

void PrintTo(const CaptureJournalWriter::Status& status, std::ostream* out) {
    *out << toRaw(status.kind) << (status.reason.empty() ? "" : " " + status.reason);
}

namespace {

std::string failedWith(const std::string& message) { return ScrivetError::invalidAudio(message).text(); }

std::vector<JournalRecordKind> kinds(const std::vector<DecodedJournalRecord>& records) {
    std::vector<JournalRecordKind> out;
    for (const auto& r : records) out.push_back(kindOf(r.record));
    return out;
}

// Every manifest agrees with the files: its journal offset ends a whole record of the journal, and
// the composition's first frames are exactly the audio that journal prefix describes.
void expectManifestAgreesWithFiles(const WriterRig& rig, const std::string& context) {
    const auto manifest = rig.manifest();
    if (!manifest) return;
    const auto dir = rig.takeDirectory();
    std::vector<float> described;
    const auto summary = CaptureJournalCodec::visit(dir / "capture.vmjr", manifest->durableJournalOffset, [&](const auto& r) {
        if (const auto* a = std::get_if<Audio>(&r.record))
            described.insert(described.end(), a->frame.floatSamples.begin(), a->frame.floatSamples.end());
        else if (const auto* t = std::get_if<Truncate>(&r.record))
            described.resize(std::min<std::size_t>(described.size(), t->toFrame));
    });
    EXPECT_EQ(summary.nextOffset, manifest->durableJournalOffset) << context;
    ASSERT_TRUE(manifest->durableComposedFrameCount) << context;
    EXPECT_EQ(*manifest->durableComposedFrameCount, described.size()) << context;
    const auto fingerprint = CaptureRecoveryStore::compositionFingerprint(dir / "composition.f32", described.size());
    EXPECT_EQ(fingerprint.hash, CaptureRecoveryStore::composedHash(described)) << context;
}

TEST(CaptureJournalWriter, ARecordedTakeStopsAndSealsToRecordedLocal) {
    WriterRig rig;
    auto writer = rig.make();
    for (std::uint64_t i = 0; i < 100; ++i) ASSERT_EQ(writer->admit(audioRecord(i, 160, float(i) / 100)), CaptureHandoffAdmission::accepted);
    ASSERT_TRUE(writer->stopIntent({{"main", 99}}));
    writer->sealFromDurableComposition(16000);
    WriterRig::flush(*writer);
    EXPECT_EQ(writer->status(), (CaptureJournalWriter::Status{Kind::recordedLocal, {}}));
    const auto journal = rig.journal();
    ASSERT_EQ(journal.size(), 103u);
    EXPECT_EQ(kindOf(journal.front().record), JournalRecordKind::start);
    EXPECT_EQ(kindOf(journal[101].record), JournalRecordKind::stopIntent);
    const auto& seal = std::get<Seal>(journal[102].record);
    EXPECT_EQ(seal.finalComposedFrameCount, 16000u);
    const auto manifest = rig.manifest();
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->state, CaptureManifestState::recordedLocal);
    EXPECT_EQ(manifest->durableJournalOffset, journal.back().nextOffset);
    EXPECT_EQ(manifest->durableSourceCursors, (std::map<std::string, std::uint64_t>{{"main", 99}}));
    EXPECT_EQ(seal.composedHash, CaptureRecoveryStore::compositionFingerprint(rig.takeDirectory() / "composition.f32").hash);
    EXPECT_TRUE(writer->hasCommittedManifest());
    expectManifestAgreesWithFiles(rig, "sealed");
    const auto snapshot = writer->capturePreparationSnapshot();
    EXPECT_EQ(snapshot.stage, "complete");
    EXPECT_TRUE(snapshot.usedPrewarmedAdmission);
    EXPECT_EQ(std::filesystem::file_size(rig.takeDirectory() / "recovery" / "dictionary.json"), rig.dictionary.size());
    EXPECT_EQ(std::filesystem::file_size(rig.takeDirectory() / "manifest.0"), 4096u);
}

// Waiting for the stop ends once the stop's manifest is written, and also when no stop ever comes (the
// writer failed or was told to end the take first), so that an upload never waits for ever.
TEST(CaptureJournalWriter, WaitingForTheStopEndsWithTheStopOrWithTheQueuedWork) {
    struct Case {
        const char* name;
        std::function<void(CaptureJournalWriter&)> end;
        bool written;
    };
    const std::vector<Case> cases{
        {"stopped",
         [](CaptureJournalWriter& w) {
             w.stopIntent({{"main", 4}});
             w.sealFromDurableComposition(800);
         },
         true},
        {"failed", [](CaptureJournalWriter& w) { w.fail("capture callback handoff overflowed"); }, false},
        {"tombstoned", [](CaptureJournalWriter& w) { w.tombstone("discarded", 1); }, false},
        {"stopRefused", [](CaptureJournalWriter& w) { w.stopIntent({{"main", 9}}); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriterRig rig;
        auto writer = rig.make();
        for (std::uint64_t i = 0; i < 5; ++i) writer->admit(audioRecord(i, 160, float(i)));
        EXPECT_FALSE(writer->stopWritten());
        c.end(*writer);
        writer->waitUntilStopWritten();
        EXPECT_EQ(writer->stopWritten(), c.written);
        WriterRig::flush(*writer);
        if (c.written) {
            EXPECT_EQ(writer->status().kind, Kind::recordedLocal);
        }
    }
}

TEST(CaptureJournalWriter, ATakeWithoutAudioSealsWithTheHashOfNoBytes) {
    WriterRig rig;
    auto writer = rig.make();
    ASSERT_TRUE(writer->stopIntent({}));
    writer->sealFromDurableComposition(0);
    WriterRig::flush(*writer);
    EXPECT_EQ(writer->status().kind, Kind::recordedLocal);
    EXPECT_EQ(std::get<Seal>(rig.journal().back().record).composedHash, Sha256::hex(""));
    // A second seal fails and leaves a failed manifest.
    writer->sealFromDurableComposition(0);
    WriterRig::flush(*writer);
    EXPECT_EQ(writer->status(), CaptureJournalWriter::Status::failed(failedWith("SEAL must occur exactly once after STOP")));
    EXPECT_EQ(rig.manifest()->state, CaptureManifestState::failed);
}

// The seal reads the composition's fingerprint once the stop is written and keeps it for the check:
// a seal tried before the stop must not leave a fingerprint behind that later audio makes stale, and
// a seal whose hash failed its check leaves the file's own fingerprint to the next one.
TEST(CaptureJournalWriter, TheSealFingerprintsTheCompositionAsItStandsAfterTheStop) {
    WriterRig rig;
    auto writer = rig.make();
    for (std::uint64_t i = 0; i < 5; ++i) writer->admit(audioRecord(i, 160, float(i)));
    writer->sealFromDurableComposition(800);
    WriterRig::flush(*writer);
    EXPECT_EQ(writer->status(), CaptureJournalWriter::Status::failed(failedWith("SEAL must occur exactly once after STOP")));
    for (std::uint64_t i = 5; i < 10; ++i) writer->admit(audioRecord(i, 160, float(i)));
    ASSERT_TRUE(writer->stopIntent({{"main", 9}}));
    ASSERT_TRUE(writer->seal(1600, Sha256::hex("not the composition")));
    WriterRig::flush(*writer);
    EXPECT_EQ(writer->status(), CaptureJournalWriter::Status::failed(failedWith("SEAL frame count or hash mismatch")));
    writer->sealFromDurableComposition(1600);
    WriterRig::flush(*writer);
    EXPECT_EQ(writer->status().kind, Kind::recordedLocal);
    const auto journal = rig.journal();
    const auto seals = std::count_if(journal.begin(), journal.end(),
                                     [](const auto& r) { return std::holds_alternative<Seal>(r.record); });
    EXPECT_EQ(seals, 1);
    const auto fingerprint = CaptureRecoveryStore::compositionFingerprint(rig.takeDirectory() / "composition.f32");
    EXPECT_EQ(fingerprint.frames, 1600u);
    EXPECT_EQ(std::get<Seal>(journal.back().record).composedHash, fingerprint.hash);
    expectManifestAgreesWithFiles(rig, "sealed");
}

TEST(CaptureJournalWriter, RecordOrderRulesFailTheWriter) {
    struct Case {
        const char* name;
        std::vector<std::function<CaptureJournalRecord()>> records;
        std::string failure;
    };
    auto audio = [](std::uint64_t s, std::string stream = "main", std::int64_t rate = 16000, std::int64_t channels = 1) {
        return [=] { return CaptureJournalRecord(Audio{JournalAudioFrame(stream, s, 0, rate, channels, std::vector<float>(10, 0.5f))}); };
    };
    const Case cases[] = {
        {"second start", {[] { return CaptureJournalRecord(Start{testing::sampleIdentity()}); }}, "duplicate START"},
        {"48 kHz", {audio(0, "main", 48000)}, "audio arrived after STOP"},
        {"two channels", {audio(0, "main", 16000, 2)}, "audio arrived after STOP"},
        {"another stream", {audio(0, "aux")}, "audio arrived after STOP"},
        {"truncate before audio", {[] { return CaptureJournalRecord(Truncate{"main", 0, 0}); }},
         "TRUNCATE cursor does not match the written source cursor"},
        {"truncate past the end", {audio(0), [] { return CaptureJournalRecord(Truncate{"main", 0, 11}); }},
         "TRUNCATE extends the logical stream"},
        {"prefix replacement", {[] { return CaptureJournalRecord(ResetOrReplacePrefix{"main", 0, {}}); }},
         "RESET_OR_REPLACE_PREFIX is unsupported by recipe v1"},
        {"splice of recipe 2", {[] { return CaptureJournalRecord(Splice{2, {}, 0}); }}, "unsupported or post-STOP SPLICE"},
        {"stop cursors", {audio(0), audio(1), [] { return CaptureJournalRecord(StopIntent{{{"main", 0}}}); }},
         "STOP cursors do not match written audio"},
        {"seal before stop", {[] { return CaptureJournalRecord(Seal{0, Sha256::hex("")}); }},
         "SEAL must occur exactly once after STOP"},
        {"seal mismatch", {audio(0), [] { return CaptureJournalRecord(StopIntent{{{"main", 0}}}); },
                            [] { return CaptureJournalRecord(Seal{11, Sha256::hex("")}); }},
         "SEAL frame count or hash mismatch"},
    };
    for (const auto& c : cases) {
        WriterRig rig;
        auto writer = rig.make();
        for (const auto& make : c.records) writer->admit(make());
        WriterRig::flush(*writer);
        EXPECT_EQ(writer->status(), CaptureJournalWriter::Status::failed(failedWith(c.failure))) << c.name;
        EXPECT_EQ(rig.manifest()->state, CaptureManifestState::failed) << c.name;
        expectManifestAgreesWithFiles(rig, c.name);
    }
}

TEST(CaptureJournalWriter, TruncateCutsTheCompositionAndAudioGoesOnAfterASplice) {
    WriterRig rig;
    auto writer = rig.make();
    writer->admit(audioRecord(0, 1000));
    writer->admit(Truncate{"main", 0, 100});
    writer->admit(Splice{1, {{"device", 5}}, 7});
    writer->admit(audioRecord(1, 50));
    WriterRig::flush(*writer);
    EXPECT_EQ(writer->status().kind, Kind::recording);
    EXPECT_EQ(std::filesystem::file_size(rig.takeDirectory() / "composition.f32"), 600u);
    EXPECT_THAT(kinds(rig.journal()), ::testing::ElementsAre(JournalRecordKind::start, JournalRecordKind::audio,
                                                             JournalRecordKind::truncate, JournalRecordKind::splice,
                                                             JournalRecordKind::audio));
    expectManifestAgreesWithFiles(rig, "truncated");
}

TEST(CaptureJournalWriter, PartialsAreBoundedAndBecomeDurableWithTheNextManifest) {
    EXPECT_EQ(CaptureJournalWriter::boundedPartial(std::string(5000, 'a'))->size(), 4096u);
    std::string wide;
    for (int i = 0; i < 1500; ++i) wide += "€";
    EXPECT_EQ(CaptureJournalWriter::boundedPartial(wide)->size(), 4095u);
    EXPECT_FALSE(CaptureJournalWriter::boundedPartial(""));
    WriterRig rig;
    auto writer = rig.make();
    writer->admit(audioRecord(0));
    WriterRig::flush(*writer); // the first drain forces
    EXPECT_FALSE(writer->offerASRPartial(""));
    // An offer gives way when the writer's queue is draining (the signal of "first" starts one), so
    // each is retried; a refused offer takes no generation.
    const auto offer = [&](std::string_view text) {
        for (int attempt = 0; attempt < 100'000; ++attempt) {
            if (writer->offerASRPartial(text)) return true;
            std::this_thread::yield();
        }
        return false;
    };
    EXPECT_TRUE(offer("first"));
    EXPECT_TRUE(offer("second"));
    WriterRig::flush(*writer);
    const auto journal = rig.journal();
    EXPECT_EQ(std::get<AsrPartial>(journal.back().record).checkpoint, (DurableASRPartialCheckpoint{2, "second"}));
    EXPECT_FALSE(writer->latestDurableASRPartialCheckpoint()); // written, not yet covered by a manifest
    rig.clock.advance(std::chrono::seconds(1));
    writer->admit(audioRecord(1));
    WriterRig::flush(*writer);
    EXPECT_EQ(writer->latestDurableASRPartialCheckpoint(), (DurableASRPartialCheckpoint{2, "second"}));
}

// A drain commits a recording manifest when the force interval has passed since the last one: every
// 200 ms for the first three seconds after the first audio record (a crash half a second into speech
// keeps all but its last fifth of a second), then once per interval.
TEST(CaptureJournalWriter, RecordingManifestsComeEveryFifthOfASecondWhileTheTakeIsYoungThenOncePerForceInterval) {
    WriterRig rig;
    auto writer = rig.make();
    writer->admit(audioRecord(0));
    WriterRig::flush(*writer);
    auto generation = rig.manifest()->generation;
    // Drains every 100 ms of the take's first five seconds: the times at which one committed.
    std::vector<int> committedAt;
    for (std::uint64_t i = 1; i <= 50; ++i) {
        rig.clock.advance(std::chrono::milliseconds(100));
        writer->admit(audioRecord(i));
        WriterRig::flush(*writer);
        if (rig.manifest()->generation != generation) committedAt.push_back(int(i) * 100);
        generation = rig.manifest()->generation;
    }
    const std::vector<int> expected = {200,  400,  600,  800,  1000, 1200, 1400, 1600,
                                       1800, 2000, 2200, 2400, 2600, 2800, 3800, 4800};
    EXPECT_EQ(committedAt, expected);
    // The last manifest names the audio up to its own drain.
    EXPECT_EQ(rig.manifest()->state, CaptureManifestState::recording);
    EXPECT_EQ(rig.manifest()->durableSourceCursors.at("main"), 48u);
    writer->stopIntent({{"main", 50}});
    WriterRig::flush(*writer);
    const auto stopping = rig.manifest()->generation;
    rig.clock.advance(std::chrono::seconds(5));
    writer->admit(Splice{1, {}, 0}); // fails (after STOP) but shows no periodic commit preceded it
    WriterRig::flush(*writer);
    EXPECT_EQ(rig.manifest()->generation, stopping + 1);
    EXPECT_EQ(rig.manifest()->state, CaptureManifestState::failed);
}

// The first audio record is forced by the drain that writes it, however recently the writer forced
// before (its preparation's first drain, when the microphone was slow to deliver), and its way from
// capture to durable is reported once.
TEST(CaptureJournalWriter, TheFirstAudioRecordIsForcedAtOnceAndItsTimelineReportedOnce) {
    WriterRig rig;
    auto options = rig.options();
    std::vector<CaptureFirstAudioTimeline> reports;
    options.onFirstAudioDurable = [&](const CaptureFirstAudioTimeline& timeline, const CapturePreparationSnapshot& prep) {
        reports.push_back(timeline);
        EXPECT_TRUE(prep.completed);
    };
    auto writer = rig.make(options);
    WriterRig::flush(*writer); // prepared; the first drain (the start record alone) forced
    const auto ready = rig.manifest()->generation;
    rig.clock.advance(std::chrono::milliseconds(30));
    const auto admitted = rig.clock.uptimeNanos();
    // The clock stands still until the record is durable: the drain may come at once or at the flush.
    writer->admit(Audio{JournalAudioFrame("main", 0, admitted - 5'000'000, 16000, 1, std::vector<float>(320, 0.5f))});
    WriterRig::flush(*writer);
    ASSERT_EQ(rig.manifest()->generation, ready + 1);
    EXPECT_EQ(rig.manifest()->durableSourceCursors, (std::map<std::string, std::uint64_t>{{"main", 0}}));
    EXPECT_EQ(rig.manifest()->durableComposedFrameCount, 320u);
    for (std::uint64_t i = 1; i < 4; ++i) {
        rig.clock.advance(std::chrono::milliseconds(20));
        writer->admit(audioRecord(i, 320));
        WriterRig::flush(*writer);
    }
    EXPECT_EQ(rig.manifest()->generation, ready + 1) << "no second force within a fifth of a second";
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (CaptureFirstAudioTimeline{admitted - 5'000'000, admitted, admitted, admitted}));
}

TEST(CaptureJournalWriter, AFailedWriteMidBatchKeepsEarlierRecordsAndPutsBothFilesBack) {
    for (const int error : {ENOSPC, EIO}) {
        for (const auto call : {FaultInjectingDurableFs::Call::write, FaultInjectingDurableFs::Call::truncate}) {
            WriterRig rig;
            auto writer = rig.make();
            WriterRig::flush(*writer); // prepared, the start record written
            // From here on each audio record writes the composition, then the journal: the 8th write
            // is audio 3's journal record; the first truncation is the truncate record's own cut.
            rig.fs.failAt(call == FaultInjectingDurableFs::Call::write ? 8 : 1, error, call);
            for (std::uint64_t i = 0; i < 10; ++i) writer->admit(audioRecord(i, 100, float(i)));
            writer->admit(Truncate{"main", 9, 950});
            WriterRig::flush(*writer);
            ASSERT_EQ(writer->status().kind, Kind::failed);
            const auto journal = rig.journal();
            const auto manifest = rig.manifest();
            EXPECT_EQ(manifest->state, CaptureManifestState::failed);
            EXPECT_EQ(manifest->durableJournalOffset, journal.back().nextOffset);
            EXPECT_EQ(std::filesystem::file_size(rig.takeDirectory() / "capture.vmjr"), journal.back().nextOffset);
            expectManifestAgreesWithFiles(rig, "injected");
            if (call == FaultInjectingDurableFs::Call::write) { // start, audio 0 to 2
                EXPECT_EQ(journal.size(), 4u);
            }
            else EXPECT_EQ(journal.size(), 11u);
        }
    }
}

TEST(CaptureJournalWriter, PreparationFailuresEndInFailedWithoutTouchingForeignFiles) {
    {   // EIO on a directory sync.
        WriterRig rig;
        rig.fs.failAt(1, EIO, FaultInjectingDurableFs::Call::syncDirectory);
        auto writer = rig.make();
        WriterRig::flush(*writer);
        EXPECT_EQ(writer->status().kind, Kind::failed);
        EXPECT_EQ(writer->capturePreparationSnapshot().stage, "failed");
        // The slots existed by then: the failure is committed.
        EXPECT_TRUE(writer->hasCommittedManifest());
        EXPECT_EQ(rig.manifest()->state, CaptureManifestState::failed);
        writer->admit(audioRecord(0));
        writer->fail("later");
        WriterRig::flush(*writer);
        EXPECT_NE(writer->status().reason, "later"); // an unprepared writer keeps its failure
    }
    {   // A failed first commit leaves the writer prepared with status failed; the generation is used up.
        WriterRig rig;
        std::atomic<bool> open{false};
        auto options = rig.options();
        options.preparationGateForTesting = [&] { while (!open.load()) std::this_thread::yield(); };
        auto writer = rig.make(options);
        // Preparation syncs the journal, the composition file, the dictionary copy twice and both
        // slots; the 7th file sync is the first commit's.
        rig.fs.failAt(7, EIO, FaultInjectingDurableFs::Call::fsync);
        open = true;
        WriterRig::flush(*writer);
        EXPECT_EQ(writer->status().kind, Kind::failed);
        rig.fs.clearFault();
        writer->admit(audioRecord(0));
        writer->fail("give up");
        WriterRig::flush(*writer);
        EXPECT_EQ(writer->status(), CaptureJournalWriter::Status::failed("give up"));
        EXPECT_EQ(rig.manifest()->generation, 3u); // 1 failed, 2 the failure, 3 give up
        EXPECT_EQ(rig.manifest()->state, CaptureManifestState::failed);
    }
    {   // A take directory that already holds a recording is left exactly as it was.
        WriterRig rig;
        const auto dir = rig.takeDirectory();
        std::filesystem::create_directories(dir);
        testing::writeWholeFile(dir / "capture.vmjr", "earlier journal");
        testing::writeWholeFile(dir / "manifest.1", "earlier slot");
        auto writer = rig.make();
        WriterRig::flush(*writer);
        EXPECT_EQ(writer->status(), CaptureJournalWriter::Status::failed(failedWith("capture take directory already holds a recording")));
        EXPECT_EQ(readWholeFile(dir / "manifest.1"), "earlier slot");
        EXPECT_FALSE(std::filesystem::exists(dir / "manifest.0"));
        writer->invalidateAndWait("gone");
        EXPECT_EQ(writer->status().kind, Kind::tombstoned);
        EXPECT_EQ(readWholeFile(dir / "capture.vmjr"), "earlier journal");
    }
    {   // A dictionary that does not match its hash fails before anything is created.
        WriterRig rig;
        auto options = rig.options();
        auto writer = CaptureJournalWriter::create(rig.root.path(), rig.identity, testing::requestFor(rig.dictionary),
                                                   rig.dictionary + " ", options, rig.environment());
        WriterRig::flush(*writer);
        EXPECT_EQ(writer->status(), CaptureJournalWriter::Status::failed(failedWith("capture recovery recipe is missing or mismatched")));
        EXPECT_FALSE(std::filesystem::exists(rig.takeDirectory()));
    }
    {   // No admission and a full volume.
        WriterRig rig;
        rig.volume.reading = VolumeInfo::Capacity{100'000'000'000, 1'000'000};
        auto options = rig.options();
        options.authoritativeStorageAdmission.reset();
        auto writer = rig.make(options);
        WriterRig::flush(*writer);
        EXPECT_EQ(writer->status(), CaptureJournalWriter::Status::failed(failedWith("Pending recordings use the reserved storage budget")));
        EXPECT_FALSE(std::filesystem::exists(rig.takeDirectory() / "capture.vmjr"));
    }
}

TEST(CaptureJournalWriter, CreationRefusesMismatchedRecipesAndSizesTheRing) {
    WriterRig rig;
    auto request = testing::requestFor(rig.dictionary);
    request.purpose = DurableTakePurpose::slate;
    request.destinationPolicy = DurableTakeRequestSnapshot::DestinationPolicy::slateRecordOnly;
    request.slateNoteID = "note";
    auto create = [&](const DurableTakeRequestSnapshot& r, const std::string& dictionary, CaptureJournalWriter::Options o) {
        return CaptureJournalWriter::create(rig.root.path(), rig.identity, r, dictionary, o, rig.environment());
    };
    EXPECT_THROW(create(request, rig.dictionary, rig.options()), ScrivetError);
    EXPECT_THROW(create(testing::requestFor(rig.dictionary), std::string(8388609, ' '), rig.options()), ScrivetError);
    std::shared_ptr<CaptureJournalWriter> largest;
    EXPECT_NO_THROW(largest = create(testing::requestFor(std::string(8388608, ' ')), std::string(8388608, ' '), rig.options()));
    WriterRig::flush(*largest);
    struct Case {
        std::int64_t capacity;
        double seconds;
        std::int64_t rate;
        std::int64_t slots;
    };
    for (const auto& c : {Case{32, 10, 250, 2516}, Case{5000, 10, 250, 5000}, Case{0, 0, 0, 17}}) {
        auto options = rig.options();
        options.handoffCapacity = c.capacity;
        options.coldProtectionSeconds = c.seconds;
        options.maximumAudioRecordsPerSecond = c.rate;
        options.preparationGateForTesting = [] {};
        const auto writer = create(testing::requestFor(rig.dictionary), rig.dictionary, options);
        EXPECT_EQ(writer->handoffSnapshot().capacity, c.slots);
        WriterRig::flush(*writer);
    }
}

TEST(CaptureJournalWriter, TombstoneDeletesTheTakeAndRecordsTheDeletion) {
    WriterRig rig;
    auto writer = rig.make();
    writer->admit(audioRecord(0));
    WriterRig::flush(*writer);
    EXPECT_TRUE(writer->tombstone("user deleted", 7));
    WriterRig::flush(*writer);
    EXPECT_EQ(writer->status().kind, Kind::tombstoned);
    EXPECT_FALSE(std::filesystem::exists(rig.takeDirectory()));
    EXPECT_THAT(CaptureRecoveryStore::deletionLedger(rig.root.path()),
                ::testing::ElementsAre(CaptureDeletionLedgerEntry{"user-1", rig.identity.takeID, true}));
    EXPECT_EQ(writer->admit(audioRecord(1)), CaptureHandoffAdmission::closed);
}

TEST(CaptureJournalWriter, ATombstoneBehindAFailedRecordOfItsBatchStillDeletesTheTake) {
    WriterRig rig;
    std::atomic<bool> open{false};
    auto options = rig.options();
    options.preparationGateForTesting = [&] { while (!open.load()) std::this_thread::yield(); };
    auto writer = rig.make(options);
    writer->admit(Splice{2, {}, 0}); // fails the batch
    EXPECT_TRUE(writer->tombstone("delete", 1));
    open = true;
    WriterRig::flush(*writer);
    EXPECT_EQ(writer->status().kind, Kind::tombstoned);
    EXPECT_FALSE(std::filesystem::exists(rig.takeDirectory()));
    EXPECT_EQ(CaptureRecoveryStore::deletionLedger(rig.root.path()).size(), 1u);
}

TEST(CaptureJournalWriter, InvalidateAndWaitEndsEveryWriterTombstoned) {
    {   // Never prepared: no ledger entry.
        WriterRig rig;
        auto writer = CaptureJournalWriter::create(rig.root.path(), rig.identity, testing::requestFor(rig.dictionary),
                                                   rig.dictionary + "x", rig.options(), rig.environment());
        writer->invalidateAndWait("gone");
        EXPECT_EQ(writer->status().kind, Kind::tombstoned);
        writer->invalidateAndWait("again");
        EXPECT_EQ(writer->status().kind, Kind::tombstoned);
        EXPECT_TRUE(CaptureRecoveryStore::deletionLedger(rig.root.path()).empty());
    }
    {   // From the status callback, on the writer's queue.
        WriterRig rig;
        auto writer = rig.make();
        std::weak_ptr<CaptureJournalWriter> weak = writer;
        writer->installStatusHandler([weak](const CaptureJournalWriter::Status& status) {
            if (status.kind == Kind::recording)
                if (auto alive = weak.lock()) alive->invalidateAndWait("from the callback");
        });
        writer->admit(audioRecord(0));
        WriterRig::flush(*writer);
        EXPECT_EQ(writer->status().kind, Kind::tombstoned);
        EXPECT_FALSE(std::filesystem::exists(rig.takeDirectory()));
    }
}

TEST(CaptureJournalWriter, AWriterReleasedWhileItsQueueRunsClosesItsFilesThere) {
    WriterRig rig;
    // The writer's copy of this volume is its last hold on the environment: its release says the
    // writer is gone, wherever its destruction ran.
    std::promise<void> released;
    auto environment = rig.environment();
    environment.volume = std::shared_ptr<VolumeInfo>(rig.volumeOwner.get(), [&released](VolumeInfo*) { released.set_value(); });
    auto writer = CaptureJournalWriter::create(rig.root.path(), rig.identity, testing::requestFor(rig.dictionary),
                                               rig.dictionary, rig.options(), std::move(environment));
    WriterRig::flush(*writer);
    for (std::uint64_t i = 0; i < 50; ++i) writer->admit(audioRecord(i));
    writer.reset(); // the wake handler may hold the last reference
    released.get_future().wait();
    // Whatever was drained before the writer went is whole; the files stay for recovery.
    const auto journal = CaptureJournalCodec::scan(rig.takeDirectory() / "capture.vmjr");
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(kindOf(journal.front().record), JournalRecordKind::start);
    EXPECT_EQ(std::filesystem::file_size(rig.takeDirectory() / "capture.vmjr"), journal.back().nextOffset);
}

} // namespace
} // namespace scrivet

namespace scrivet {
namespace {

TEST(CaptureJournalWriter, PreparationIsObservableWhileItRunsAndReportsReadyOnce) {
    testing::WriterRig rig;
    std::atomic<bool> open{false}, entered{false};
    auto options = rig.options();
    options.preparationGateForTesting = [&] {
        entered = true;
        while (!open.load()) std::this_thread::yield();
    };
    auto writer = rig.make(options);
    while (!entered.load()) std::this_thread::yield();
    rig.clock.advance(std::chrono::milliseconds(5));
    auto during = writer->capturePreparationSnapshot();
    EXPECT_EQ(during.stage, "queued");
    EXPECT_FALSE(during.completed);
    EXPECT_EQ(during.totalMilliseconds, 5.0);
    rig.clock.advance(std::chrono::milliseconds(5));
    EXPECT_EQ(writer->capturePreparationSnapshot().totalMilliseconds, 10.0);
    std::atomic<int> readies{0};
    EXPECT_EQ(writer->installStatusHandler([&](const CaptureJournalWriter::Status& status) {
        if (status.kind == Kind::ready) ++readies;
    }).kind, Kind::preparing);
    writer->admit(audioRecord(0)); // waits in the ring, written after the first manifest
    open = true;
    testing::WriterRig::flush(*writer);
    EXPECT_EQ(readies, 1);
    const auto done = writer->capturePreparationSnapshot();
    EXPECT_EQ(done.stage, "complete");
    EXPECT_TRUE(done.completed);
    EXPECT_EQ(done.queueWaitMilliseconds, 10.0);
    rig.clock.advance(std::chrono::milliseconds(50));
    EXPECT_EQ(writer->capturePreparationSnapshot().totalMilliseconds, done.totalMilliseconds);
    EXPECT_EQ(rig.journal().size(), 2u);
}

} // namespace
} // namespace scrivet
