// The coordinator's state: the root and switches, the commit checks over a real account gate in a
// temporary root, the history projection of a checkpoint and the completion policy.

#include "ScrivetMac/Durability/MacDurableRecords.hpp"
#include "ScrivetMac/Durability/MacDurableTakeCoordinator.hpp"
#include "ScrivetMac/Durability/CoordinatorProbe.hpp"

#include "ScrivetCore/Durability/DurableFs.hpp"
#include "ScrivetCore/Support/Clock.hpp"

#include "Support/TemporaryDirectory.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>

namespace scrivet {
namespace {

using State = HistoryItem::DurabilityState;
// Written in lower case with letters among its digits, so the upper-cased copy made in the commit
// test is a different string and really exercises the lookup.
const std::string heldTakeID = "3f2b8c1e-9a4d-4e7b-8c2d-1a2b3c4d5e6f";

// Holds a coordinator that starts signed out with no takes. A test calls install() first when it
// needs a session and a live entry, and reaches into the coordinator through durableState to break
// one condition at a time.
class CoordinatorState : public ::testing::Test {
protected:
    CoordinatorState() {
        faults_ = std::make_shared<FaultInjectingDurableFs>(posix_);
        MacDurableTakeCoordinator::Options options;
        options.baseURL = folder_.path();
        options.clock = &clock_;
        // The account gate gets the fault-injecting file system, while options.fs keeps its
        // default. A fault armed on faults_ is therefore meant for the gate's calls, such as its
        // lock, and not for the coordinator's own files.
        options.gateEnvironment.fs = faults_;
        coordinator_ = std::make_unique<MacDurableTakeCoordinator>(std::move(options));
    }

    // Signs "owner-1" in and installs one take with its directory on disk; the work item it would hand out.
    MacDurableWork install() {
        // The session comes from the gate itself and is not built by hand, because valid() also
        // checks the session against what the gate has on disk. Calling install() again assigns a
        // new session and replaces the entry, which undoes changes a test made to either.
        durableState(*coordinator_).accountSession = coordinator_->accountGate().resumeOrCreate("owner-1");
        DurableTakeIdentity identity("owner-1", durableState(*coordinator_).accountSession->sessionGeneration,
                                     heldTakeID, DurableTakePurpose::normal, 1, "2026-03-01", clock_.now());
        const auto directory = coordinator_->rootURL() / heldTakeID;
        // Construction creates no folders, so the take's directory has to be made here; valid()
        // refuses an entry whose directory is gone. A repeated call leaves an existing directory
        // as it is.
        std::filesystem::create_directories(directory);
        auto entry = std::make_shared<MacDurableTakeCoordinator::Entry>(identity, directory, clock_.now());
        MacDurableRecipe recipe;
        recipe.dictionarySHA256 = std::string(64, 'b');
        recipe.destination = MacDurableRecipe::FocusedApp{"Éditeur", std::nullopt, std::nullopt};
        entry->recipe = recipe;
        entry->request = MacDurableRecipeRequest::request(recipe, std::nullopt);
        durableState(*coordinator_).entries[heldTakeID] = entry;
        // The work is copied field by field from the entry, so it matches it exactly until a test
        // changes one side.
        MacDurableWork work;
        work.identity = identity;
        work.commitSessionGeneration = entry->commitSessionGeneration;
        work.recipe = *entry->recipe;
        work.request = *entry->request;
        work.takeDirectory = directory;
        return work;
    }

