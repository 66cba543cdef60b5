// Activation and crash recovery: the session binding, the gain of quiet takes, reinstalling recorded
// takes as entries and history rows (queued when they can be processed, playback-only when not), the
// recovery-complete scan and reaping, and a process killed at every durable write of a take.

#include "CoordinatorRig.hpp"

#include "ScrivetMac/Durability/MacDurableRecords.hpp"

#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Durability/DurableTakeOutboxFileStore.hpp"
#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Executor.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>


namespace scrivet {
namespace {

using testing::activateAndScan;
using testing::CoordinatorRig;
using State = HistoryItem::DurabilityState;
using namespace std::chrono_literals;

// Both keys are well-formed UUIDs on purpose: recovery gives a take whose identifier does not
// parse as one an entry but no history row, so the row checks below depend on this form.
const std::string recoveredTakeKey = "6f1a2b3c-4d5e-4f60-8a7b-9c0d1e2f3a4b";
const std::string secondTakeKey = "0b7c9d1e-2f3a-4b5c-8d6e-7f8091a2b3c4";

// Records a take of `blocks` blocks, stops it and waits until its journal is recorded locally.
void recordAndStop(CoordinatorRig& rig, const std::string& takeID, int blocks = 50, float peak = 0.5f,
                   const std::string& dictionary = UserDictionary().encoded()) {
    const auto session = rig.record(takeID, blocks, peak, dictionary);
    // A fatal assertion in a helper ends only the helper. The calling test runs on, which is why
    // the tests check the entry or row again before they dereference it.
    ASSERT_NE(session, nullptr);
    rig.coordinator->stopped(session, "foreground-wav");
    ASSERT_TRUE(rig.runUntil([&] { return rig.recordedLocal(takeID); }));
    // The queued row shown meanwhile holds the stand-in audio above: recovery projects its own.
    rig.store->discardPendingDurabilityProjection(durableTakeKey(takeID));
    // The take's writers finish in the background: wait until the shared pool is idle, so that no
    // record is stamped after the test moves the clock on.
    ASSERT_TRUE(rig.runUntil([] {
        auto& pool = Executor::shared();
        return pool.idleThreadCount() == pool.threadCount();
    }));
}

// Finds the row by its take identifier and returns null when there is none. The pointer reaches
// into the store's own history, so look the row up again after anything that may change the rows.
const HistoryItem* historyRowOf(const CoordinatorRig& rig, const std::string& takeID) {
    for (const auto& item : rig.store->history.value())
        if (item.durabilityTakeID == takeID) return &item;
    return nullptr;
}

// The gain is 0.3 divided by the largest magnitude, held between 1 and 4: a peak of 0.1 gives 3,
// 0.2 gives 1.5, and 0.05 would give 6 but stops at 4. Peaks from 0.3 up are never turned down.
// Near silence is not amplified either: 0.01 stays at 1, while 0.02 already gets the full 4.
TEST(RecoveryGain, QuietTakesAreLiftedTowardsAPeakOfPointThreeByAtMostFour) {
    const std::pair<float, float> cases[] = {
        {0.1f, 3.0f}, {0.05f, 4.0f}, {0.01f, 1.0f}, {0.5f, 1.0f}, {0.02f, 4.0f}, {0.3f, 1.0f}, {0.2f, 1.5f}, {0.0f, 1.0f},
    };
    for (const auto& [peak, gain] : cases) {
        // The peak may be negative; the other samples are smaller.
        const std::vector<float> samples{0.001f, -peak, peak / 2};
        // In the row for peak 0 the fixed 0.001 sample is the loudest one, so that row covers a
        // nearly silent take. The comparison allows for rounding because 0.3 / 0.1 is not exact in
        // floats.
        EXPECT_FLOAT_EQ(MacDurableTakeCoordinator::recoveryGain(samples), gain) << peak;
    }
    // No samples means no peak to divide by, and the gain falls back to exactly 1.
    EXPECT_EQ(MacDurableTakeCoordinator::recoveryGain({}), 1.0f);
}

TEST(Activation, BindsTheAccountOnlyWithTheDrainOnAndRotatesOnlyAfterASignIn) {
    {
        // With the drain off, activation must leave no trace: neither a bound session nor a
        // recovery task, even though a sign-in is reported.
        CoordinatorRig rig(false);
        rig.coordinator->activate("owner-1", true);
        EXPECT_FALSE(durableState(*rig.coordinator).accountSession);
        EXPECT_FALSE(durableState(*rig.coordinator).recoveryTask);
    }
    CoordinatorRig rig;
    activateAndScan(rig);
    // A copy, not a reference: the coordinator's session is replaced further down, and the old
    // generation is needed for the comparison then.
    const auto stored = *durableState(*rig.coordinator).accountSession;
    EXPECT_EQ(stored.ownerID, "owner-1");
    EXPECT_TRUE(stored.valid);
    // Activating the same owner without a new sign-in must keep the generation, since takes bound
    // to it would otherwise stop matching the current session.
    activateAndScan(rig, false);
    EXPECT_EQ(durableState(*rig.coordinator).accountSession->sessionGeneration, stored.sessionGeneration);
    // After the install: the retention wake is armed for a finalized take, and the sweep runs once.
    rig.preparedTake("0d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6", true);
    testing::SweepWitness witness(*rig.coordinator, rig);
    // Nothing else runs, so the install's sweep gets to the takes.
    auto state = durableState(*rig.coordinator);
    // The marker still names the session installed by the earlier scans. Clearing it first means
    // the wait below can only be satisfied by the install that this activation starts.
    state.recoveryInstalledSession.reset();
    rig.coordinator->activate("owner-1", true);
    ASSERT_TRUE(rig.runUntil([&] { return state.recoveryInstalledSession == state.accountSession; }));
    EXPECT_NE(durableState(*rig.coordinator).accountSession->sessionGeneration, stored.sessionGeneration);
    EXPECT_NE(durableState(*rig.coordinator).retentionWake, nullptr);
    EXPECT_EQ(witness.sweeps(), 1u);
}

TEST(Activation, AGateThatCannotBeOpenedReportsOnceAndKeepsThePreviousSession) {
    CoordinatorRig rig;
    activateAndScan(rig);
    const auto before = durableState(*rig.coordinator).accountSession;
    std::vector<std::string> failures;
    durableState(*rig.coordinator).onStorageFailure = [&](const std::string& message) { failures.push_back(message); };
    // Dropping the task left by the first activation makes the last check meaningful: a task found
    // there could only have been started by the failed activation.
    durableState(*rig.coordinator).recoveryTask = nullptr;
    rig.fs->failAt(1, EIO, std::nullopt, true);
    rig.coordinator->activate("owner-2", true);
    rig.fs->clearFault();
    // Comparing the whole list checks the text and the count together, so a second report of the
    // same failure would fail here too.
    EXPECT_EQ(failures, std::vector<std::string>{"Could not open protected recording storage."});
    // The failed activation was for another owner, so equality shows that nothing of owner-2 was
    // bound before the gate was found to be unusable.
    EXPECT_EQ(durableState(*rig.coordinator).accountSession, before);
    EXPECT_FALSE(durableState(*rig.coordinator).recoveryTask);
}

TEST(Recovery, ARecordedTakeComesBackAsAQueuedEntryThatCommitsUnderTheNewSession) {
    CoordinatorRig rig;
    rig.signIn();
    recordAndStop(rig, recoveredTakeKey);
    // Read before the restart and the new sign-in, because the test needs the generation the take
    // was recorded under as well as the one it will commit under.
    const auto recordedUnder = durableState(*rig.coordinator).accountSession->sessionGeneration;
    rig.restart();
    // The minute separates the time of recording from the time of recovery. Without it, the later
    // check on `lastProgressAt` could not tell a progress time taken from the records from one
    // stamped at install.
    rig.clock.advance(60s);
    activateAndScan(rig, true); // a new sign-in of the same account

    const auto entry = rig.coordinator->entry(recoveredTakeKey);
    ASSERT_NE(entry, nullptr);
    // Two generations live side by side: the identity keeps the one written with the recording,
    // while the commit generation follows the session now signed in. Overwriting the first would
    // make the entry disagree with its own records on disk.
    EXPECT_EQ(entry->identity.sessionGeneration, recordedUnder);
    EXPECT_EQ(entry->commitSessionGeneration, durableState(*rig.coordinator).accountSession->sessionGeneration);
    EXPECT_NE(entry->commitSessionGeneration, recordedUnder);
    ASSERT_TRUE(entry->recipe);
    EXPECT_EQ(std::get<MacDurableRecipe::FocusedApp>(entry->recipe->destination).appName, "Éditeur de texte");
    EXPECT_EQ(entry->recipe->languages, (std::vector<std::string>{"fr", "en"}));
    EXPECT_EQ(entry->dictionaryData, UserDictionary().encoded());
    ASSERT_TRUE(entry->outbox && entry->outboxHandle);
    ASSERT_TRUE(entry->wav);
    // The 44-byte header plus 50 blocks of 320 samples at two bytes each makes 32,044 bytes. At 16
    // kHz a block lasts 20 ms, so this is also the 1.0 s expected of the row below.
    EXPECT_EQ(entry->wav->size(), 44u + 50 * 320 * 2); // the whole second, as 16-bit samples
    EXPECT_LE(entry->lastProgressAt, rig.clock.now() - 60s);
    EXPECT_TRUE(rig.coordinator->valid(*entry));

    const auto* item = historyRowOf(rig, recoveredTakeKey);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->durabilityState, State::queued);
    EXPECT_EQ(item->durabilityAttempts, 0);
    EXPECT_EQ(item->durabilityProtected, true);
    EXPECT_EQ(item->appName, "Éditeur de texte");
    EXPECT_EQ(item->mode, "clean");
    EXPECT_EQ(item->date, entry->identity.createdAt);
    EXPECT_TRUE(rig.store->audio().exists(item->wavRelPath));
    EXPECT_DOUBLE_EQ(item->duration.value_or(0), 1.0);

