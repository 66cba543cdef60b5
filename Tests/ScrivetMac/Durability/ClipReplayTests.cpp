// The replay watermark of the clip receipt clean-up (an unchanged work set at most once a day, a
// changed one at once, owners in any case sharing one mark) and the coordinator's one replay wake.

#include "ScrivetMac/Durability/ClipReplayWatermark.hpp"
#include "ScrivetMac/Durability/MacClipStorageReceiptStore.hpp"

#include "CoordinatorBackend.hpp"
#include "ScrivetMac/Durability/CoordinatorRig.hpp"

#include "ScrivetCore/Store/ClipStorage.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using WorkList = std::vector<ClipReplayWatermark::WorkItem>;

// A whole second, so the microsecond offsets in the receipts alone decide how their deadlines
// round.
const Date replayEpoch = Date{} + std::chrono::seconds(1'800'000'000);

// Every receipt gets the same owner: a work item holds clip, path and deadline only, and the owner
// is passed to the watermark beside the set.
MacClipStorageReceipt replayReceipt(std::string clip, std::string path, Date until) {
    return {"owner-é", std::move(clip), std::move(path), until};
}

// Listed out of order on purpose: take-b comes before take-a, and path 2 of take-a before path 1.
// Three deadlines lie exactly half a millisecond between two values.
const std::vector<MacClipStorageReceipt> replayReceipts = {
    replayReceipt("take-b", "clips/owner-é/take-b/1.m4a", replayEpoch + 5s),
    replayReceipt("take-a", "clips/owner-é/take-a/2.m4a", replayEpoch + 1500us),
    replayReceipt("take-a", "clips/owner-é/take-a/1.m4a", replayEpoch - 2500us),
    replayReceipt("take-c", "clips/owner-é/take-c.m4a", Date{} - 2500us),
};

TEST(ClipReplayWatermark, WorkIsSortedByClipPathAndDeadlineInRoundedMilliseconds) {
    // The third receipt lies at base - 2.5 ms, a positive number, so away from zero means up, to
    // base - 2. The last lies at -2.5 ms itself and goes down to -3.
    const auto work = ClipReplayWatermark::work(replayReceipts);
    const std::int64_t base = 1'800'000'000'000;
    // Halves round away from zero, before 1970 too.
    EXPECT_EQ(work, (WorkList{{"take-a", "clips/owner-é/take-a/1.m4a", base - 2},
                              {"take-a", "clips/owner-é/take-a/2.m4a", base + 2},
                              {"take-b", "clips/owner-é/take-b/1.m4a", base + 5000},
                              {"take-c", "clips/owner-é/take-c.m4a", -3}}));
    // The order in which receipts are listed must not count, or the same set read in another order
    // would look changed and be replayed early.
    auto reversed = replayReceipts;
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(ClipReplayWatermark::work(reversed), work);
}

TEST(ClipReplayWatermark, UnchangedWorkWaitsADayAndChangedWorkReplaysAtOnce) {
    const auto work = ClipReplayWatermark::work(replayReceipts);
    auto fewer = replayReceipts;
    // Drops take-c, leaving a set that is a strict part of the recorded one.
    fewer.pop_back();
    auto moved = replayReceipts;
    // Moves take-b from base + 5000 to base + 5001, a change of one unit after rounding to
    // milliseconds.
    moved[0].retainUntil += 1ms;
    struct Case {
        const char* name;
        std::string owner;
        WorkList work;
        double after;
        bool replays;
    };
    const std::vector<Case> cases = {
        {"same set a second short of a day", "owner-é", work, 86'399, false},
        {"same set a day later", "owner-é", work, 86'400, true},
        {"same set, owner in another case", "OWNER-É", work, 86'399, false},
        {"one receipt fewer", "owner-é", ClipReplayWatermark::work(fewer), 1, true},
        {"one deadline moved by a millisecond", "owner-é", ClipReplayWatermark::work(moved), 1, true},
        {"another owner has no mark", "owner-2", work, 0, true},
    };
    for (const auto& c : cases) {
        // A new watermark for each case, so that the only mark is the one recorded below.
        ClipReplayWatermark watermark;
        EXPECT_TRUE(watermark.shouldReplay("owner-é", work, replayEpoch)) << "no mark yet";
        watermark.recordReplay("Owner-É", work, replayEpoch);
        // The day is inclusive: 86,399 s after the mark the same set still waits, at 86,400 s it
        // replays. A changed set replays after one second.
        EXPECT_EQ(watermark.shouldReplay(c.owner, c.work, addingSeconds(replayEpoch, c.after)), c.replays) << c.name;
    }
}

TEST(ClipReplayWatermark, NextReplayDelayCountsDownFromADay) {
    ClipReplayWatermark watermark;
    // No mark gives no delay at all rather than zero, which would mean that a replay is due now.
    EXPECT_EQ(watermark.nextReplayDelay("owner-é", replayEpoch), std::nullopt);
    watermark.recordReplay("owner-é", {}, replayEpoch);
    struct Case {
        double after;
        double delay;
    };
    // The delay is 86,400 less the time since the mark, floored at zero: 200,000 s gives 0, not a
    // negative delay. It has no upper cap, so a clock 60 s behind the mark gives 86,460.
    for (const auto& c : std::vector<Case>{{0, 86'400}, {86'399, 1}, {86'400, 0}, {200'000, 0}, {-60, 86'460}})
        EXPECT_DOUBLE_EQ(*watermark.nextReplayDelay("OWNER-É", addingSeconds(replayEpoch, c.after)), c.delay) << c.after;
    EXPECT_EQ(watermark.nextReplayDelay("owner-2", replayEpoch), std::nullopt);
}

class ClipReplayWake : public ::testing::Test, protected testing::CoordinatorSeams {
protected:
    // The seams are a base class and therefore built before the coordinator, which takes its
    // options from them.
    ClipReplayWake() : coordinator(options()) {}
    // Moving the clock is followed by running the main queue, so that work which fell due has run
    // before the test looks.
    void advance(std::chrono::seconds by) {
        clock.advance(by);
        mainQueue->runUntilIdle();
    }
    void scheduleWake(const std::string& ownerID) { durableState(coordinator).scheduleClipReplayWake(ownerID); }
    // Declared before the witness, which refers to it and so has to be destroyed first.
    MacDurableTakeCoordinator coordinator;
    // Shows each sweep: it hands the witness's due retry over.
    testing::SweepWitness witness{coordinator, *this};
};

TEST_F(ClipReplayWake, RunsTheSweepOnceADayAfterTheReplayAndThenClearsItself) {
    scheduleWake("owner-1");
    EXPECT_EQ(durableState(coordinator).clipReplayWake, nullptr) << "no mark: no wake";

    durableState(coordinator).clipReplayWatermark.recordReplay("owner-1", {}, clock.now());
    scheduleWake("owner-1");
    advance(60s);
    scheduleWake("OWNER-1"); // replaces the first: still due a day after the replay
    // 60 + 86,339 = 86,399 s after the replay, one second short of a day. Had the second call
    // counted a day from its own time, the wake would come only at 86,460 s and the check after
    // the next second would fail.
    advance(86'339s);
    EXPECT_EQ(witness.sweeps(), 0u);
    ASSERT_NE(durableState(coordinator).clipReplayWake, nullptr);
    advance(1s);
    EXPECT_EQ(witness.sweeps(), 1u);
    EXPECT_EQ(durableState(coordinator).clipReplayWake, nullptr);
    // More than two further days: a wake that armed itself again would have swept by now.
    advance(200'000s);
    EXPECT_EQ(witness.sweeps(), 1u) << "one run per wake";
}

TEST_F(ClipReplayWake, ACancelledWakeNeverSweeps) {
    durableState(coordinator).clipReplayWatermark.recordReplay("owner-1", {}, clock.now());
    scheduleWake("owner-1");
    cancelTask(durableState(coordinator).clipReplayWake);
    // Well past the 86,400 s at which the wake was due.
    advance(100'000s);
    EXPECT_EQ(witness.sweeps(), 0u);
}

TEST_F(ClipReplayWake, ActivationForgetsTheReplaysAndCancelsThePendingWake) {
    durableState(coordinator).clipReplayWatermark.recordReplay("owner-1", {}, clock.now());
    scheduleWake("owner-1");
    coordinator.activate("owner-1", false);
    EXPECT_EQ(durableState(coordinator).clipReplayWake, nullptr);
    // The same empty work at the same clock time would be refused if the mark were still there, so
    // a true answer shows that activation dropped it.
    EXPECT_TRUE(durableState(coordinator).clipReplayWatermark.shouldReplay("owner-1", {}, clock.now()));
    ASSERT_TRUE(runUntil([&] { return witness.sweeps() == 1u; })) << "activation sweeps once it has scanned";
    // Passes the time of the old wake. The count stays at the one sweep that activation itself
    // made.
    advance(100'000s);
    EXPECT_EQ(witness.sweeps(), 1u) << "the cancelled wake never sweeps";
}

TEST(ClipReplayDrain, TheReceiptDrainReplaysAnUnchangedSetOnceADayAndAChangedOneAtOnce) {
    testing::CoordinatorBackend server;
    testing::ConnectedRig rig(server);
    const std::string owner = testing::CoordinatorBackend::ownerID;
    const std::string take = "00000000-0000-4000-8000-0000000000a1";
    // The digit completes the twelve-digit last group of the identifier, so n has to be a single
    // digit.
    const auto path = [&](int n) {
        return ClipStorage::generationPath(owner, take, "1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f" + std::to_string(n));
    };
    durableState(*rig.coordinator).clipReceiptStore->plan(owner, take, path(1), rig.clock.now());
    durableState(*rig.coordinator).recoveryInstalledSession = durableState(*rig.coordinator).accountSession;
    // A running total over the whole test, not the deletes of one pass.
    const auto deletes = [&] { return server.requests("DELETE", "/storage/v1/object/").size(); };
    // One pass when one is due; its object stored again before, as another upload of it might.
    const auto pass = [&] {
        server.storage.put(owner, path(1), "m4a");
        durableState(*rig.coordinator).drainClipStorageReceipts();
        // The flag is read straight after the call: when no pass was due nothing is running, and
        // the lambda returns false without waiting. Otherwise the main queue runs until the pass
        // has ended.
        return durableState(*rig.coordinator).clipReceiptDrainRunning &&
               rig.runUntil([&] { return !durableState(*rig.coordinator).clipReceiptDrainRunning; });
    };

    ASSERT_TRUE(pass());
    EXPECT_EQ(deletes(), 1u);
    ASSERT_NE(durableState(*rig.coordinator).clipReplayWake, nullptr) << "the wake for the next replay is armed";
    rig.clock.advance(86'399s);
    rig.mainQueue->runUntilIdle();
    EXPECT_FALSE(pass()) << "the same work a second short of a day later";
    EXPECT_EQ(deletes(), 1u);
    // The wake sweeps when the day is over, and the sweep replays the receipt work.
    server.storage.put(owner, path(1), "m4a");
    testing::SweepWitness witness(*rig.coordinator, rig);
    // Completes the 86,400 s since the first pass, the moment the armed wake is due.
    rig.clock.advance(1s);
    rig.mainQueue->runUntilIdle();
    EXPECT_EQ(witness.sweeps(), 1u);
    ASSERT_TRUE(rig.runUntil([&] { return !durableState(*rig.coordinator).clipReceiptDrainRunning; }));
    EXPECT_EQ(deletes(), 2u);

    // Another receipt changes the work: replayed at once.
    durableState(*rig.coordinator).clipReceiptStore->plan(owner, take, path(2), rig.clock.now());
    ASSERT_TRUE(pass());
    // Two more than before: the first receipt is still part of the work and is replayed along with
    // the new one. No object was ever stored at path 2, yet its delete is sent too.
    EXPECT_EQ(deletes(), 4u);
}

} // namespace
} // namespace scrivet
