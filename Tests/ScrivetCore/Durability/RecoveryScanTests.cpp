// The recovery scan over takes laid out by hand: what it hides, removes, retires, finalizes,
// verifies and returns, and the order rules of its validator.

#include "RecoveryTesting.hpp"

#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using namespace JournalRecords;
using testing::TakeOnDisk;
using testing::TemporaryRoot;

// Expected texts are built through the production error type, so each comparison covers the full
// text, including whatever the error type adds around the message.
std::string invalid(const std::string& message) { return ScrivetError::invalidAudio(message).text(); }

constexpr auto ownerA = "user-1"; // the owner of sampleIdentity()
// The scan's clock stands still here. Outbox ages are counted back from this moment, and a
// manifest rewritten by the scan must carry exactly this date.
const Date scanTime{std::chrono::seconds(1797100000)};

// One isolated world per test or table case: its own root, clock and fence. env() hands out raw
// pointers to the clock and the fence, so the rig must outlive every call that uses the
// environment.
struct ScanRig {
    TemporaryRoot root;
    ManualClock clock{scanTime};
    std::shared_ptr<CaptureRecoveryExclusionFence> fence = CaptureRecoveryExclusionFence::create();
    CaptureRecoveryEnvironment env() { return {nullptr, &clock, fence.get()}; }
    // Scans under "session-9", while the sample takes belong to "session-7", the session
    // finalizeInterruptedCapture accepts for them below. The scan therefore has to handle takes
    // left behind by a different session.
    std::vector<RecoveredCapture> recover(const std::string& owner = ownerA) {
        return CaptureRecoveryStore::recover(root.path(), owner, "session-9", env());
    }
};

// Builds a take that needs no finalizing. STOP and SEAL go into the durable part, so the
// manifest's offset covers them too. With the default of 3 records the journal holds 6: START,
// three audio records, STOP and SEAL.
TakeOnDisk sealedTake(std::string takeID, std::uint64_t records = 3) {
    TakeOnDisk take;
    take.identity = testing::sampleIdentity(std::move(takeID));
    take.state = CaptureManifestState::recordedLocal;
    take.durable = TakeOnDisk::startAndAudio(take.identity, records);
    // Computed into a separate vector first, because inserting a vector's own elements into itself
    // through its iterators would not be valid.
    const auto end = TakeOnDisk::stopAndSeal(take.durable);
    take.durable.insert(take.durable.end(), end.begin(), end.end());
    return take;
}

// Keeps the order of the result, which the sorting test depends on.
std::vector<std::string> ids(const std::vector<RecoveredCapture>& captures) {
    std::vector<std::string> out;
    for (const auto& capture : captures) out.push_back(capture.id());
    return out;
}

const std::string t1 = "10000000-0000-4000-8000-000000000001";
const std::string t2 = "20000000-0000-4000-8000-000000000002";
const std::string t3 = "30000000-0000-4000-8000-000000000003";

TEST(RecoveryScan, AnEmptyOwnerOrSessionOrAMissingRootGivesNothingAndTouchesNothing) {
    ScanRig rig;
    sealedTake(t1).write(rig.root.path());
    // A leftover that a real scan sweeps away. While it survives, the calls with an empty owner or
    // session have returned before doing any work on disk.
    std::filesystem::create_directories(rig.root.path() / ".reaping" / "left");
    EXPECT_TRUE(CaptureRecoveryStore::recover(rig.root.path(), "", "s", rig.env()).empty());
    EXPECT_TRUE(CaptureRecoveryStore::recover(rig.root.path(), ownerA, "", rig.env()).empty());
    EXPECT_TRUE(std::filesystem::exists(rig.root.path() / ".reaping" / "left"));
    EXPECT_TRUE(CaptureRecoveryStore::recover(rig.root.path() / "absent", ownerA, "s", rig.env()).empty());
    // Shows that the take was recoverable all along, so the empty results above come from the
    // arguments and not from the fixture.
    EXPECT_EQ(ids(rig.recover()), std::vector<std::string>{t1});
    EXPECT_FALSE(std::filesystem::exists(rig.root.path() / ".reaping")); // swept by a real scan
}