    // Installing the same take again updates the entry in place and keeps its progress time.
    const Date progressed = entry->lastProgressAt = rig.clock.now();
    activateAndScan(rig);
    // This compares pointers, so it demands the very same entry object. Code that already holds
    // the entry would otherwise keep working on a copy the coordinator no longer knows.
    EXPECT_EQ(rig.coordinator->entry(recoveredTakeKey), entry);
    EXPECT_EQ(entry->lastProgressAt, progressed);
    EXPECT_EQ(rig.store->history.value().size(), 1u);
}

TEST(Recovery, TheResultCheckpointDecidesTheRow) {
    using Store = DurableTakeOutboxFileStore;
    // The stored error is long and meaningless so that it cannot be mistaken for the row's text:
    // an interrupted attempt must show the fixed sentence, not what the attempt left behind.
    const std::string longError(600, 'e');
    struct Case {
        const char* name;
        std::function<void(Store&, Date)> checkpoint;
        State state;
        std::optional<std::string> error;
    };
    // Three stages of the same result step. A scheduled retry comes back as queued even though its
    // time is 40 s ahead, a stored response comes back as retrying with no error, and a permanent
    // failure leaves only playback.
    const Case cases[] = {
        {"attempt interrupted",
         [&](Store& s, Date now) {
             s.begin("pipeline/result", std::nullopt, DurableRetryTrigger::automatic, now);
             s.schedule("pipeline/result", DurableRetryDisposition::waitingRetry, now + 40s, longError, false);
         },
         State::queued, "Processing was interrupted; retrying safely."},
        {"response received",
         [](Store& s, Date now) {
             s.begin("pipeline/result", std::nullopt, DurableRetryTrigger::automatic, now);
             s.checkpointResponse("pipeline/result", R"({"cleaned":"Bonjour."})");
         },
         State::retrying, std::nullopt},
        // Nothing is retried automatically any more: the take is only played back.
        {"failed for good",
         [](Store& s, Date now) {
             s.begin("pipeline/result", std::nullopt, DurableRetryTrigger::automatic, now);
             s.schedule("pipeline/result", DurableRetryDisposition::permanentFailure, std::nullopt, "bad audio", true);
         },
         State::playbackOnly, "The recoverable audio prefix is available, but it cannot be processed automatically."},
    };
    for (const auto& c : cases) {
        CoordinatorRig rig;
        rig.signIn();
        recordAndStop(rig, recoveredTakeKey);
        const auto recorded = rig.coordinator->entry(recoveredTakeKey);
        // Identity, request and folder are copied out of the live entry because reopening the
        // take's outbox needs all three after the restart.
        const auto identity = recorded->identity;
        const auto request = *recorded->request;
        const auto directory = recorded->takeDirectory;
        rig.restart();
        {
            // The checkpoint is written between the two runs, as if the earlier run had got that
            // far. The inner scope ends this store before activation reads the same folder.
            Store store(directory, identity, request, {nullptr, &rig.clock});
            c.checkpoint(store, rig.clock.now());
        }
        activateAndScan(rig);
        const auto* item = historyRowOf(rig, recoveredTakeKey);
        ASSERT_NE(item, nullptr) << c.name;
        EXPECT_EQ(item->durabilityState, c.state) << c.name;
        EXPECT_EQ(item->durabilityLastError, c.error) << c.name;
    }
}

TEST(Recovery, TakesThatCannotBeProcessedAutomaticallyArePlaybackOnly) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& takeDirectory)> damage;
        bool outbox;
    };
    // The intact case is the control: it shows that the loss of the outbox in the other two comes
    // from the damage to the dictionary copy and not from the restart.
    const Case cases[] = {
        {"intact", [](const auto&) {}, true},
        {"dictionary copy missing",
         [](const auto& dir) { std::filesystem::remove(dir / DurableTakeRequestSnapshot::dictionaryRelativePath); },
         false},
        {"dictionary copy changed",
         [](const auto& dir) {
             // The stream is a temporary, so it is flushed and closed by the end of the statement,
             // before recovery reads the file. The new content is still well-formed JSON: a copy
             // that is present and parseable is not enough to bring the outbox back.
             std::ofstream(dir / DurableTakeRequestSnapshot::dictionaryRelativePath, std::ios::trunc) << "{}";
         },
         false},
    };
    for (const auto& c : cases) {
        CoordinatorRig rig;
        rig.signIn();
        recordAndStop(rig, recoveredTakeKey);
        rig.restart();
        c.damage(rig.coordinator->rootURL() / recoveredTakeKey);
        activateAndScan(rig);
        const auto entry = rig.coordinator->entry(recoveredTakeKey);
        // The entry must exist in every case. A dictionary that cannot be used costs the take its
        // automatic processing but not its audio, which stays playable from the row.
        ASSERT_NE(entry, nullptr) << c.name;
        EXPECT_EQ(entry->outbox != nullptr, c.outbox) << c.name;
        EXPECT_EQ(entry->outboxHandle != nullptr, c.outbox) << c.name;
        const auto* item = historyRowOf(rig, recoveredTakeKey);
        ASSERT_NE(item, nullptr) << c.name;
        if (c.outbox) {
            EXPECT_EQ(item->durabilityState, State::queued) << c.name;
        } else {
            EXPECT_EQ(item->durabilityState, State::playbackOnly) << c.name;
            EXPECT_EQ(item->durabilityLastError,
                      "The recoverable audio prefix is available, but it cannot be processed automatically.")
                << c.name;
            EXPECT_FALSE(entry->dictionaryData) << c.name;
        }
    }
}

