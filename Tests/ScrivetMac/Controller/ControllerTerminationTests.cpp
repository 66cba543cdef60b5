// Quit while a take records, the sign-out fence (with a take that keeps recording through it), the
// refresh of an aged storage admission and the daily realtime checkpoint sweep.

#include "ControllerFixture.hpp"

#include <future>

namespace scrivet::test {
namespace {

using State = DictationController::State;

// Covers what happens to takes and background work when the app quits, the user signs out or an
// account's pipeline is dropped, and how storage upkeep is scheduled. The tests feed audio on the
// capture side, let it post to the main queue, and then compare the fakes' records before and
// after the call. Because the fakes live through a whole test, loops over several cases either
// clear those records or compare against a count taken first. The helper here makes takes of many
// minutes practical, which the watchdog limits need.
class ControllerTerminationTest : public ControllerFixture {
protected:
    // `seconds` of a steady level in one-second buffers.
    void feedSeconds(int seconds, float value) {
        // One second is 16,000 samples, so the timestamp moves by 1.0 with each buffer. It is kept
        // in the fixture and runs on across calls, so consecutive feeds form one unbroken stream.
        for (int i = 0; i < seconds; ++i) {
            hardware->deliver("mic", std::vector<float>(16000, value), pts);
            pts += 1.0;
        }
        // The capture side goes first because it posts to the main queue. In the other order, a
        // stop posted by the last buffer would still be waiting when the helper returns.
        capture->settle();
        mainQueue.runUntilIdle();
    }
};

// Quit differs from stop: the 0.4 s floor does not apply, so even an empty take is sealed, and no
// pipeline starts, since the app is about to go. The user sees and hears nothing of it.
TEST_F(ControllerTerminationTest, QuitSealsARecordingTakeWholeWhateverItsLengthAndShowsNothing) {
    struct Case {
        const char* name;
        bool durable;
        int buffers; // 20 ms each; under 20 is below the 0.4 s a stop keeps
    };
    const std::vector<Case> cases{
        {"durable, nothing captured", true, 0},
        {"durable, 0.1 s", true, 5},
        {"durable, 2 s", true, 100},
        {"ephemeral, 2 s", false, 100},
    };
    for (const auto& c : cases) {
        // Every case uses a controller with durability, and only the store's own mode changes. An
        // ephemeral take therefore takes the same path but must leave no sealed WAV.
        durability->ephemeral = !c.durable;
        makeController(true);
        // The store is shared by all cases and keeps counting, so the results are compared with
        // these starting values.
        const std::size_t stopsBefore = durability->stoppedWavBytes.size();
        const int discardsBefore = durability->count("discard:");
        startTake();
        feed(c.buffers);
        const State before = controller->state.value();
        // Starting and feeding the take may already have played the ready sound. Clearing it
        // leaves only what the quit itself would play.
        sounds->clear();
        controller->prepareForTermination();
        settle();

        EXPECT_FALSE(controller->isRecording.value()) << c.name;
        EXPECT_EQ(controller->state.value(), before) << c.name;
        EXPECT_TRUE(sounds->played().empty()) << c.name;
        EXPECT_EQ(pipeline->runCount(), 0u) << c.name;
        EXPECT_FALSE(controller->takeExecution().has_value()) << c.name;
        EXPECT_EQ(controller->durableCaptureHolder().session(), nullptr) << c.name;
        EXPECT_EQ(controller->activeLatencyClock(), nullptr) << c.name;
        EXPECT_EQ(durability->count("discard:"), discardsBefore) << c.name;
        if (c.durable) {
            ASSERT_EQ(durability->stoppedWavBytes.size(), stopsBefore + 1) << c.name;
            // Every captured sample, as 16-bit canonical WAV after its 44-byte header.
            EXPECT_EQ(durability->stoppedWavBytes.back(), 44u + 640u * static_cast<std::size_t>(c.buffers)) << c.name;
        } else {
            EXPECT_EQ(durability->stoppedWavBytes.size(), stopsBefore) << c.name;
        }
        // Later audio goes nowhere, and a second quit does nothing.
        feed(5);
        controller->prepareForTermination();
        // Still one sealed file, or none for an ephemeral take: the second quit finds no recording
        // and does not seal the take again.
        EXPECT_EQ(durability->stoppedWavBytes.size(), stopsBefore + (c.durable ? 1u : 0u)) << c.name;
    }
}

TEST_F(ControllerTerminationTest, QuitWithoutATakeChangesNothingAndLeavesARunningPipelineAlone) {
    makeController(true);
    const auto generation = controller->generation();
    controller->prepareForTermination();
    EXPECT_TRUE(durability->calls.empty());
    EXPECT_EQ(controller->generation(), generation);

    record(50);
    // Waits for the run and for the store's "stopped" call. Without the second condition that call
    // could arrive after the count below is taken and look as if the quit had caused it.
    ASSERT_TRUE(runUntil([&] { return pipeline->runCount() == 1 && durability->count("stopped") == 1; }));
    ASSERT_TRUE(controller->hasRunTask());
    const auto callsBefore = durability->calls.size();
    controller->prepareForTermination();
    EXPECT_TRUE(controller->hasRunTask());
    EXPECT_EQ(durability->calls.size(), callsBefore);
    // The run outlives the quit call and still delivers its text, which shows that its generation
    // was not retired.
    finishRun({PipelineEvent::completed(result("Still delivered."))});
    ASSERT_EQ(finishing->insertions.size(), 1u);
    EXPECT_EQ(finishing->insertions[0].cleaned, "Still delivered.");
}

TEST_F(ControllerTerminationTest, FenceEndsTheAccountsWorkAndARunThatResumesChangesNothing) {
    makeController(true);
    record(50);
    ASSERT_TRUE(controller->hasRunTask());
    // Keeps hold of the run so that the test can let it answer after the fence, as a request that
    // can no longer be called back would.
    const auto run = nextRun();
    ASSERT_TRUE(run);
    controller->setCorrectionLearningAccount(userID, Uuid::random());
    const auto generation = controller->generation();

    controller->fenceAndPurgeDurability();
    // The step in the generation marks the old account's run as stale, so its late answer is
    // dropped below even though it completes normally.
    EXPECT_EQ(controller->generation(), generation + 1);
    EXPECT_FALSE(controller->hasRunTask());
    // The learning identity must go together with the work. If it stayed, later corrections could
    // be credited to the account that has signed out.
    EXPECT_FALSE(controller->learning().correctionLearningOwnerID().has_value());
    EXPECT_FALSE(controller->learning().correctionLearningGenerationID().has_value());
    EXPECT_FALSE(controller->activeForegroundDurableTakeID().has_value());
    EXPECT_FALSE(controller->durableFailureFallback().has_value());
    EXPECT_EQ(durability->count("purge"), 1);

    // The old account's run answers after all: nothing reaches the user or the history.
    run->continuation.yield(PipelineEvent::completed(result("Old account's text.")));
    run->continuation.finish();
    // Lets the late answer travel all the way through before the three checks, which would
    // otherwise pass simply because it had not arrived.
    settle();
    EXPECT_TRUE(finishing->insertions.empty());
    EXPECT_TRUE(history->commits.empty());
    EXPECT_EQ(durability->count("result"), 0);
}

// A take still recording at sign-out keeps its listen watchdog: its silence and length limits end it
// as they would have without the fence.
TEST_F(ControllerTerminationTest, TakeRecordingThroughTheFenceStillStopsOnSilenceAndAtTwentyMinutes) {
    struct Case {
        const char* name;
        float level;
        int seconds;
        const char* trigger;
    };
    // Each take begins with one second of sound. The silence case then adds 121 s of zeros, past
    // the 120 s limit. The length case adds 1,201 s, for 1,202 s in all against 1,200, at a level
    // that keeps the silence limit from ending the take first.
    const std::vector<Case> cases{
        {"silence", 0.0f, 121, "stop trigger=watchdog-idle-120s"},
        {"length", 0.2f, 1201, "stop trigger=watchdog-session-20m"},
    };
    makeController();
    for (const auto& c : cases) {
        startTake();
        feedSeconds(1, 0.2f);
        // The fence comes after the sound and before the limit, so the watchdog has to carry on
        // through it for the expected trigger to appear.
        controller->fenceAndPurgeDurability();
        ASSERT_TRUE(controller->isRecording.value()) << c.name;
        feedSeconds(c.seconds, c.level);
        EXPECT_TRUE(traced(c.trigger)) << c.name;
        EXPECT_FALSE(controller->isRecording.value()) << c.name;
        // Ends the take in either outcome, because the next case starts on the same controller and
        // a start during a recording would be ignored.
        if (!controller->isRecording.value()) finishRun({PipelineEvent::noSpeech()});
        else controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
    }
}

// The silence stop computed on the capture thread just before the fence reaches the main thread just
// after it: it still stops the take.
TEST_F(ControllerTerminationTest, WatchdogStopOnItsWayDuringTheFenceStillStopsTheTake) {
    makeController();
    startTake();
    feedSeconds(1, 0.2f);
    // One second short of the limit, so the take must still be recording afterwards.
    feedSeconds(119, 0.0f);
    ASSERT_TRUE(controller->isRecording.value());
    // Delivered by hand because feedSeconds would also drain the main queue. This 2 s buffer
    // brings the silence to 121 s, past the limit, and the stop it causes stays queued until after
    // the fence.
    hardware->deliver("mic", std::vector<float>(32000, 0.0f), pts);
    pts += 2.0;
    capture->settle(); // the stop is posted, not yet handled
    controller->fenceAndPurgeDurability();
    // The queued stop runs only now, when the generation has already moved on. It must be matched
    // to the take that is still recording, not rejected because of the changed number.
    mainQueue.runUntilIdle();
    EXPECT_TRUE(traced("stop trigger=watchdog-idle-120s"));
    EXPECT_FALSE(controller->isRecording.value());
    if (controller->isRecording.value()) controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
    else finishRun({PipelineEvent::noSpeech()});
}

// The generation has to advance even with nothing stored, since runs in progress are retired
// through it. There is no store for this controller, so no purge is asked for.
TEST_F(ControllerTerminationTest, FenceWithoutDurabilityOnlyAdvancesTheGeneration) {
    makeController(false);
    const auto generation = controller->generation();
    controller->fenceAndPurgeDurability();
    EXPECT_EQ(controller->generation(), generation + 1);
    EXPECT_TRUE(durability->calls.empty());
}

TEST_F(ControllerTerminationTest, PipelineResetMakesTheNextTakeBuildItsPipelineAndDropsThePendingLearning) {
    makeController();
    controller->ensurePipeline();
    controller->ensurePipeline();
    EXPECT_EQ(pipelineTokens.size(), 1u);
    PendingReinforcement pending;
    pending.insertedText = "Meet Zoë at Åsgatan 3";
    pending.insertedAt = clock->now();
    controller->learning().setPendingReinforcement(pending);
    // The 30 s timer is set so that the reset has a live fallback to drop. The 31 s advance
    // further down passes the moment when it would have fired.
    controller->learning().scheduleReinforceFallback(30);

    controller->resetPipeline();
    EXPECT_FALSE(controller->learning().pendingReinforcement().has_value());
    // The next account's take builds a pipeline of its own instead of the cached one.
    controller->ensurePipeline();
    EXPECT_EQ(pipelineTokens.size(), 2u);
    advance(31s); // the dropped fallback fires nothing
    EXPECT_FALSE(controller->learning().pendingReinforcement().has_value());
}

// Only an age strictly above 1,500 s counts as aged: exactly 1,500 s asks for nothing, and one
// millisecond more does. An assessment dated in the future has a negative age and is left alone as
// well.
TEST_F(ControllerTerminationTest, StorageAdmissionIsRefreshedWhenMissingOrOlderThan1500Seconds) {
    struct Case {
        const char* name;
        bool durable;
        bool enabled;
        std::optional<std::chrono::milliseconds> age; // none: no admission held
        const char* expected;                         // the refresh asked for, none when nothing is
    };
    const std::vector<Case> cases{
        {"none held", true, true, std::nullopt, "admissionRefresh:missing"},
        {"fresh", true, true, 10s, nullptr},
        {"exactly 1500 s", true, true, 1500s, nullptr},
        {"1500.001 s", true, true, 1'500'001ms, "admissionRefresh:aged"},
        {"a day", true, true, 24h, "admissionRefresh:aged"},
        {"from the future", true, true, -60s, nullptr},
        {"durability disabled", true, false, std::nullopt, nullptr},
        {"no durability", false, true, std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        // The store is shared between cases, so its record of calls and its admission are reset
        // before a new controller is built.
        durability->calls.clear();
        durability->enabled = c.enabled;
        durability->admissionAssessedAt.reset();
        // A negative age puts the assessment after the present time: -60 s gives a date one minute
        // ahead.
        if (c.age) durability->admissionAssessedAt = clock->now() - *c.age;
        makeController(c.durable);
        controller->prewarmStorageAdmissionIfAging();
        std::vector<std::string> expected;
        // At most one refresh is expected, and the whole list is compared, so a doubled request
        // would fail too.
        if (c.expected) expected.push_back(c.expected);
        EXPECT_EQ(durability->calls, expected) << c.name;
    }
}

// The sweeps the controller started: the root and time each ran with; each answers `outcome`, the
// first waits for `releaseFirst` when it is set.
class ControllerOrphanSweepTest : public ControllerTerminationTest {
protected:
    // The replacement has to be in place before makeController, which hands the adjusted
    // dependencies to the controller. Tests may still change outcome afterwards, because the
    // lambda reads it when a sweep runs.
    void make() {
        adjustDependencies = [this](DictationController::Dependencies& deps) {
            // Sweeps can overlap and run beside the test's thread, so the record and the choice of
            // answer are made under the mutex. The call is recorded first, which makes a size of 1
            // mean "this is the first sweep".
            deps.sweepSonioxCheckpointOrphans = [this](const std::filesystem::path& root, Date now) {
                std::shared_future<void> gate;
                MacSonioxOrphanSweepOutcome answer;
                {
                    std::lock_guard guard(mutex);
                    sweeps.push_back({root, now});
                    answer = sweeps.size() == 1 && firstOutcome ? *firstOutcome : outcome;
                    if (sweeps.size() == 1) gate = releaseFirst;
                }
                // The wait is outside the lock on purpose. If the first sweep slept while holding
                // the mutex, the second sweep and sweepCount would block, and a test that releases
                // the first only after seeing the second would hang.
                if (gate.valid()) gate.wait();
                return answer;
            };
        };
        makeController(true);
    }
    // Takes the lock because tests poll this while a sweep may be adding its entry.
    std::size_t sweepCount() {
        std::lock_guard guard(mutex);
        return sweeps.size();
    }
    std::vector<std::string> sweepLines() const { return logSink->messages("soniox"); }

    struct Sweep {
        std::filesystem::path root;
        Date now;
    };
    std::mutex mutex;
    std::vector<Sweep> sweeps;
    // The default answer has only kept folders, which makes no log line, so tests that do not care
    // about the report get a silent sweep.
    MacSonioxOrphanSweepOutcome outcome{.kept = 3};
    std::optional<MacSonioxOrphanSweepOutcome> firstOutcome;
    std::shared_future<void> releaseFirst;
};

TEST_F(ControllerOrphanSweepTest, SweepsAtMostOnceADayAgainstTheDurableRootAtTheTimeItRuns) {
    make();
    // The time passed in decides whether a sweep is due. Placing it an hour behind the clock makes
    // it differ from the time the sweep receives, so the check on the recorded time can tell the
    // two apart.
    const Date t0 = clock->now() - 1h; // the sweep itself reads the clock
    struct Step {
        std::chrono::seconds after;
        std::size_t sweepsSoFar;
    };
    // Offsets count from t0, not from the step before. A sweep is due at a full 86,400 s after the
    // last one: 86,399 s gives none and 86,400 s gives the second. From there 172,799 s is again
    // one second short, and 172,800 s gives the third.
    const std::vector<Step> steps{{0s, 1}, {0s, 1}, {3600s, 1}, {86'399s, 1}, {86'400s, 2}, {86'400s, 2},
                                  {172'799s, 2}, {172'800s, 3}};
    for (const auto& step : steps) {
        controller->sweepSonioxCheckpointOrphansIfDue(t0 + step.after);
        settle();
        EXPECT_EQ(sweepCount(), step.sweepsSoFar) << step.after.count();
    }
    ASSERT_EQ(sweeps.size(), 3u);
    EXPECT_EQ(sweeps[0].root, durability->root);
    EXPECT_EQ(sweeps[0].now, clock->now());
    // The date kept is the time passed in by the caller, not the clock's time that the sweep
    // itself received.
    EXPECT_EQ(controller->sonioxOrphanSweepLastAt(), t0 + 172'800s);
    EXPECT_TRUE(sweepLines().empty()); // only kept folders: nothing to report
}

TEST_F(ControllerOrphanSweepTest, ReportsOnlySweepsThatDidSomethingAndRetriesAFailedListing) {
    struct Case {
        const char* name;
        MacSonioxOrphanSweepOutcome outcome;
        const char* line; // none: no record
        bool dueAgainAtOnce;
    };
    // A log line needs something other than kept folders. Only a failed listing makes the sweep
    // due again at once; a folder that could not be handled is reported, and waits for the next
    // day like the rest.
    const std::vector<Case> cases{
        {"kept only", {.kept = 4}, nullptr, false},
        {"nothing at all", {}, nullptr, false},
        {"deleted", {.deleted = 2, .kept = 1},
         "checkpoint orphan sweep deleted=2 kept=1 unknown=0 failed=0 enum_failed=false", false},
        {"unknown", {.unknown = 1}, "checkpoint orphan sweep deleted=0 kept=0 unknown=1 failed=0 enum_failed=false",
         false},
        {"failed", {.kept = 7, .failed = 1},
         "checkpoint orphan sweep deleted=0 kept=7 unknown=0 failed=1 enum_failed=false", false},
        {"listing failed", {.enumerationFailed = true},
         "checkpoint orphan sweep deleted=0 kept=0 unknown=0 failed=0 enum_failed=true", true},
    };
    for (const auto& c : cases) {
        outcome = c.outcome;
        // Also restarts the fixture's own count, so that the sweep in this case is again the first
        // one. The new controller made below has no last date, so its sweep is due.
        sweeps.clear();
        logSink->clear();
        make();
        const Date now = clock->now();
        controller->sweepSonioxCheckpointOrphansIfDue(now);
        settle();
        std::vector<std::string> expected;
        if (c.line) expected.push_back(c.line);
        EXPECT_EQ(sweepLines(), expected) << c.name;
        // After a failed listing no date remains, as if no sweep had run. That is what lets the
        // next call try again.
        EXPECT_EQ(controller->sonioxOrphanSweepLastAt().has_value(), !c.dueAgainAtOnce) << c.name;
        // Asked again with the very same time. A remembered date allows no second sweep, so a
        // count of 2 can come only from the dropped date.
        controller->sweepSonioxCheckpointOrphansIfDue(now);
        settle();
        EXPECT_EQ(sweepCount(), c.dueAgainAtOnce ? 2u : 1u) << c.name;
    }
}

TEST_F(ControllerOrphanSweepTest, AnOlderSweepsFailedListingLeavesTheNewerSweepsDate) {
    std::promise<void> release;
    // The shared form lets the sweep copy the future under the lock and wait on its copy after
    // unlocking.
    releaseFirst = release.get_future().share();
    firstOutcome = MacSonioxOrphanSweepOutcome{.enumerationFailed = true};
    make();
    const Date t0 = clock->now();
    controller->sweepSonioxCheckpointOrphansIfDue(t0);
    // The first sweep must be recorded before the second is asked for, since the gate and the
    // failing answer go to whichever arrives first.
    ASSERT_TRUE(runUntil([&] { return sweepCount() == 1; }));
    // A full day later a sweep is due even though the first has not returned. It takes the
    // ordinary answer and finishes, while the first is still held at the gate.
    controller->sweepSonioxCheckpointOrphansIfDue(t0 + 86'400s);
    ASSERT_TRUE(runUntil([&] { return sweepCount() == 2; }));
    release.set_value();
    settle();
    // The first sweep fails last. It may take back only the date it set itself, t0; by now the
    // date belongs to the second sweep, so it must stay.
    EXPECT_EQ(controller->sonioxOrphanSweepLastAt(), t0 + 86'400s);
    // One second after the newer sweep nothing is due. Had the late failure cleared the date, a
    // third sweep would start here.
    controller->sweepSonioxCheckpointOrphansIfDue(t0 + 86'401s);
    settle();
    EXPECT_EQ(sweepCount(), 2u);
}

// Sets the replacement itself because make builds a controller with durability. Without a durable
// root there is nothing to sweep, and no date is noted either.
TEST_F(ControllerOrphanSweepTest, NoSweepWithoutDurability) {
    adjustDependencies = [this](DictationController::Dependencies& deps) {
        deps.sweepSonioxCheckpointOrphans = [this](const std::filesystem::path& root, Date now) {
            std::lock_guard guard(mutex);
            sweeps.push_back({root, now});
            return MacSonioxOrphanSweepOutcome{};
        };
    };
    makeController(false);
    controller->sweepSonioxCheckpointOrphansIfDue(clock->now());
    settle();
    EXPECT_EQ(sweepCount(), 0u);
    EXPECT_FALSE(controller->sonioxOrphanSweepLastAt().has_value());
}

} // namespace
} // namespace scrivet::test