// Ledger entries hide a take only when both owner and take name match. The last member of the
// entry makes no difference: t1 is hidden with true and with false.
TEST(RecoveryScan, TheOwnersLedgerEntriesHideTakesByTheirExactName) {
    struct Case {
        CaptureDeletionLedgerEntry entry;
        bool hidden;
    };
    const std::vector<Case> cases = {
        {{ownerA, t1, true}, true},
        {{ownerA, t1, false}, true},
        {{"user-2", t1, true}, false},
        {{ownerA, "10000000-0000-4000-8000-00000000000A", true}, false}, // another take
        {{ownerA, "10000000-0000-4000-8000-000000000001X", true}, false},
    };
    // Each case needs a fresh root, because an appended entry stays in the ledger and would hide
    // t1 in the following cases as well.
    for (const auto& c : cases) {
        ScanRig rig;
        sealedTake(t1).write(rig.root.path());
        CaptureDeletionLedgerAppender::shared().append(c.entry, rig.root.path());
        EXPECT_EQ(rig.recover().empty(), c.hidden) << c.entry.ownerID << " " << c.entry.takeID;
        EXPECT_TRUE(std::filesystem::exists(rig.root.path() / t1)); // hidden takes stay on disk
    }
    // A name that differs from the ledger's only in letter case is not hidden.
    ScanRig rig;
    // An ordinary take beside the renamed one. It must come back too, which makes the expected
    // count 2.
    auto upper = sealedTake(t1);
    const auto dir = upper.write(rig.root.path());
    const std::string upperName = "10000000-0000-4000-8000-00000000000A";
    auto take = sealedTake("10000000-0000-4000-8000-00000000000a");
    take.write(rig.root.path());
    // Only the folder is renamed; the manifest inside still holds the id ending in "a". The ledger
    // names that same id, so the take comes back only if hiding goes by the folder name and not by
    // the manifest.
    std::filesystem::rename(rig.root.path() / take.identity.takeID, rig.root.path() / upperName);
    CaptureDeletionLedgerAppender::shared().append({ownerA, take.identity.takeID, true}, rig.root.path());
    EXPECT_EQ(ids(rig.recover()).size(), 2u);
}

// These takes can't be offered to the scanning owner, so their folders go. The ledger entry is
// filed under the owner named in the take, which for the foreign case is "user-2" and not the user
// who scans.
TEST(RecoveryScan, ForeignCommandAndTombstonedTakesAreRemovedAfterALedgerEntryOfTheirOwnOwner) {
    struct Case {
        std::string name;
        std::function<void(TakeOnDisk&)> change;
        std::string owner;
    };
    const std::vector<Case> cases = {
        {"tombstoned", [](TakeOnDisk& t) { t.state = CaptureManifestState::tombstoned; }, ownerA},
        {"command", [](TakeOnDisk& t) { t.identity.purpose = DurableTakePurpose::command; }, ownerA},
        {"onboarding", [](TakeOnDisk& t) { t.identity.purpose = DurableTakePurpose::onboarding; }, ownerA},
        {"foreign", [](TakeOnDisk& t) { t.identity.ownerID = "user-2"; }, "user-2"},
    };
    for (const auto& c : cases) {
        ScanRig rig;
        auto take = sealedTake(t1);
        c.change(take);
        take.write(rig.root.path());
        // A healthy neighbour that must survive, so a scan that removes too much fails here.
        sealedTake(t2).write(rig.root.path());
        EXPECT_EQ(ids(rig.recover()), std::vector<std::string>{t2}) << c.name;
        EXPECT_FALSE(std::filesystem::exists(rig.root.path() / t1)) << c.name;
        // Comparing the whole ledger also proves that t2 added no entry and that t1 was recorded
        // exactly once.
        EXPECT_EQ(CaptureRecoveryStore::deletionLedger(rig.root.path()),
                  (std::vector<CaptureDeletionLedgerEntry>{{c.owner, t1, false}}))
            << c.name;
        if (c.name == "foreign") {
            // For "user-2" nothing is left: t1 was already removed by the first scan, and t2
            // belongs to "user-1", which makes it the foreign take this time.
            EXPECT_TRUE(rig.recover("user-2").empty());
        }
    }
}