// A take killed before any of its audio was durable: its manifest names only the journal's START. It
// gets no entry and no row, and its folder goes at the first launch instead of failing its replay at
// every launch.
TEST(Recovery, ATakeWithoutDurableAudioIsReapedOnceWithALogLine) {
    // Declared outside the scope of the live rig because the copied folder has to outlive it and
    // serve as the storage of the second rig.
    testsupport::TemporaryDirectory crashed;
    {
        CoordinatorRig live;
        live.signIn();
        // Zero blocks: the take is started but never receives audio, so whatever the journal holds
        // comes from starting it.
        const auto session = live.record(recoveredTakeKey, 0);
        ASSERT_NE(session, nullptr);
        // The first drain's manifest names the START.
        ASSERT_TRUE(live.runUntil([&] {
            const auto manifest = CaptureManifestSlots::readLatest(live.coordinator->rootURL() / recoveredTakeKey);
            return manifest && manifest->durableJournalOffset > 0;
        }));
        // The folder as a kill leaves it: copied while the writer still holds it.
        std::filesystem::create_directories(crashed.path() / live.coordinator->rootURL().filename());
        std::filesystem::copy(live.coordinator->rootURL() / recoveredTakeKey,
                              crashed.path() / live.coordinator->rootURL().filename() / recoveredTakeKey,
                              std::filesystem::copy_options::recursive);
        // Ends the live take properly once the copy exists. The copy keeps the state of the kill,
        // whatever happens to the original folder.
        live.coordinator->discard(session, "user_cancel");
    }
    CoordinatorRig rig(true, crashed.path());
    const auto folder = rig.coordinator->rootURL() / recoveredTakeKey;
    // Guards against an empty pass: had the copy missed the manifest, the missing entry and row
    // below would prove nothing about reaping.
    ASSERT_TRUE(std::filesystem::exists(folder / "manifest.0"));
    // The first launch finds the folder and removes it; the second finds nothing left. Together
    // with the single log line expected afterwards, this shows that the reap is not repeated.
    for (int launch = 0; launch < 2; ++launch) {
        activateAndScan(rig);
        EXPECT_EQ(rig.coordinator->entry(recoveredTakeKey), nullptr) << launch;
        EXPECT_TRUE(rig.store->history.value().empty()) << launch;
        EXPECT_FALSE(std::filesystem::exists(folder)) << launch;
        rig.restart();
    }
    EXPECT_EQ(rig.logged("recovery reaped a take without audio take=" + recoveredTakeKey + " removed=true"), 1u);
    for (const auto& line : rig.log->messages("capture-durability"))
        EXPECT_FALSE(line.starts_with("recovery replay failed")) << line;
}

