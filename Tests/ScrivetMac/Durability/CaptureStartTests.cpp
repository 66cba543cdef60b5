// Capture start and the live capture: when a take is ephemeral, which recipes are refused, the keys in
// lower case, what a failed writer leaves behind, the journal feed from a capture thread, and stop,
// discard and the provisional fallback.

#include "CoordinatorRig.hpp"

#include "ScrivetMac/Controller/TakeModel.hpp"
#include "ScrivetMac/Durability/MacDurableRecords.hpp"

#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <thread>

namespace scrivet {
namespace {

using testing::CoordinatorRig;
using testing::recipeFor;
using namespace std::chrono_literals;

// One identifier in two spellings. The tests hand in the upper-case form and look for the
// lower-case one in the entries, the leases and the exclusion fence.
const std::string upperTakeID = "6F1A2B3C-4D5E-4F60-8A7B-9C0D1E2F3A4B";
const std::string takeKey = "6f1a2b3c-4d5e-4f60-8a7b-9c0d1e2f3a4b";

// gtest builds a new fixture for each test, so each starts with its own rig, already signed in.
// The exclusion fence is the exception: it is a shared instance, asked by root folder and key.
class CaptureStart : public ::testing::Test {
protected:
    CaptureStart() { rig_.signIn(); }

    // Starts a take that is meant to be durable. Starting one uses up the storage admission, so a
    // fresh one is put in place on each call; without it a second take in the same test would lack
    // one.
    std::shared_ptr<MacDurableCaptureSession> begin(const std::string& takeID = upperTakeID) {
        durableState(coordinator()).storageAdmission = rig_.admission();
        return coordinator().beginCapture(recipeFor(dictionary_), dictionary_, takeID, nullptr);
    }
    MacDurableTakeCoordinator& coordinator() { return *rig_.coordinator; }
    bool excluded(const std::string& key) {
        return CaptureRecoveryExclusionFence::shared().isExcluded(coordinator().rootURL(), key);
    }
    std::vector<float> block(std::mt19937& random) { return testing::noiseBlock(random); }