// Removal writes a ledger entry of its own for the same owner and take. That entry must not cancel
// the earlier intent, or the server would never be asked to delete its copy.
TEST(RecoveryScan, RemovingATakeNeverSettlesACancellationThatIsStillOwed) {
    ScanRig rig;
    auto take = sealedTake(t1);
    take.identity.ownerID = "user-2";
    take.write(rig.root.path());
    // Has to be stored before the scan, so that the removal's entry comes after it in time.
    CaptureRecoveryStore::persistServerDeleteIntent(rig.root.path(), "user-2", t1);
    EXPECT_TRUE(rig.recover().empty());
    EXPECT_FALSE(std::filesystem::exists(rig.root.path() / t1));
    EXPECT_EQ(CaptureRecoveryStore::pendingServerDeleteTakeIDs(rig.root.path(), "user-2"), std::vector<std::string>{t1});
}

TEST(RecoveryScan, FilesHiddenEntriesAndTakesWithoutAManifestAreLeftAlone) {
    ScanRig rig;
    testing::writeWholeFile(rig.root.path() / "plain", "x");
    std::filesystem::create_directories(rig.root.path() / ".hidden");
    // A complete take inside a dot folder. It would be recoverable if the scan went down into
    // hidden entries, so its absence from the result is meaningful.
    sealedTake(t1).write(rig.root.path() / ".hidden");
    auto broken = sealedTake(t2);
    const auto dir = broken.write(rig.root.path());
    // Both slots are blanked after write(), since write() itself fills one with a valid manifest.
    // Without a readable slot the take's owner and state are unknown, so the scan may neither
    // return nor delete it.
    testing::writeWholeFile(dir / "manifest.0", std::string(4096, '\0'));
    testing::writeWholeFile(dir / "manifest.1", std::string(4096, '\0'));
    EXPECT_TRUE(rig.recover().empty());
    EXPECT_TRUE(std::filesystem::exists(rig.root.path() / "plain"));
    EXPECT_TRUE(std::filesystem::exists(rig.root.path() / ".hidden" / t1));
    EXPECT_TRUE(std::filesystem::exists(dir / "capture.vmjr"));
    // No ledger file means that nothing was recorded as deleted, not merely that the folders
    // survived.
    EXPECT_FALSE(std::filesystem::exists(rig.root.path() / "deletions.log"));
}

// Thirty days are 30 * 86,400 = 2,592,000 seconds. One second less keeps the folder, and exactly
// that age already removes it. A completed take is not returned even while it is kept, as its
// recovery has nothing left to do.
TEST(RecoveryScan, RecoveryCompleteTakesAreRetiredAfterThirtyDays) {
    struct Case {
        std::int64_t ageSeconds;
        bool matchingRequest;
        bool kept;
        bool returned;
    };
    const std::vector<Case> cases = {
        {2'591'999, true, true, false},
        {2'592'000, true, false, false},
        {9'000'000, true, false, false},
        {9'000'000, false, true, true}, // an outbox of another request retires nothing
    };
    for (const auto& c : cases) {
        ScanRig rig;
        auto take = sealedTake(t1);
        const auto dir = take.write(rig.root.path());
        // The age is carried by the outbox's updatedAt alone; the take itself is the same in every
        // case.
        auto outbox = testing::recoveryCompleteOutbox(take, scanTime - std::chrono::seconds(c.ageSeconds));
        // One changed field makes the outbox's request differ from the one in the take's manifest.
        // The outbox then no longer counts as proof of completion, and the take is returned
        // despite its age.
        if (!c.matchingRequest) outbox.request.historyDestinationLabel = "Notes";
        testing::writeOutbox(dir, outbox);
        EXPECT_EQ(rig.recover().size(), c.returned ? 1u : 0u) << c.ageSeconds;
        EXPECT_EQ(std::filesystem::exists(dir), c.kept) << c.ageSeconds;
        // The quarantined copy is deleted at once; the quarantine directory waits for the next sweep.
        const auto quarantine = rig.root.path() / ".reaping";
        EXPECT_TRUE(!std::filesystem::exists(quarantine) || std::filesystem::is_empty(quarantine)) << c.ageSeconds;
    }
}