TEST(Recovery, ADictionaryAtTheSizeLimitIsAccepted) {
    // A valid dictionary padded with trailing blanks to exactly 8,388,608 bytes.
    std::string dictionary = UserDictionary().encoded();
    // The limit is 8 × 1,024 × 1,024 bytes and is inclusive. Resizing only appends here, because
    // the encoded empty dictionary is far shorter than that.
    dictionary.resize(8'388'608, ' ');
    CoordinatorRig rig;
    rig.signIn();
    recordAndStop(rig, recoveredTakeKey, 5, 0.5f, dictionary);
    rig.restart();
    activateAndScan(rig);
    const auto entry = rig.coordinator->entry(recoveredTakeKey);
    ASSERT_NE(entry, nullptr);
    // The copy must come back byte for byte, padding included, rather than parsed and encoded
    // again, which would drop the blanks.
    EXPECT_EQ(entry->dictionaryData, dictionary);
    EXPECT_TRUE(entry->outbox);
}

TEST(Recovery, ACompletedRowStaysAsItIsAndAskedForItsClip) {
    CoordinatorRig rig;
    rig.signIn();
    recordAndStop(rig, recoveredTakeKey);
    HistoryItem done;
    // The row takes the take's own UUID as its identifier, and the clip request is later expected
    // to name that same identifier.
    done.id = *Uuid::parse(recoveredTakeKey);
    done.raw = "bonjour";
    done.cleaned = "Bonjour.";
    done.durabilityTakeID = recoveredTakeKey;
    done.durabilityState = State::completed;
    rig.store->insertHistoryRow(done);
    const auto before = rig.store->history.value();
    rig.restart();
    activateAndScan(rig);
    // Equality over the whole history means recovery neither touched a field of the finished row
    // nor added a queued one beside it.
    EXPECT_EQ(rig.store->history.value(), before);
    const auto entry = rig.coordinator->entry(recoveredTakeKey);
    ASSERT_NE(entry, nullptr);
    // The text is finished but the clip may not be stored yet, so recovery asks for it, using the
    // audio it has just rebuilt from the journal.
    ASSERT_TRUE(entry->clipRequest);
    EXPECT_EQ(entry->clipRequest->historyID, done.id);
    EXPECT_EQ(entry->clipRequest->wav, *entry->wav);
    EXPECT_FALSE(entry->historyFinalized); // no completion receipt in the statistics
}