    CoordinatorRig rig_;
    // The recipe is made from this string and the same string is passed beside it. beginCapture
    // refuses a recipe whose digest does not match the dictionary.
    std::string dictionary_ = UserDictionary().encoded();
};


// An ephemeral take is one for which beginCapture returns null: no entry, no lease and no
// exclusion. Just one of the four causes, an admission that no longer admits, also starts a
// request for a new one.
TEST_F(CaptureStart, EphemeralTakesLeaveNothingBehindAndOnlyADeniedAdmissionAsksForOne) {
    struct Case {
        const char* name;
        bool enabled;
        // Runs after sign-in and after the admission is in place, so it takes away a single
        // condition from a rig that could otherwise start a durable take.
        std::function<void(CoordinatorRig&)> setUp;
        bool asksForAdmission;
    };
    const Case cases[] = {
        {"durability off", false, [](auto&) {}, false},
        {"no account session", true, [](auto& rig) { durableState(*rig.coordinator).accountSession.reset(); }, false},
        {"session not valid", true, [](auto& rig) { durableState(*rig.coordinator).accountSession->valid = false; },
         false},
        {"a held admission that no longer admits", true,
         [](auto& rig) { rig.volume->set(testing::SettableVolume::withBudget(100'000'000)); }, true},
    };
    for (const auto& c : cases) {
        // A rig for each case, used in place of the fixture's, so that a lost session or a
        // shrunken volume does not reach the next case.
        CoordinatorRig rig(c.enabled);
        rig.signIn();
        durableState(*rig.coordinator).storageAdmission = rig.admission();
        c.setUp(rig);
        EXPECT_EQ(rig.coordinator->beginCapture(recipeFor(dictionary_), dictionary_, upperTakeID, nullptr), nullptr)
            << c.name;
        EXPECT_TRUE(durableState(*rig.coordinator).entries.empty()) << c.name;
        EXPECT_TRUE(durableState(*rig.coordinator).foregroundRecoveryLeases.empty()) << c.name;
        EXPECT_FALSE(CaptureRecoveryExclusionFence::shared().isExcluded(rig.coordinator->rootURL(), takeKey)) << c.name;
        // The other three cases must not ask: a new admission would not help while durability is
        // off or no valid account session exists.
        EXPECT_EQ(durableState(*rig.coordinator).storageAdmissionRefreshTask != nullptr, c.asksForAdmission) << c.name;
        EXPECT_EQ(rig.logged("beginCapture: no storage admission — ephemeral take"), c.asksForAdmission ? 1u : 0u)
            << c.name;
        if (std::string_view(c.name) == "no account session") {
            EXPECT_EQ(rig.logged("beginCapture: no valid account session — ephemeral take"), 1u);
        }
        // The operations of an ephemeral take find nothing.
        testing::SweepWitness witness(*rig.coordinator, rig);
        // The witness is made only now because it keeps an entry of its own, which would break the
        // check for empty entries above.
        rig.coordinator->recordProvisionalFallback(upperTakeID);
        EXPECT_EQ(witness.sweeps(), 0u) << c.name;
    }
}

// The recipe is checked first, so a refusal is an exception and leaves the state as it was. It
// differs from the null of an ephemeral take, which is no error.
TEST_F(CaptureStart, RecipesThatMustNotBeJournalledAreRefusedBeforeAnythingIsMade) {
    struct Case {
        const char* name;
        std::size_t dictionaryBytes; // 0: the real dictionary
        std::function<void(MacDurableRecipe&)> change;
        bool refused;
    };
    // 8,388,608 bytes are 8 * 1024 * 1024, the largest size accepted; one byte more is refused.
    // Both rows carry the right digest, since recipeFor gets the same long string, so the size
    // alone decides.
    const Case cases[] = {
        {"8,388,608-byte dictionary", 8'388'608, [](auto&) {}, false},
        {"8,388,609-byte dictionary", 8'388'609, [](auto&) {}, true},
        {"another digest", 0, [](auto& r) { r.dictionarySHA256 = std::string(64, 'a'); }, true},
        {"upper-case digest", 0,
         [](auto& r) {
             // The hash is the same number in capitals, yet it is refused: the digest has to match
             // as text.
             for (auto& ch : r.dictionarySHA256)
                 if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 'a' + 'A');
         },
         true},
        {"a destination context", 0, [](auto& r) { r.context = DestinationContext{}; }, true},
        {"no language", 0, [](auto& r) { r.languages.clear(); }, true},
    };
    for (const auto& c : cases) {
        const std::string dictionary = c.dictionaryBytes ? std::string(c.dictionaryBytes, 'x') : dictionary_;
        auto recipe = recipeFor(dictionary);
        // The change comes after the recipe was built, so each refused row that uses it has one
        // thing wrong and the rest right.
        c.change(recipe);
        // Set in each round, because an accepted recipe uses the admission up.
        durableState(coordinator()).storageAdmission = rig_.admission();
        std::shared_ptr<MacDurableCaptureSession> session;
        if (c.refused) {
            // EXPECT_THROW would check only the type. Catching the error here lets the test
            // compare its value, which is the same for each kind of bad recipe.
            try {
                coordinator().beginCapture(recipe, dictionary, upperTakeID, nullptr);
                ADD_FAILURE() << c.name << ": not refused";
            } catch (const ScrivetError& error) {
                EXPECT_EQ(error, ScrivetError::invalidAudio("durable capture recipe is invalid")) << c.name;
            }
            EXPECT_TRUE(durableState(coordinator()).entries.empty()) << c.name;
            EXPECT_FALSE(excluded(takeKey)) << c.name;
            EXPECT_TRUE(durableState(coordinator()).storageAdmission) << c.name; // refused before the admission is used
        } else {
            session = coordinator().beginCapture(recipe, dictionary, upperTakeID, nullptr);
            EXPECT_NE(session, nullptr) << c.name;
            // The cases use the same take identifier, so an accepted take has to be gone before
            // the next one begins.
            coordinator().discard(session, "user_cancel");
        }
    }
}

// Follows one take from start to discard. The first half checks that the entry, the session, the
// lease and the fence agree on the lower-case key; the second half checks that discard undoes each
// of them.
TEST_F(CaptureStart, ATakeIsKeyedInLowerCaseAndDiscardLeavesNoEntryNoLeaseAndNoFiles) {
    std::vector<std::string> cancelled;
    durableState(coordinator()).onCancelTake = [&](const std::string& takeID) { cancelled.push_back(takeID); };
    // Set by hand so that the check after the discard has something to see cleared.
    durableState(coordinator()).activeRetryTakeID = takeKey;
    const auto session = begin();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->identity.takeID, takeKey);
    EXPECT_EQ(session->identity.ownerID, "owner-1");
    EXPECT_EQ(session->identity.sessionGeneration, durableState(coordinator()).accountSession->sessionGeneration);
    // The creation time is cut to whole seconds, so a comparison with the unrounded clock could
    // fail.
    EXPECT_EQ(session->identity.createdAt, std::chrono::floor<std::chrono::seconds>(rig_.clock.now()));
    // The lookup accepts the upper-case form, though the next check shows that the map itself is
    // keyed in lower case.
    const auto entry = coordinator().entry(upperTakeID);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(durableState(coordinator()).entries.begin()->first, takeKey);
    EXPECT_EQ(entry->liveCapture, session);
    EXPECT_EQ(entry->outboxHandle, session->outboxHandle);
    EXPECT_EQ(entry->dictionaryData, dictionary_);
    EXPECT_EQ(entry->takeDirectory, coordinator().rootURL() / takeKey);
    EXPECT_TRUE(durableState(coordinator()).foregroundRecoveryLeases.contains(takeKey));
    EXPECT_TRUE(excluded(takeKey));
    EXPECT_FALSE(durableState(coordinator()).storageAdmission); // consumed