// The full path of an interrupted recording. The manifest vouches for START, audio 0 to 3 and one
// partial; audio 4 lies behind its offset. The scan drops audio 4 from both the journal and the
// composition, then appends STOP and SEAL and writes a new manifest.
TEST(RecoveryScan, ARecordingTakeIsCutToItsDurablePrefixStoppedAndSealed) {
    ScanRig rig;
    TakeOnDisk take;
    take.durable = TakeOnDisk::startAndAudio(take.identity, 4);
    take.durable.push_back(AsrPartial{{1, "hello"}});
    // Numbered 4, so it continues the sequence correctly. It is dropped only because no manifest
    // covers it, not because it is malformed.
    take.tail = {Audio{JournalAudioFrame("main", 4, 0, 16000, 1, std::vector<float>(160, 0.9f))}};
    const auto dir = take.write(rig.root.path());
    const auto before = testing::readWholeFile(dir / "capture.vmjr");
    // Taken before the scan, which rewrites the file. The offset counts bytes, so it can be used
    // directly to cut the string.
    const auto prefix = before.substr(0, take.manifest().durableJournalOffset);
    const auto recovered = rig.recover();
    ASSERT_EQ(recovered.size(), 1u);
    const auto samples = TakeOnDisk::composed(take.durable);
    // The STOP cursor holds the last durable sequence number, 3, and not the number of audio
    // records, 4. SEAL covers the composed samples of the durable part without the tail.
    const auto expected = prefix + CaptureJournalCodec::encode(StopIntent{{{"main", 3}}}) +
                          CaptureJournalCodec::encode(Seal{samples.size(), CaptureRecoveryStore::composedHash(samples)});
    EXPECT_EQ(testing::readWholeFile(dir / "capture.vmjr"), expected);
    EXPECT_EQ(testing::readWholeFile(dir / "composition.f32"), littleEndianFloatBytes(samples));
    const auto slot = CaptureManifestSlots::decode(dir / "manifest.0");
    ASSERT_TRUE(slot);
    // The new generation lies in slot 0, matching the fixture's rule that an even generation goes
    // to manifest.0. Alternating the slots leaves the previous manifest readable until the new one
    // is complete.
    EXPECT_EQ(slot->generation, 2u);
    EXPECT_EQ(slot->state, CaptureManifestState::recordedLocal);
    EXPECT_EQ(slot->durableJournalOffset, expected.size());
    EXPECT_EQ(slot->updatedAt, scanTime);
    EXPECT_EQ(recovered[0].manifest, *slot);
    // START, four audio records, the partial, STOP and SEAL make 8. The dropped tail record is not
    // counted.
    EXPECT_EQ(recovered[0].recoverableRecordCount, 8);
    EXPECT_EQ(recovered[0].disposition, RecoveredCaptureDisposition::autoRetryable);
    EXPECT_EQ(recovered[0].automaticRetryEligibility, DurableAutomaticRetryEligibility::eligibleNow());
    EXPECT_EQ(CaptureRecoveryStore::playableSamples(recovered[0]), samples);
    EXPECT_TRUE(std::filesystem::exists(dir / ".recovery.lock"));
    // Finalizing again returns true and changes nothing.
    const auto journal = testing::readWholeFile(dir / "capture.vmjr");
    // Both slots are compared, so a repeated call that merely wrote a newer generation with equal
    // contents would fail as well.
    const auto slots = testing::readWholeFile(dir / "manifest.0") + testing::readWholeFile(dir / "manifest.1");
    EXPECT_TRUE(CaptureRecoveryStore::finalizeInterruptedCapture(dir, ownerA, "session-7", rig.env()));
    EXPECT_EQ(testing::readWholeFile(dir / "capture.vmjr"), journal);
    EXPECT_EQ(testing::readWholeFile(dir / "manifest.0") + testing::readWholeFile(dir / "manifest.1"), slots);
}