TEST(Recovery, ATakeWhoseIdentifierIsNotAUuidGetsAnEntryButNoRow) {
    CoordinatorRig rig;
    rig.signIn();
    recordAndStop(rig, recoveredTakeKey);
    const auto session = *durableState(*rig.coordinator).accountSession;
    rig.restart();
    // The session is set by hand instead of through activation, which would recover and install
    // the take itself before its identifier could be changed.
    durableState(*rig.coordinator).accountSession = session;
    auto materials = MacDurableTakeCoordinator::recover(rig.coordinator->rootURL(), session, {nullptr, &rig.clock});
    ASSERT_EQ(materials.size(), 1u);
    // Only the manifest in memory is altered; the folder on disk keeps its UUID name. The entry is
    // therefore filed under the manifest's identifier, as the lookup below confirms.
    materials[0].capture.manifest.identity.takeID = "take-without-uuid";
    rig.coordinator->installRecovered(std::move(materials));
    EXPECT_NE(rig.coordinator->entry("take-without-uuid"), nullptr);
    EXPECT_TRUE(rig.store->history.value().empty());
}

TEST(Recovery, AnAccountWithoutAnOwnerOrNotValidRecoversNothing) {
    CoordinatorRig rig;
    rig.signIn();
    recordAndStop(rig, recoveredTakeKey);
    const auto session = *durableState(*rig.coordinator).accountSession;
    rig.restart(); // the running take is fenced off from recovery
    // The control call: with the unaltered session the same folder yields one take, so the empty
    // results below are due to the session alone.
    EXPECT_EQ(MacDurableTakeCoordinator::recover(rig.coordinator->rootURL(), session, {nullptr, &rig.clock}).size(), 1u);
    auto invalid = session;
    invalid.valid = false;
    auto ownerless = session;
    ownerless.ownerID.reset();
    EXPECT_TRUE(MacDurableTakeCoordinator::recover(rig.coordinator->rootURL(), invalid, {nullptr, &rig.clock}).empty());
    EXPECT_TRUE(MacDurableTakeCoordinator::recover(rig.coordinator->rootURL(), ownerless, {nullptr, &rig.clock}).empty());
    EXPECT_TRUE(MacDurableTakeCoordinator::recoveryCompleteTakeIDs(rig.coordinator->rootURL(), "").empty());
}