    // Made after the checks on entries.begin(), which would otherwise be able to meet the
    // witness's entry first.
    testing::SweepWitness witness(coordinator(), rig_);
    coordinator().discard(session, "too_short");
    EXPECT_EQ(cancelled, std::vector<std::string>{takeKey});
    // The session object outlives the discard because the test still holds it, so it must itself
    // turn away further audio.
    EXPECT_FALSE(session->accepting.load());
    EXPECT_EQ(durableState(coordinator()).entries.size(), 1u); // the witness's
    EXPECT_EQ(coordinator().entry(takeKey), nullptr);
    EXPECT_TRUE(durableState(coordinator()).foregroundRecoveryLeases.empty());
    EXPECT_FALSE(excluded(takeKey));
    EXPECT_FALSE(durableState(coordinator()).activeRetryTakeID);
    EXPECT_EQ(witness.sweeps(), 1u);
    // A discard is the user's or the program's choice, so it is not reported as a failed capture.
    EXPECT_TRUE(rig_.captureFailures.empty());
    // The journal ends as tombstoned, neither failed nor recorded.
    EXPECT_EQ(session->writer->status().kind, CaptureJournalWriter::Status::Kind::tombstoned);
    EXPECT_TRUE(durableState(coordinator()).storageAdmissionRefreshTask); // asks for the next take's admission
}