// The stop was already durable when the take was interrupted, so the scan must not write a second
// one. This take has no tail, hence the whole old file is the prefix and one SEAL follows it.
TEST(RecoveryScan, AStoppingTakeWhosePrefixHoldsTheStopGetsOnlyASeal) {
    ScanRig rig;
    TakeOnDisk take;
    take.state = CaptureManifestState::stopping;
    take.durable = TakeOnDisk::startAndAudio(take.identity, 2);
    take.durable.push_back(StopIntent{{{"main", 1}}});
    const auto dir = take.write(rig.root.path());
    const auto before = testing::readWholeFile(dir / "capture.vmjr");
    ASSERT_EQ(rig.recover().size(), 1u);
    const auto samples = TakeOnDisk::composed(take.durable);
    EXPECT_EQ(testing::readWholeFile(dir / "capture.vmjr"),
              before + CaptureJournalCodec::encode(Seal{samples.size(), CaptureRecoveryStore::composedHash(samples)}));
}

// Takes whose parts don't support a seal. Some are still offered for manual playback, others are
// left out of the result, and in both groups the journal must stay byte for byte as it was. The
// one finalized case shows that a missing frame count alone is no obstacle.
TEST(RecoveryScan, TakesThatAreNotFinalizedAreOfferedForPlaybackOrLeftOut) {
    struct Case {
        std::string name;
        std::function<void(TakeOnDisk&)> change;
        bool returned;
        bool finalized = false;
    };
    // Length and content are judged differently. A composition of the right length with other
    // samples is still playable, while one that is a single sample short can't supply the frames
    // the manifest promises and is left out. Once a take is sealed, changed samples of the right
    // length are enough to leave it out. Cutting durable to one record leaves only START.
    const std::vector<Case> cases = {
        {"no durable audio", [](TakeOnDisk& t) { t.durable.resize(1); }, true},
        {"zero composed frames", [](TakeOnDisk& t) { t.durable.resize(1); t.composedFrames = 0; }, true},
        {"failed", [](TakeOnDisk& t) { t.state = CaptureManifestState::failed; }, true},
        {"interrupted", [](TakeOnDisk& t) { t.state = CaptureManifestState::interrupted; }, true},
        {"composition disagrees",
         [](TakeOnDisk& t) { t.composition = std::vector<float>(TakeOnDisk::composed(t.durable).size(), 0.5f); }, true},
        {"composition short",
         [](TakeOnDisk& t) { t.composition = std::vector<float>(TakeOnDisk::composed(t.durable).size() - 1, 0.5f); },
         false},
        {"frame count not the journal's", [](TakeOnDisk& t) { t.composedFrames = 10; }, false},
        {"sealed, composition changed",
         [](TakeOnDisk& t) {
             t.state = CaptureManifestState::recordedLocal;
             // The seal is computed from the journal's real samples before the composition is
             // replaced, so its hash can't match the file on disk.
             const auto end = TakeOnDisk::stopAndSeal(t.durable);
             t.durable.insert(t.durable.end(), end.begin(), end.end());
             t.composition = std::vector<float>(TakeOnDisk::composed(t.durable).size(), 0.5f);
         },
         false},
        {"no frame count in the manifest", [](TakeOnDisk& t) { t.omitComposedFrames = true; }, true, true},
    };
    for (const auto& c : cases) {
        ScanRig rig;
        TakeOnDisk take;
        take.durable = TakeOnDisk::startAndAudio(take.identity, 3);
        // Runs after the audio is in place, because several changes measure or seal the records
        // already there.
        c.change(take);
        const auto dir = take.write(rig.root.path());
        const auto journal = testing::readWholeFile(dir / "capture.vmjr");
        const auto recovered = rig.recover();
        ASSERT_EQ(recovered.size(), c.returned ? 1u : 0u) << c.name;
        if (c.finalized) {
            EXPECT_EQ(recovered[0].manifest.state, CaptureManifestState::recordedLocal) << c.name;
            continue;
        }
        EXPECT_EQ(testing::readWholeFile(dir / "capture.vmjr"), journal) << c.name;
        if (!c.returned) continue;
        // An equal manifest, generation and date included, shows that the scan wrote no new slot
        // for a take it only offers for playback.
        EXPECT_EQ(recovered[0].manifest, take.manifest()) << c.name;
        EXPECT_EQ(recovered[0].disposition, RecoveredCaptureDisposition::manualPlaybackOnly) << c.name;
        EXPECT_EQ(recovered[0].automaticRetryEligibility, DurableAutomaticRetryEligibility::blocked()) << c.name;
    }
}