    test::TestEnvironment env_; // first: the clock outlives the coordinator
    testsupport::TemporaryDirectory folder_;
    ManualClock& clock_ = env_.clock();
    PosixDurableFs posix_;
    std::shared_ptr<FaultInjectingDurableFs> faults_;
    std::unique_ptr<MacDurableTakeCoordinator> coordinator_;
};

// The three coordinators share one base folder, so the last check on the root covers the
// construction of each of them.
TEST_F(CoordinatorState, ConstructionTouchesNoDiskAndDrainFollowsTheSwitchWhenNotGiven) {
    EXPECT_EQ(coordinator_->rootURL(), folder_.path() / "durable-takes-v1");
    EXPECT_FALSE(std::filesystem::exists(coordinator_->rootURL()));
    EXPECT_TRUE(coordinator_->isEnabled());
    EXPECT_TRUE(coordinator_->isDrainEnabled());
    // The fourth value is the enabled switch and the fifth the drain switch. With nullopt the
    // drain follows the first, so a disabled coordinator does not drain; the second one below is
    // enabled and turns the drain off by itself.
    MacDurableTakeCoordinator off({nullptr, nullptr, folder_.path(), false, std::nullopt, &clock_, {}});
    EXPECT_FALSE(off.isDrainEnabled());
    MacDurableTakeCoordinator noDrain({nullptr, nullptr, folder_.path(), true, false, &clock_, {}});
    EXPECT_TRUE(noDrain.isEnabled());
    EXPECT_FALSE(noDrain.isDrainEnabled());
    EXPECT_FALSE(std::filesystem::exists(coordinator_->rootURL()));
}

TEST_F(CoordinatorState, ValidRefusesEveryBrokenConditionOfTheSessionTheGateAndTheDirectory) {
    struct Case {
        const char* name;
        std::function<void(MacDurableTakeCoordinator&, MacDurableTakeCoordinator::Entry&)> breakIt;
    };
    // The first row is the control and changes nothing. The two rows that act on disk use a second
    // gate object over the same root: the session held in memory still looks valid there, and
    // reading the gate's stored state is what reveals the change. The last row makes the gate's
    // first lock call fail with EIO, which has to count as not valid.
    const Case cases[] = {
        {"nothing broken", [](auto&, auto&) {}},
        {"no session", [](auto& c, auto&) { durableState(c).accountSession.reset(); }},
        {"session not valid", [](auto& c, auto&) { durableState(c).accountSession->valid = false; }},
        {"session without owner", [](auto& c, auto&) { durableState(c).accountSession->ownerID.reset(); }},
        {"another owner", [](auto& c, auto&) { durableState(c).accountSession->ownerID = "owner-2"; }},
        {"another commit generation", [](auto&, auto& e) { e.commitSessionGeneration = "other"; }},
        {"invalidated on disk by another process",
         [this](auto&, auto&) { AccountDataGate(coordinator_->rootURL(), {nullptr, &env_.clock()}).invalidate(); }},
        {"rotated on disk",
         [this](auto&, auto&) { AccountDataGate(coordinator_->rootURL(), {nullptr, &env_.clock()}).rotateForLogin("owner-1"); }},
        {"take directory removed", [](auto&, auto& e) { std::filesystem::remove_all(e.takeDirectory); }},
        {"gate lock fails", [this](auto&, auto&) { faults_->failAt(1, EIO, FaultInjectingDurableFs::Call::lock); }},
    };
    for (const auto& c : cases) {
        // Each row leaves damage behind, such as a missing session or directory, so the take is
        // installed anew. The reference below must be fetched after this call, since install()
        // puts a new entry in the map.
        install();
        auto& entry = *durableState(*coordinator_).entries.at(heldTakeID);
        c.breakIt(*coordinator_, entry);
        EXPECT_EQ(coordinator_->valid(entry), std::string_view(c.name) == "nothing broken") << c.name;
        // A fault left armed would otherwise reach the next install(), which goes through the same
        // gate.
        faults_->clearFault();
    }
}

TEST_F(CoordinatorState, CanCommitOnlyTheVeryWorkOfALiveEntry) {
    struct Case {
        const char* name;
        std::function<void(MacDurableWork&)> change;
    };
    // Each row alters one part of a copied work item, so a refusal can be traced to that part. The
    // last one names a take for which no entry is held.
    const Case cases[] = {
        {"other identity", [](auto& w) { w.identity.localDay = "2026-03-02"; }},
        {"other generation", [](auto& w) { w.commitSessionGeneration = "g2"; }},
        {"other directory", [](auto& w) { w.takeDirectory /= "x"; }},
        {"other request", [](auto& w) { w.request.languages = {"de"}; }},
        {"other recipe", [](auto& w) { w.recipe.romanize = true; }},
        {"other take", [](auto& w) { w.identity.takeID = "00000000-0000-4000-8000-000000000000"; }},
    };
    const auto work = install();
    // Take identifiers are matched without regard to case: the upper-cased one must find the entry
    // stored under the lower-case key. The comparison below is between shared pointers, so it
    // demands the same entry and not an equal one.
    auto upper = work;
    for (char& ch : upper.identity.takeID)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    EXPECT_TRUE(coordinator_->canCommit(work));
    EXPECT_EQ(coordinator_->entry(upper.identity.takeID), durableState(*coordinator_).entries.at(heldTakeID));
    for (const auto& c : cases) {
        auto changed = work;
        c.change(changed);
        EXPECT_FALSE(coordinator_->canCommit(changed)) << c.name;
    }
    // An entry can exist before its request does. Work that carries a request must then be
    // refused, not compared with nothing.
    durableState(*coordinator_).entries.at(heldTakeID)->request.reset();
    EXPECT_FALSE(coordinator_->canCommit(work)) << "entry without request";

    // Re-recovered under another generation, then the account goes away.
    const auto again = install();
    // Here the entry changes and the work stays as handed out, the reverse of the table above.
    // Putting the old generation back makes the commit pass again, which shows that the generation
    // alone caused the refusal.
    durableState(*coordinator_).entries.at(heldTakeID)->commitSessionGeneration = "rebound";
    EXPECT_FALSE(coordinator_->canCommit(again));
    durableState(*coordinator_).entries.at(heldTakeID)->commitSessionGeneration = again.commitSessionGeneration;
    EXPECT_TRUE(coordinator_->canCommit(again));
    durableState(*coordinator_).accountSession.reset();
    durableState(*coordinator_).entries.clear();
    EXPECT_FALSE(coordinator_->canCommit(again));
}

TEST(CoordinatorProjection, CheckpointsProjectTheirHistoryColumns) {
    ManualClock clock;
    const Date now = clock.now();
    // Far enough from now that a projection which mixes up the stored next attempt and the current
    // time fails the comparison.
    const Date later = now + std::chrono::seconds(640);
    EXPECT_EQ(MacDurableTakeCoordinator::projectionState(std::nullopt, now),
              (MacDurableProjection{State::queued, 0, std::nullopt, std::nullopt}));

    const DurableRetryDisposition dispositions[] = {
        DurableRetryDisposition::ready, DurableRetryDisposition::waitingRetry,
        DurableRetryDisposition::automaticRetryExpired, DurableRetryDisposition::authoritativeResultExpired,
        DurableRetryDisposition::supersededByManualGeneration, DurableRetryDisposition::permanentFailure};
    const DurableOperationState states[] = {
        DurableOperationState::pending,          DurableOperationState::attempted,
        DurableOperationState::requestPersisted, DurableOperationState::responseReceived,
        DurableOperationState::resultCheckpointed, DurableOperationState::finalizedLocally,
        DurableOperationState::ackPending,       DurableOperationState::acked};
    // The rule as a table: disposition group first, then the operation state.
    auto expected = [&](const DurableOperationCheckpoint& c) -> MacDurableProjection {
        // An independent statement of the rule, checked against the coordinator's own. The
        // disposition decides first: a superseded take is queued with its error but without a next
        // attempt, whatever its operation state.
        switch (c.retryDisposition) {
        case DurableRetryDisposition::supersededByManualGeneration: return {State::queued, c.attempts, {}, c.lastError};
        case DurableRetryDisposition::ready:
        case DurableRetryDisposition::waitingRetry:
            // The comparison relies on the order in which the operation states are declared: from
            // responseReceived onwards the answer is in hand. An acked checkpoint with 5 attempts,
            // for example, gives retrying, 5, and neither a next attempt nor an error.
            if (c.state >= DurableOperationState::responseReceived) return {State::retrying, c.attempts, {}, {}};
            if (c.state == DurableOperationState::pending) return {State::queued, c.attempts, c.nextAttempt, c.lastError};
            // What remains is attempted or requestPersisted, a request cut off midway. It is due
            // at once, and the stored next attempt and error give way to now and this message.
            return {State::queued, c.attempts, now, "Processing was interrupted; retrying safely."};
        // Covers both expired dispositions and the permanent failure.
        default: return {State::failed, c.attempts, {}, c.lastError};
        }
    };
    // The fixed seed makes a failing round repeatable. There are 6 dispositions times 8 states, 48
    // pairs, so 400 rounds draw each pair about eight times on average.
    std::mt19937 random(20260301);
    for (int round = 0; round < 400; ++round) {
        DurableOperationCheckpoint c;
        c.retryDisposition = dispositions[random() % std::size(dispositions)];
        c.state = states[random() % std::size(states)];
        c.attempts = static_cast<std::int64_t>(random() % 40);
        if (random() % 2) c.nextAttempt = later;
        if (random() % 2) c.lastError = "HTTP 503 — Réseau indisponible";
        EXPECT_EQ(MacDurableTakeCoordinator::projectionState(c, now), expected(c))
            << toRaw(c.retryDisposition) << "/" << toRaw(c.state);
    }

    // One case written out in full: the next attempt 640 seconds away becomes now and "timeout"
    // becomes the interruption message, while the 2 attempts stay.
    DurableOperationCheckpoint interrupted;
    interrupted.state = DurableOperationState::requestPersisted;
    interrupted.attempts = 2;
    interrupted.nextAttempt = later;
    interrupted.lastError = "timeout";
    EXPECT_EQ(MacDurableTakeCoordinator::projectionState(interrupted, now),
              (MacDurableProjection{State::queued, 2, now, "Processing was interrupted; retrying safely."}));
}

TEST(CompletionPolicy, ProvisionalOnlyForADurableTakeWhoseFallbackCameBeforeAnyFinalTranscript) {
    // Bit 0 is durable, bit 1 the final transcript and bit 2 the fallback, so the eight values
    // form the whole truth table. Just 5, durable and fallback without a final transcript, is
    // provisional.
    for (int bits = 0; bits < 8; ++bits) {
        const bool durable = bits & 1, finalSeen = bits & 2, fallback = bits & 4;
        const MacDurableOfflineFallbackPolicy policy{finalSeen, fallback};
        EXPECT_EQ(policy.completion(durable) == MacDurableOfflineFallbackPolicy::Completion::provisional,
                  durable && !finalSeen && fallback)
            << bits;
    }
}

TEST(CompletionPolicy, OnlyTheSixMiddleEffectsCommitAStableState) {
    std::mt19937 random(7);
    for (int round = 0; round < 64; ++round) {
        MacDurableCompletionEffects effects;
        for (auto&& flag : effects.flags) flag = random() % 2;
        // The first and last flags keep their random values, so neither of them, set or not, may
        // count as a commit.
        effects.flags[1] = effects.flags[2] = effects.flags[3] = effects.flags[4] = effects.flags[5] =
            effects.flags[6] = false;
        EXPECT_FALSE(effects.commitsStableState()) << "first and last flag alone";
        // Picks an index from 1 to 6; a single middle flag has to be enough.
        const std::size_t middle = 1 + random() % 6;
        effects.flags[middle] = true;
        EXPECT_TRUE(effects.commitsStableState()) << middle;
    }
}

TEST(CoordinatorTasks, ReplacingATaskCancelsTheOneItHeld) {
    struct Counted final : MacDurableCancellable {
        explicit Counted(int& cancels) : cancels(cancels) {}
        void cancel() override { ++cancels; }
        int& cancels;
    };
    // Declared before the handle, as the tasks it holds keep references to these counters.
    int first = 0, second = 0;
    MacDurableTaskHandle field;
    // The handle is still empty here, so the first replacement has nothing to cancel.
    replaceTask(field, std::make_unique<Counted>(first));
    replaceTask(field, std::make_unique<Counted>(second));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    // Cancelling also empties the handle, so the same task is not cancelled a second time through
    // it.
    cancelTask(field);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(field, nullptr);
}

} // namespace
} // namespace scrivet