TEST(Recovery, RecoveryCompleteTakesAreFinalizedAndReapedUnlessAServerDeleteIsPending) {
    CoordinatorRig rig;
    rig.signIn();
    recordAndStop(rig, recoveredTakeKey);
    recordAndStop(rig, secondTakeKey);
    const auto root = rig.coordinator->rootURL();
    for (const auto& key : {recoveredTakeKey, secondTakeKey}) {
        const auto entry = rig.coordinator->entry(key);
        // Each outbox is marked finalized straight on disk, without the coordinator, so that after
        // the restart recovery has to learn from the records that these takes are done.
        DurableTakeOutboxFileStore(entry->takeDirectory, entry->identity, *entry->request, {nullptr, &rig.clock})
            .commit([](DurableTakeOutboxManifest& manifest) { manifest.finalized = true; });
    }
    CaptureRecoveryStore::persistServerDeleteIntent(root, "owner-1", secondTakeKey);
    // The scan still reports both takes: a pending server delete does not make a take less
    // complete, it only holds back the removal of its folder. The next line shows that the scan is
    // limited to one owner.
    EXPECT_EQ(MacDurableTakeCoordinator::recoveryCompleteTakeIDs(root, "owner-1").size(), 2u);
    EXPECT_TRUE(MacDurableTakeCoordinator::recoveryCompleteTakeIDs(root, "owner-2").empty());

    rig.restart();
    activateAndScan(rig);
    // The reap runs in the background, so the folders may be checked only after its running flag
    // has dropped.
    ASSERT_TRUE(rig.runUntil([&] { return !durableState(*rig.coordinator).completedDirectoryReapRunning; }));
    EXPECT_FALSE(std::filesystem::exists(root / recoveredTakeKey));
    EXPECT_TRUE(std::filesystem::exists(root / secondTakeKey)); // awaits its server-side delete
    // Holding a take back for its server delete is not a failure, so it must not arm a retry.
    EXPECT_FALSE(durableState(*rig.coordinator).completedDirectoryReapRetryArmed);

    // A quarantine that fails arms the next pass.
    CaptureRecoveryStore::acknowledgeServerDelete(root, "owner-1", secondTakeKey);
    // The quarantine moves the folder by a rename, so failing the first rename stops the reap
    // before anything is deleted and the take is still in its place afterwards.
    rig.fs->failAt(1, EIO, FaultInjectingDurableFs::Call::rename);
    durableState(*rig.coordinator).reapRecoveryCompleteDirectories();
    ASSERT_TRUE(rig.runUntil([&] { return !durableState(*rig.coordinator).completedDirectoryReapRunning; }));
    EXPECT_TRUE(durableState(*rig.coordinator).completedDirectoryReapRetryArmed);
    EXPECT_TRUE(std::filesystem::exists(root / secondTakeKey));
    rig.fs->clearFault();
    // A pass that succeeds must also disarm the retry, or a later pass would be started for a
    // folder that is gone.
    durableState(*rig.coordinator).reapRecoveryCompleteDirectories();
    ASSERT_TRUE(rig.runUntil([&] { return !durableState(*rig.coordinator).completedDirectoryReapRunning; }));
    EXPECT_FALSE(durableState(*rig.coordinator).completedDirectoryReapRetryArmed);
    EXPECT_FALSE(std::filesystem::exists(root / secondTakeKey));
}