// A take killed between its first manifest and its first drain names no journal record: nothing of it
// can come back, so the scan removes its folder, once, instead of passing over it at every launch. The
// same manifest naming the START record is offered for playback (the coordinator decides on it).
TEST(RecoveryScan, AnInterruptedTakeWithoutAnyDurableRecordIsReapedOnce) {
    ScanRig rig;
    auto log = std::make_shared<MemoryLogSink>();
    // Sinks are global to the process, so this one must be removed again. The checks in between
    // are EXPECT and not ASSERT, since a failing ASSERT would return early and leave it installed.
    Log::addSink(log);
    TakeOnDisk empty;
    empty.identity = testing::sampleIdentity(t1);
    empty.state = CaptureManifestState::ready;
    // The journal file holds three records, yet the manifest's offset is 0. The offset decides,
    // not the size of the file.
    empty.tail = TakeOnDisk::startAndAudio(empty.identity, 2); // written, never named by a manifest
    const auto dir = empty.write(rig.root.path());
    TakeOnDisk named;
    named.identity = testing::sampleIdentity(t2);
    named.state = CaptureManifestState::ready;
    // A count of 0 gives START alone, which makes the offset greater than 0. That one named record
    // is the whole difference from the take above.
    named.durable = TakeOnDisk::startAndAudio(named.identity, 0);
    named.write(rig.root.path());

    EXPECT_EQ(ids(rig.recover()), std::vector<std::string>{t2});
    EXPECT_FALSE(std::filesystem::exists(dir));
    // The second scan finds the folder gone. Counting exactly one log line over both scans proves
    // that the removal isn't repeated.
    EXPECT_EQ(ids(rig.recover()), std::vector<std::string>{t2});
    const auto lines = log->messages("recovery");
    Log::removeSink(log);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "recovery reaped a take without a journal record take=" + t1 + " removed=true"),
              1);
}