TEST_F(CaptureStart, AWriterThatCannotBeMadeReleasesTheLeaseAndLeavesNoEntry) {
    // An owner identifier too long for the manifest slots: the writer refuses the take.
    durableState(coordinator()).accountSession->ownerID = std::string(300'000, 'o');
    // The error goes through to the caller, so null keeps its one meaning of an ephemeral take.
    // The checks below show that nothing registered for the take stays behind.
    EXPECT_THROW(begin(), ScrivetError);
    EXPECT_TRUE(durableState(coordinator()).entries.empty());
    EXPECT_TRUE(durableState(coordinator()).foregroundRecoveryLeases.empty());
    EXPECT_FALSE(excluded(takeKey));
}

// The failure can be noticed by the writer's status handler or by the check made after the
// callbacks are installed. The four rounds place the fault at different points, and each must end
// with one report, neither none nor two.
TEST_F(CaptureStart, AJournalThatFailsAtOnceIsReportedExactlyOnceWhicheverSideSeesItFirst) {
    for (std::uint64_t n = 1; n <= 4; ++n) {
        // Built in lower case with eight digits in front, as in "00000001-4d5e-…", so the
        // identifier equals its key and can be matched against the reports as it is.
        const std::string takeID = "0000000" + std::to_string(n) + "-4d5e-4f60-8a7b-9c0d1e2f3a4b";
        // The fault is set before the take begins, so that the journal's first work already meets
        // it.
        rig_.fs->failAt(n, EIO, std::nullopt, true);
        const auto session = begin(takeID);
        // A failing disk does not stop the take from starting; the session exists, and the failure
        // arrives later as a report.
        ASSERT_NE(session, nullptr);
        const auto failed = [&] {
            return std::count_if(rig_.captureFailures.begin(), rig_.captureFailures.end(),
                                 [&](const std::string& s) { return s.starts_with(takeID + " "); });
        };
        // Reports reach the list through the main queue, so the test has to keep that queue
        // running while it waits.
        ASSERT_TRUE(rig_.runUntil([&] { return failed() >= 1; })) << n;
        // The writer's queue has delivered everything once it answers; then the main queue is drained.
        (void)session->writer->hasCommittedManifest();
        rig_.mainQueue->runUntilIdle();
        // The wait above ended at the first report. Only after the queues are drained does a count
        // of 1 show that no second one was on its way.
        EXPECT_EQ(failed(), 1) << n;
        coordinator().discard(session, "capture_start_failed");
        // The fault and the reports are cleared so that the next round counts from nothing.
        rig_.fs->clearFault();
        rig_.captureFailures.clear();
    }
}

TEST_F(CaptureStart, EachTerminalStatusOfTheWriterIsReportedOnceAndNoneIsLostBeforeTheCallbacks) {
    using Status = CaptureJournalWriter::Status;
    const auto session = begin();
    ASSERT_NE(session, nullptr);
    // Lets the reports from starting the take arrive first, so that they do not mix with the ones
    // made by hand below.
    rig_.mainQueue->runUntilIdle();
    // Recorded locally, the take shows its queued row: not once it failed.
    coordinator().entry(takeKey)->wav = "RIFF-wav";
    // The status handler and the check after installing the callbacks may both see one change.
    for (int i = 0; i < 2; ++i) {
        // Each status is given twice, in the order recorded, failed, stopping. Stopping is not a
        // final status and adds no report.
        session->reportStatus(Status{Status::Kind::recordedLocal, ""});
        session->reportStatus(Status::failed("journal sync failed"));
        session->reportStatus(Status{Status::Kind::stopping, ""});
    }
    rig_.mainQueue->runUntilIdle();
    EXPECT_TRUE(rig_.recordedLocal(takeKey)) << "recorded locally before it failed";
    // Two rounds, one entry: the repeated failure was dropped.
    EXPECT_EQ(rig_.captureFailures, std::vector<std::string>{takeKey + " journal sync failed"});
    coordinator().discard(session, "user_cancel");

    // A change seen before any callback was installed is delivered once they are.
    MacDurableCaptureSession bare(session->identity, nullptr, nullptr, nullptr);
    // A session with an identity and no writer, which is enough to test how statuses are kept and
    // handed on.
    bare.reportStatus(Status::failed("early"));
    std::vector<std::string> failures;
    // The failure kept from before is handed over here, and the two equal ones that follow are
    // dropped. No queue is run before the check, so the callback runs within these calls.
    bare.installCallbacks([&](const std::string& message) { failures.push_back(message); }, [] {});
    bare.reportStatus(Status::failed("early"));
    bare.reportStatus(Status::failed("early"));
    EXPECT_EQ(failures, std::vector<std::string>{"early"});
}

TEST_F(CaptureStart, ARecordedTakeIsSealedAndReportedRecordedLocal) {
    const auto session = begin();
    ASSERT_NE(session, nullptr);
    std::mt19937 random(47);
    // Time stamps are in nanoseconds and 20 ms apart: 1.00 s, 1.02 s and 1.04 s.
    for (int i = 0; i < 3; ++i)
        session->record(CaptureAudioEvent{block(random), 1'000'000'000ull + 20'000'000ull * i},
                        coordinator().captureReports());
    session->record(CaptureSpliceEvent{160, 1'070'000'000, block(random)}, coordinator().captureReports());
    session->record(CaptureBridgeResolvedEvent{}, coordinator().captureReports());
    // Numbers start at 0, so the three blocks take 0 to 2. The splice and the resolved bridge
    // together add just one more.
    EXPECT_EQ(session->lastSequence(), 3u);
    EXPECT_EQ(session->composedFrames.load(), 320u);
    EXPECT_FALSE(session->admissionFailure());

    // Stopping closes the session to new audio and stores the WAV in the entry at once. The
    // sealing is the writer's work and ends later, which is why the test waits for it.
    coordinator().stopped(session, "RIFF-wav");
    EXPECT_FALSE(session->accepting.load());
    EXPECT_EQ(coordinator().entry(takeKey)->wav, "RIFF-wav");
    ASSERT_TRUE(rig_.runUntil([&] { return rig_.recordedLocal(takeKey); }));
    EXPECT_EQ(session->writer->status().kind, CaptureJournalWriter::Status::Kind::recordedLocal);
    EXPECT_TRUE(
        durableState(coordinator()).foregroundRecoveryLeases.contains(takeKey)); // the entry outlives the session
}

// A block that was turned away leaves a hole in the journal. Stopping such a take must therefore
// end it as failed and not seal it as a complete recording.
TEST_F(CaptureStart, AfterARefusedAdmissionNothingMoreIsOfferedAndStopFailsTheJournal) {
    const auto session = begin();
    ASSERT_NE(session, nullptr);
    std::mt19937 random(7);
    // This block is accepted and gets number 0, the value that must not change afterwards.
    session->record(CaptureAudioEvent{block(random), 1'000}, coordinator().captureReports());
    // The ring refused the next block: the session keeps the first refusal and takes nothing more.
    session->overflowed.store(true);
    // The code is kept as an int in an atomic, and admissionFailure gives it back as the enum
    // value, or as nothing when no refusal was stored.
    session->admissionFailureCode.store(static_cast<int>(CaptureHandoffAdmission::capacityFull));
    session->record(CaptureAudioEvent{block(random), 2'000}, coordinator().captureReports());
    EXPECT_EQ(session->lastSequence(), 0u); // not offered
    EXPECT_EQ(session->admissionFailure(), CaptureHandoffAdmission::capacityFull);
    coordinator().stopped(session, "wav");
    // The reason travels from the session through the writer to the failure report, so the text
    // must be the same here and in the writer's status.
    ASSERT_TRUE(rig_.runUntil([&] { return rig_.failureHandedOver(takeKey, "capture callback handoff overflowed"); }));
    EXPECT_EQ(session->writer->status(), CaptureJournalWriter::Status::failed("capture callback handoff overflowed"));
}

TEST_F(CaptureStart, StoppingATakeWhoseCaptureFailedKeepsTheAudioWithoutSealing) {
    const auto session = begin();
    ASSERT_NE(session, nullptr);
    // A committed manifest whose delete intent is on disk, with no fallback running.
    const auto entry = coordinator().entry(takeKey);
    // The failure is put into the entry by hand, so the journal itself is intact and the test sees
    // only what stopped decides.
    entry->captureFailure = MacDurableTakeCoordinator::Entry::CaptureFailure{"disk full", true};
    entry->captureFailureDeleteIntentForced = true;
    coordinator().stopped(session, "kept-wav");
    // The audio is stored even though the journal is lost, because the playback row below depends
    // on it.
    EXPECT_EQ(entry->wav, "kept-wav");
    EXPECT_TRUE(session->accepting.load()); // not sealed
    EXPECT_NE(session->writer->status().kind, CaptureJournalWriter::Status::Kind::stopping);
    // The failed take's steps instead: its audio shown as playback only, then its retirement.
    const auto& rows = rig_.store->history.value();
    // Asserted because the next line reads the first row.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].durabilityState, HistoryItem::DurabilityState::playbackOnly);
    EXPECT_TRUE(entry->captureFailureCleanupRunning);
    // The retirement runs in the background and removes the entry. The test looks it up by key
    // again, since its own pointer would keep the object alive and show nothing.
    ASSERT_TRUE(rig_.runUntil([&] { return !coordinator().entry(takeKey); }));
    // The entry is already gone here, and discard has to cope with a session that no longer has
    // one.
    coordinator().discard(session, "user_cancel");
}

// A failure is either written to the take's outbox at once or kept in the entry until an outbox
// can take it. The lease is given up only in the first case, when the failure is stored.
TEST_F(CaptureStart, TheProvisionalFallbackRecordsAFailureAndReleasesTheLeaseOnceTheOutboxTookIt) {
    testing::SweepWitness witness(coordinator(), rig_);
    // Each case is a take of its own, as real takes are: no directory is shared with a discarded one.
    const struct {
        bool outboxTakesIt;
        std::string upperID;
    } cases[] = {{false, "7A1B2C3D-4E5F-4061-8B7C-9D0E1F2A3B4C"}, {true, "8B2C3D4E-5F60-4172-9C8D-0E1F2A3B4C5D"}};
    for (const auto& [outboxTakesIt, upperID] : cases) {
        const std::string key = durableTakeKey(upperID);
        const auto session = begin(upperID);
        ASSERT_NE(session, nullptr);
        const auto entry = coordinator().entry(key);
        // A result is already waiting. The fallback must remove it, or a result and a failure
        // would both stand for the same take.
        entry->deferredResult = MacDurableResult{"raw", "Cleaned.", true, "fr", {}, {}};
        std::shared_ptr<DurableTakeOutboxFileStore> outbox;
        if (outboxTakesIt) {
            // The take's own outbox is prepared: the failure is written into it at once.
            const auto handle = std::dynamic_pointer_cast<DurableTakeOutboxTaskHandle>(session->outboxHandle);
            // The cast gives null if the session holds another kind of handle, and the assertion
            // stops the test before it is used.
            ASSERT_NE(handle, nullptr);
            outbox = handle->preparedStore();
            ASSERT_NE(outbox, nullptr);
            // This is what separates the two cases: with an outbox in the entry, the failure goes
            // straight into it.
            entry->outbox = outbox;
        }
        // The witness counts across both cases, so each compares with the count just before its
        // own call.
        const auto sweeps = witness.sweeps();
        coordinator().recordProvisionalFallback(upperID);
        EXPECT_FALSE(entry->deferredResult);
        if (outboxTakesIt) {
            EXPECT_FALSE(entry->deferredFailure);
            const auto operations = outbox->snapshot().operations;
            ASSERT_TRUE(operations.contains("pipeline/result"));
            // The failure is stored as one to retry, so the take can still get its transcription
            // later.
            EXPECT_EQ(operations.at("pipeline/result").retryDisposition, DurableRetryDisposition::waitingRetry);
            EXPECT_NE(operations.at("pipeline/result").lastError.value_or("").find(
                          "Authoritative transcription unavailable"),
                      std::string::npos);
            // A sweep follows once the failure is stored; the test asks for at least one, not for
            // an exact number.
            EXPECT_GT(witness.sweeps(), sweeps);
            EXPECT_FALSE(durableState(coordinator()).foregroundRecoveryLeases.contains(key));
        } else {
            ASSERT_TRUE(entry->deferredFailure);
            try {
                // An exception_ptr cannot be compared by content, so the error is thrown again to
                // look at it.
                std::rethrow_exception(entry->deferredFailure);
            } catch (const ScrivetError& error) {
                EXPECT_EQ(error, ScrivetError::network("Authoritative transcription unavailable"));
            }
            EXPECT_EQ(witness.sweeps(), sweeps) << "no sweep while the failure waits for the outbox";
            // The failure exists only in memory so far, so the lease stays.
            EXPECT_TRUE(durableState(coordinator()).foregroundRecoveryLeases.contains(key));
        }
        coordinator().discard(session, "user_cancel");
    }
    // A recovered take (no live capture) is left alone.
    const auto session = begin();
    // Clearing the pointer is enough to make the entry look like a recovered take.
    coordinator().entry(takeKey)->liveCapture = nullptr;
    const auto sweeps = witness.sweeps();
    coordinator().recordProvisionalFallback(takeKey);
    EXPECT_EQ(witness.sweeps(), sweeps);
    EXPECT_FALSE(coordinator().entry(takeKey)->deferredFailure);
    coordinator().discard(session, "user_cancel");
}

// The capture thread feeds the session it copies out of the holder while the main thread swaps the
// holder and reads the counters; tsan checks that nothing is shared unguarded.
TEST_F(CaptureStart, TheCaptureThreadFeedsThroughTheHolderWhileTheMainThreadReads) {
    const auto session = begin();
    ASSERT_NE(session, nullptr);
    std::vector<std::string> reported;
    // The callback may run on another thread than the test's, so the list is locked wherever the
    // two could meet.
    std::mutex reportedLock;
    session->installCallbacks(
        [&](const std::string& message) {
            std::lock_guard guard(reportedLock);
            reported.push_back(message);
        },
        [] {});
    MacDurableCaptureHolder holder;
    holder.set(session);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        std::mt19937 random(3);
        std::vector<float> samples(320);
        // The stamps are 20 ms apart but the loop does not wait between blocks, so audio comes far
        // faster than in real time and the ring may fill up. Both outcomes are accepted below.
        for (std::uint64_t i = 0; i < 2'000; ++i) {
            for (auto& s : samples) s = std::uniform_real_distribution<float>(-1, 1)(random);
            // The local copy is a shared owner, so the session stays alive during record even if
            // the holder is emptied in the meantime.
            if (const auto current = holder.session())
                current->record(CaptureAudioEvent{samples, 1'000'000 + i * 20'000'000}, coordinator().captureReports());
        }
        done = true;
    });
    std::uint64_t reads = 0;
    while (!done) {
        // Adding the values up gives the reads a use; the sum itself is not checked.
        reads += session->composedFrames.load() + (session->admissionFailure() ? 1 : 0);
        std::this_thread::yield();
    }
    // Joined before the holder is emptied, so each of the 2,000 blocks has found a session.
    audio.join();
    holder.set(nullptr);
    EXPECT_EQ(holder.session(), nullptr);
    // Either every block went in, or the ring was full once and the take stopped there, reported once.
    std::atomic<bool> flushed{false};
    // The lambda refers to the local flag, so the loop below must see it set before the function
    // may go on.
    coordinator().captureReports().post([&] { flushed = true; }); // runs after any report posted before
    while (!flushed) std::this_thread::yield();
    if (const auto refusal = session->admissionFailure()) {
        EXPECT_EQ(*refusal, CaptureHandoffAdmission::capacityFull);
        EXPECT_TRUE(session->overflowed.load());
        std::lock_guard guard(reportedLock);
        EXPECT_EQ(reported, std::vector<std::string>{MacDurableCaptureSession::refusalMessage(1)});
    } else {
        // 2,000 blocks numbered from 0 end at 1,999; a lower number would mean that a block was
        // lost without a refusal.
        EXPECT_EQ(session->lastSequence(), 1'999u);
    }
    (void)reads;
    // The callbacks installed above refer to locals of this test, so the take is ended while those
    // still exist.
    coordinator().discard(session, "user_cancel");
}

} // namespace
} // namespace scrivet