// --- A process killed at every durable write of a take -------------------------------------------

// The take of the crash test: records two seconds as they pass (the journal is forced each second),
// stops, and reports when its journal is recorded locally by writing "recorded" to the progress file.
constexpr int crashTakeBlocks = 100;

// Shared by the counting run and the child process, so that both make the same durable writes in
// the same order and write number n means the same point in each.
void crashScenario(CoordinatorRig& rig, const std::filesystem::path& progress) {
    const auto session = rig.record(recoveredTakeKey, 0);
    if (!session) return;
    // The fixed seed makes the noise reproducible: the parent generates the same blocks again to
    // check the recovered audio against them.
    std::mt19937 random(11);
    for (int i = 0; i < crashTakeBlocks; ++i) {
        // Timestamps are in nanoseconds and 20 ms apart, in step with the clock moved on below.
        // Block 0 is at 1.00 s and block 99 at 2.98 s.
        session->record(CaptureAudioEvent{testing::noiseBlock(random), 1'000'000'000ull + 20'000'000ull * i},
                        rig.coordinator->captureReports());
        rig.clock.advance(20ms);
        if (i % 10 == 9) (void)session->writer->hasCommittedManifest(); // lets the writer keep up
    }
    rig.coordinator->stopped(session, "foreground-wav");
    if (rig.runUntil([&] { return rig.recordedLocal(recoveredTakeKey); })) {
        // As in `recordAndStop`: recovery projects the row from the journal's audio.
        rig.store->discardPendingDurabilityProjection(recoveredTakeKey);
        if (!progress.empty()) std::ofstream(progress) << "recorded";
    }
    (void)session->writer->hasCommittedManifest(); // lets the writer's queue settle
}

TEST(RecoveryCrashChild, RecordsUntilKilled) {
    testsupport::ForkServer::servedRun();
    const char* at = std::getenv("SCRIVET_RECOVERY_CRASH_AT");
    const char* base = std::getenv("SCRIVET_RECOVERY_CRASH_BASE");
    // In an ordinary run of the whole suite the two variables are not set, and the child's test
    // must not record or kill anything.
    if (!at || !base) GTEST_SKIP() << "run by RecoveryCrash";
    CoordinatorRig rig(true, std::filesystem::path(base));
    rig.signIn();
    // Armed after the sign-in, just where the parent starts its own count, so that n numbers the
    // durable writes of the take and not those of opening the storage.
    rig.fs->failAt(std::strtoull(at, nullptr, 10), EIO);
    // SIGKILL cannot be caught: no destructor runs and no user-space buffer is flushed. Data
    // already handed to the kernel survives, so this models the death of the process, not a loss
    // of power.
    rig.fs->setFaultHook([] { ::raise(SIGKILL); });
    crashScenario(rig, std::filesystem::path(base) / "progress");
}

TEST(RecoveryCrash, AKillAtEveryDurableWriteLeavesNothingOrARecoverableTake) {
    std::uint64_t total = 0;
    {
        CoordinatorRig reference;
        reference.signIn();
        // Only the difference counts, because signing in may already have made durable writes of
        // its own.
        const auto before = reference.fs->durableCalls();
        crashScenario(reference, {});
        total = reference.fs->durableCalls() - before;
    }
    ASSERT_GT(total, 5u);
    // The whole take as the child records it: every recovered take is a prefix of it, sample for sample.
    std::vector<float> allSamples;
    std::mt19937 random(11);
    for (int i = 0; i < crashTakeBlocks; ++i) {
        const auto block = testing::noiseBlock(random);
        allSamples.insert(allSamples.end(), block.begin(), block.end());
    }
    // Encoded with a gain of 1, so the comparison also relies on noise loud enough that recovery
    // does not lift it.
    const std::string wholeWav = WAVEncoder::encode(allSamples, 16000, 1.0f);
    testsupport::TemporaryDirectory scratch;
    std::uint64_t queued = 0;
    std::uint64_t playbackOnly = 0;
    testsupport::ForkServer children("RecoveryCrashChild.RecordsUntilKilled");
    // One run more than there are writes: with n = total + 1 the fault should lie beyond the last
    // write, which lets the child finish normally and covers the undisturbed take.
    for (std::uint64_t n = 1; n <= total + 1; ++n) {
        // Each run gets its own folder, so nothing left by one kill can be recovered in the next
        // round.
        const auto base = scratch.path() / std::to_string(n);
        std::filesystem::create_directories(base);
        const int status = children.run({"SCRIVET_RECOVERY_CRASH_AT=" + std::to_string(n),
                                         "SCRIVET_RECOVERY_CRASH_BASE=" + base.string()});
        ASSERT_NE(status, -1) << n;
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        const std::string context = "killed at durable write " + std::to_string(n);
        // Only the intended kill or a clean exit is accepted. A crash by another signal, or a
        // failed assertion in the child, is reported with the write it happened at.
        EXPECT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << context;
        // The progress file is written after the journal is recorded, so a kill in between leaves
        // a complete take without it. Its presence therefore proves that the take was recorded,
        // but its absence proves nothing.
        const bool recorded = std::filesystem::exists(base / "progress");

        CoordinatorRig rig(true, base);
        activateAndScan(rig);
        const auto entry = rig.coordinator->entry(recoveredTakeKey);
        const auto& rows = rig.store->history.value();
        // Having no entry is a valid outcome of an early kill, but only if the child had not yet
        // reported the take as recorded, and then no row may be left either.
        if (!entry) {
            EXPECT_FALSE(recorded) << context;
            EXPECT_TRUE(rows.empty()) << context;
            continue;
        }
        ASSERT_EQ(rows.size(), 1u) << context;
        const auto& item = rows.front();
        // Processable exactly when the outbox came back; never more audio than was recorded.
        EXPECT_EQ(item.durabilityState, entry->outbox ? State::queued : State::playbackOnly) << context;
        EXPECT_TRUE(rig.store->audio().exists(item.wavRelPath)) << context;
        EXPECT_LE(item.duration.value_or(0), crashTakeBlocks * 0.02) << context;
        ASSERT_TRUE(entry->wav && entry->wav->size() >= 44 && entry->wav->size() <= wholeWav.size()) << context;
        // The header is skipped because it holds the length, which differs for a shorter take.
        // From byte 44 on, the recovered samples must match the start of the whole recording
        // exactly.
        EXPECT_TRUE(entry->wav->compare(44, std::string::npos, wholeWav, 44, entry->wav->size() - 44) == 0) << context;
        // Once recorded, or when the child ended by itself, a mere prefix is no longer enough: the
        // full 100 × 0.02 = 2.0 s must be back and ready for processing.
        if (recorded || !killed) {
            EXPECT_EQ(item.durabilityState, State::queued) << context;
            EXPECT_DOUBLE_EQ(item.duration.value_or(0), crashTakeBlocks * 0.02) << context;
        }
        queued += item.durabilityState == State::queued ? 1 : 0;
        playbackOnly += item.durabilityState == State::playbackOnly ? 1 : 0;
    }
    // Keeps the loop from passing on takes that were all lost. The number of playback-only takes
    // is recorded but not asserted.
    EXPECT_GT(queued, 0u);
    ::testing::Test::RecordProperty("durableWrites", std::to_string(total));
    ::testing::Test::RecordProperty("queued", std::to_string(queued));
    ::testing::Test::RecordProperty("playbackOnly", std::to_string(playbackOnly));
}

} // namespace
} // namespace scrivet