// Unlike the scan, which passes over problem takes quietly, a direct call throws when owner,
// session or contents are wrong. A take held by the fence is no error: the call returns false.
TEST(RecoveryScan, FinalizationRefusesAnotherOwnerOrSessionAndReportsDisagreement) {
    ScanRig rig;
    TakeOnDisk take;
    take.durable = TakeOnDisk::startAndAudio(take.identity, 2);
    const auto dir = take.write(rig.root.path());
    const auto boundary = invalid("interrupted capture crossed an owner/session boundary");
    EXPECT_EQ(testing::messageOf([&] { CaptureRecoveryStore::finalizeInterruptedCapture(dir, "user-2", "session-7", rig.env()); }),
              boundary);
    EXPECT_EQ(testing::messageOf([&] { CaptureRecoveryStore::finalizeInterruptedCapture(dir, ownerA, "session-8", rig.env()); }),
              boundary);
    // Same identity, so it is written over the same folder. Only the composition differs, and the
    // owner and session are right, so the call gets as far as comparing the samples.
    TakeOnDisk other = take;
    other.composition = std::vector<float>(320, 0.5f);
    other.write(rig.root.path());
    EXPECT_EQ(testing::messageOf([&] { CaptureRecoveryStore::finalizeInterruptedCapture(dir, ownerA, "session-7", rig.env()); }),
              invalid("journal and composition checkpoints disagree"));
    // A take this process records is never touched.
    TakeOnDisk good = take;
    // Restores the matching composition. Otherwise the refusals below could come from the damaged
    // file and not from the lease.
    good.write(rig.root.path());
    // rig.env() passes this same fence, which is how both calls learn of the lease. After
    // release() the unchanged take is recovered, so the lease was the only thing holding it back.
    auto lease = rig.fence->acquire(rig.root.path(), take.identity.takeID);
    EXPECT_FALSE(CaptureRecoveryStore::finalizeInterruptedCapture(dir, ownerA, "session-7", rig.env()));
    EXPECT_TRUE(rig.recover().empty());
    lease->release();
    EXPECT_EQ(rig.recover().size(), 1u);
}

// The dates give t2 (300) first, then the take at 200, then t1 and t3, both at 100. Those two must
// keep the order in which the directory lists them.
TEST(RecoveryScan, TakesComeNewestFirstAndEqualDatesKeepTheListingOrder) {
    ScanRig rig;
    const std::vector<std::pair<std::string, std::int64_t>> takes = {
        {t1, 100}, {t2, 300}, {t3, 100}, {"40000000-0000-4000-8000-000000000004", 200}};
    for (const auto& [id, seconds] : takes) {
        auto take = sealedTake(id);
        take.identity.createdAt = Date(std::chrono::seconds(1797000000 + seconds));
        take.write(rig.root.path());
    }
    std::vector<std::string> listed;
    // The standard leaves the order of directory_iterator unspecified, so the test reads it from
    // the disk instead of assuming that t1 precedes t3.
    for (const auto& entry : std::filesystem::directory_iterator(rig.root.path()))
        listed.push_back(entry.path().filename().string());
    std::vector<std::string> equal;
    for (const auto& name : listed)
        if (name == t1 || name == t3) equal.push_back(name);
    const auto order = ids(rig.recover());
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], t2);
    EXPECT_EQ(order[1], "40000000-0000-4000-8000-000000000004");
    EXPECT_EQ((std::vector<std::string>{order[2], order[3]}), equal);
}

// Feeds short record lists to the validator and compares the message of the first refusal. No
// files are involved.
TEST(RecoveryScan, TheValidatorAppliesTheOrderRules) {
    const DurableTakeIdentity identity = testing::sampleIdentity();
    const CaptureJournalRecord start = Start{identity};
    // The defaults make a valid frame of 10 samples, so each case changes only the property it
    // tests. One such record brings the logical frame count to 10, the limit used by the TRUNCATE
    // cases.
    const auto audio = [](std::uint64_t sequence, std::size_t n = 10, std::int64_t rate = 16000, std::string stream = "main") {
        return CaptureJournalRecord(Audio{JournalAudioFrame(stream, sequence, 0, rate, 1, std::vector<float>(n, 0.1f))});
    };
    // Cursor 0 matches a journal whose only audio record is audio(0).
    const CaptureJournalRecord stop = StopIntent{{{"main", 0}}};
    // "x" is no real hash, yet the TOMBSTONE case accepts this seal. The validator checks order
    // and structure; comparing the hash with the samples happens elsewhere.
    const CaptureJournalRecord seal = Seal{10, "x"};
    const auto partial = [](std::uint64_t generation, std::string text) {
        return CaptureJournalRecord(AsrPartial{{generation, std::move(text)}});
    };
    struct Case {
        std::string name;
        std::vector<CaptureJournalRecord> records;
        std::string message; // empty: accepted
    };
    // Limits are tried on both sides: TRUNCATE to frame 10 passes and to 11 fails, and a partial
    // of 4,096 bytes passes and one of 4,097 fails. Audio numbering starts at 0 and rises by one,
    // while partial generations start above 0 and must strictly increase.
    const std::vector<Case> cases = {
        {"second START", {start, start}, "duplicate or misplaced START"},
        {"START after STOP", {start, audio(0), stop, start}, "duplicate or misplaced START"},
        {"audio before START", {audio(0)}, "invalid or post-STOP audio"},
        {"audio at 48 kHz", {start, audio(0, 10, 48000)}, "invalid or post-STOP audio"},
        {"audio of another stream", {start, audio(0, 10, 16000, "aux")}, "invalid or post-STOP audio"},
        {"audio after STOP", {start, audio(0), stop, audio(1)}, "invalid or post-STOP audio"},
        {"first audio numbered 1", {start, audio(1)}, "non-contiguous source sequence"},
        {"repeated number", {start, audio(0), audio(0)}, "non-contiguous source sequence"},
        {"TRUNCATE past the frames", {start, audio(0), Truncate{"main", 0, 11}}, "invalid TRUNCATE"},
        {"TRUNCATE to the frames", {start, audio(0), Truncate{"main", 0, 10}}, ""},
        {"TRUNCATE before audio", {start, Truncate{"main", 0, 0}}, "invalid TRUNCATE"},
        {"prefix replacement", {start, ResetOrReplacePrefix{"main", 1, {}}}, "unsupported recipe v1 prefix replacement"},
        {"SPLICE version 2", {start, Splice{2, {}, 0}}, "unsupported or post-STOP SPLICE"},
        {"SPLICE version 1 before START", {Splice{1, {}, 0}, start}, ""},
        {"partial with empty text", {start, partial(1, "")}, "invalid or post-STOP ASR partial"},
        {"partial of 4,097 bytes", {start, partial(1, std::string(4097, 'a'))}, "invalid or post-STOP ASR partial"},
        {"partial of 4,096 bytes", {start, partial(1, std::string(4096, 'a'))}, ""},
        {"partial generation 0", {start, partial(0, "a")}, "invalid or post-STOP ASR partial"},
        {"partial not above", {start, partial(2, "a"), partial(2, "b")}, "invalid or post-STOP ASR partial"},
        {"STOP missing a stream", {start, audio(0), StopIntent{{}}}, "STOP cursor mismatch"},
        {"SEAL without STOP", {start, audio(0), seal}, "misplaced SEAL"},
        {"second SEAL", {start, audio(0), stop, seal, seal}, "misplaced SEAL"},
        {"TOMBSTONE anywhere", {Tombstone{1, "x"}, start, audio(0), stop, Tombstone{2, "y"}, seal, Tombstone{3, "z"}}, ""},
    };
    for (const auto& c : cases) {
        // The validator carries cursors and flags from record to record, so each case needs a new
        // one.
        JournalStructureValidator validator;
        const auto message = testing::messageOf([&] {
            for (const auto& record : c.records) validator.consume(record);
        });
        EXPECT_EQ(message, c.message.empty() ? "no error" : invalid(c.message)) << c.name;
    }
    JournalStructureValidator overflow;
    // The state is set by hand, as no test could feed enough records to reach the maximum. Adding
    // one to the cursor would wrap to 0, so audio(0) would look like the correct next record if
    // the overflow weren't checked first.
    overflow.sawStart = true;
    overflow.sourceCursors["main"] = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(testing::messageOf([&] { overflow.consume(audio(0)); }), invalid("source sequence overflow"));
    JournalStructureValidator frames;
    frames.sawStart = true;
    // Five frames of room remain and the record brings ten, so an unchecked sum would wrap to 4.
    // No cursor is set, which makes number 0 a valid first record and leaves the frame count as
    // the only reason to refuse.
    frames.logicalFrames = std::numeric_limits<std::uint64_t>::max() - 5;
    EXPECT_EQ(testing::messageOf([&] { frames.consume(audio(0)); }), invalid("logical frame overflow"));
}

} // namespace
} // namespace scrivet
