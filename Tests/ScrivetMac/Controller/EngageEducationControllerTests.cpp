// Engage education as the take controller runs it: the judgement of each take's engage outcome, the
// decisions and their lines, the wait for a free overlay (24 checks 0.5 s apart), the claim, the 8 s
// showing and its retirement, on a manual clock over a small stand-in of the controller.

#include "ScrivetMac/Controller/EngageEducationController.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using Slot = EngageEducationController::NoticeSlot;
using Result = EngageEducationTrace::Result;

// The default device key of every take built here. The expected log lines spell the same
// characters out in full, so changing this value means changing those strings too.
constexpr const char* pair = "a1b2c3d4e5f6";

// The controller sees its surroundings through these overrides, while the tests write the fields
// behind them directly. Assigning a new FakeHost to the fixture's host resets the fields in place,
// so a controller made with that host sees the new values.
class FakeHost final : public EngageEducationController::Host {
public:
    // A test raises generationValue to stand for the start of a new take. A decision or a waiting
    // showing that began under the earlier value must then give up.
    std::int64_t generation() const override { return generationValue; }
    bool isRecording() const override { return recording; }
    bool isIdle() const override { return idle; }
    Slot notice() const override { return slot; }
    void showSlowEngageNotice() override { slot = Slot::slowEngage; }
    // Empties the slot whatever it holds. A controller that cleared without first looking at
    // notice() would therefore wipe out another notice, and the replaced-notice case would fail.
    void clearNotice() override { slot = Slot::empty; }

    std::int64_t generationValue = 1;
    bool recording = false;
    // The defaults describe a free overlay: idle, not recording and no notice. A test that changes
    // nothing gets its showing at the first check.
    bool idle = true;
    Slot slot = Slot::empty;
};

class EngageEducationControllerTest : public ::testing::Test {
protected:
    EngageEducationControllerTest() { Log::addSink(logSink); }
    // Shutdown comes before the drain, so work still queued runs against a stopped controller
    // while the host, store and clock exist. The sink is removed last, which lets it hear the
    // drain, and is not left registered for the next test.
    ~EngageEducationControllerTest() override {
        education->shutdown();
        mainQueue.runUntilIdle();
        Log::removeSink(logSink);
    }

    // A finished take on the headset `key`; validated after `validated` ms when given.
    static CaptureEngageOutcome outcome(std::string takeID, std::optional<std::int64_t> validated,
                                        bool endedOnHeadset = true,
                                        CaptureTakeOutcome result = CaptureTakeOutcome::completed,
                                        std::optional<std::string> key = std::string(pair)) {
        // The order follows the fields of CaptureEngageOutcome. An empty `validated` means the
        // engage was never validated and is logged as "na"; an empty `key` means the take has no
        // device to record under.
        return {std::move(takeID), std::move(key), validated, endedOnHeadset, result};
    }
    // Evaluates a take's outcome and runs the decision that follows on the main queue.
    void evaluate(const std::optional<CaptureEngageOutcome>& o) {
        // The controller leaves the decision on the main queue, so nothing is logged until the
        // drain. Tests that need something to happen in between call education->evaluate
        // themselves and drain later.
        education->evaluate(o);
        mainQueue.runUntilIdle();
    }
    // Numbers the take IDs. Each take needs a new one, because an outcome evaluated a second time
    // is ignored. The count runs on through all cases of a test, so the second take of a test is
    // TAKE-2.
    int taken = 0;
    // A take on `key`: slow (1,500 ms) or fast (300 ms), successful.
    void take(bool slow, const std::string& key = pair) {
        evaluate(outcome("TAKE-" + std::to_string(++taken), slow ? 1'500 : 300, true, CaptureTakeOutcome::completed, key));
    }
    void advance(Duration by) {
        // The clock moves before the queue runs, so work that falls due exactly at the new time is
        // done when this returns.
        clock.advance(by);
        mainQueue.runUntilIdle();
    }
    // Runs `n` overlay checks.
    void polls(int n) {
        // Each step equals the spacing of the checks, so n steps run n checks and a test can
        // change the host between two of them.
        for (int i = 0; i < n; ++i) advance(500ms);
    }
    std::vector<std::string> lines() const { return logSink->messages("capture"); }
    std::string lastLine() const {
        const auto all = lines();
        // With no lines this gives an empty string, so a search in it fails as an ordinary
        // expectation instead of calling back() on an empty vector.
        return all.empty() ? std::string() : all.back();
    }
    // Reads the fixture's own store. Tests that give a controller a fresh store must look at that
    // one instead.
    EngageEducationState stored() const { return store->snapshot(); }

    // The order of these members matters. The controller is built last from the host, store, clock
    // and queue above it, and is released first because members are destroyed in reverse.
    ManualClock clock;
    RunLoop mainQueue;
    std::shared_ptr<MemoryLogSink> logSink = std::make_shared<MemoryLogSink>();
    std::shared_ptr<EngageEducationMemoryStore> store = std::make_shared<EngageEducationMemoryStore>();
    FakeHost host;
    std::shared_ptr<EngageEducationController> education =
        EngageEducationController::make(host, store, clock, mainQueue);
};

TEST_F(EngageEducationControllerTest, EachTakeIsJudgedSlowAbove1200MillisAndSuccessfulOnlyAsACompletedHeadsetTake) {
    struct Case {
        const char* name;
        CaptureEngageOutcome outcome;
        const char* line; // after "edu_decision v=1 take=T pair=a1b2c3d4e5f6 "
        // Whether the take leaves a device entry in the store. A successful take does so even when
        // it is fast or earns no hint.
        bool recorded;
    };
    // The limit itself is not slow: 1,200 ms gives slow=false and 1,201 ms gives slow=true. The
    // latter is still not eligible, since one slow take does not earn the hint. Slowness is judged
    // apart from success, so a cancelled take of 2,000 ms logs slow=true.
    const Case cases[] = {
        {"exactly 1,200 ms", outcome("T", 1'200),
         "success=true slow=false validated_ms=1200 threshold_ms=1200 eligible=false shown=false result=not_eligible", true},
        {"1,201 ms", outcome("T", 1'201),
         "success=true slow=true validated_ms=1201 threshold_ms=1200 eligible=false shown=false result=not_eligible", true},
        {"ended on the built-in microphone", outcome("T", 2'000, false),
         "success=false slow=true validated_ms=2000 threshold_ms=1200 eligible=false shown=false result=not_successful", false},
        {"cancelled", outcome("T", 2'000, true, CaptureTakeOutcome::cancelled),
         "success=false slow=true validated_ms=2000 threshold_ms=1200 eligible=false shown=false result=not_successful", false},
        {"too short", outcome("T", 100, true, CaptureTakeOutcome::tooShort),
         "success=false slow=false validated_ms=100 threshold_ms=1200 eligible=false shown=false result=not_successful", false},
        {"never validated", outcome("T", std::nullopt),
         "success=false slow=false validated_ms=na threshold_ms=1200 eligible=false shown=false result=not_successful", false},
    };
    for (const auto& c : cases) {
        logSink->clear();
        // All cases share the take ID T and the same device. A new store and controller keep a
        // case from being ignored as already evaluated, or from adding to the slow takes of the
        // one before.
        auto fresh = std::make_shared<EngageEducationMemoryStore>();
        auto judge = EngageEducationController::make(host, fresh, clock, mainQueue);
        judge->evaluate(c.outcome);
        EXPECT_TRUE(lines().empty()) << c.name << ": the decision waits for the main queue";
        mainQueue.runUntilIdle();
        // Comparing the whole list also catches a second line for the same take.
        EXPECT_EQ(lines(), std::vector<std::string>{std::string("edu_decision v=1 take=T pair=a1b2c3d4e5f6 ") + c.line})
            << c.name;
        EXPECT_EQ(fresh->snapshot().devices.size(), c.recorded ? 1u : 0u) << c.name;
    }
}

TEST_F(EngageEducationControllerTest, NoOutcomeNoDeviceKeyOrATakeAlreadyEvaluatedMakesNoDecision) {
    evaluate(std::nullopt);
    // This take is slow, completed and ended on the headset, so the missing device key is the one
    // reason it makes no decision.
    evaluate(outcome("BUILTIN", 1'500, true, CaptureTakeOutcome::completed, std::nullopt));
    EXPECT_TRUE(lines().empty());
    EXPECT_TRUE(stored().devices.empty());

    // A start that finds no input device leaves the last outcome in the capture's slot: evaluated again
    // after that failed start, it is neither recorded twice nor logged twice.
    const auto last = outcome("TAKE-A", 1'500);
    evaluate(last);
    evaluate(last);
    EXPECT_EQ(lines().size(), 1u);
    EXPECT_EQ(stored().devices.at(pair).recentSlow, std::vector<bool>{true});
    EXPECT_FALSE(education->hasPendingShowing()); // one slow take alone would have earned it twice
}

// The hint is earned when at least two of the last three takes are slow. In S,S,F,F the third take
// still sees two slow ones and is eligible although it is fast itself; the fourth sees S,F,F, with
// one, and is not.
TEST_F(EngageEducationControllerTest, SequencesOfSlowAndFastTakesEarnTheHintAsTheLastThreeSay) {
    struct Case {
        const char* name;
        std::vector<bool> slow;
        std::vector<bool> eligible;
    };
    const Case cases[] = {
        {"S,S", {true, true}, {false, true}},
        {"S,F,F", {true, false, false}, {false, false, false}},
        {"S,F,S", {true, false, true}, {false, false, true}},
        {"S,S,F,F", {true, true, false, false}, {false, true, true, false}},
    };
    for (const auto& c : cases) {
        auto fresh = std::make_shared<EngageEducationMemoryStore>();
        education = EngageEducationController::make(host, fresh, clock, mainQueue);
        for (std::size_t i = 0; i < c.slow.size(); ++i) {
            logSink->clear();
            // take() does not move the clock, so no overlay check falls due between the takes. No
            // showing happens, and eligibility depends on the sequence alone.
            take(c.slow[i]);
            // An eligible take is scheduled and logs when the showing ends; another logs at once.
            if (c.eligible[i]) {
                EXPECT_TRUE(lines().empty()) << c.name << " take " << i;
                EXPECT_TRUE(education->hasPendingShowing()) << c.name << " take " << i;
            } else {
                EXPECT_NE(lastLine().find("eligible=false shown=false result=not_eligible"), std::string::npos)
                    << c.name << " take " << i << ": " << lastLine();
            }
        }
    }
}

TEST_F(EngageEducationControllerTest, AnEarnedHintShowsAtTheFirstFreeCheckAndClearsAfterEightSeconds) {
    take(true);
    take(true);
    logSink->clear();
    // The first check comes 500 ms after the decision, not at once, so 1 ms earlier the overlay is
    // still empty.
    advance(499ms);
    EXPECT_EQ(host.slot, Slot::empty);
    advance(1ms);
    EXPECT_EQ(host.slot, Slot::slowEngage);
    // The line belongs to the take that earned the hint, here the second, and is written when the
    // hint appears. Taking the hint down later adds no line, as the last expectation confirms.
    EXPECT_EQ(lines(), std::vector<std::string>{"edu_decision v=1 take=TAKE-2 pair=a1b2c3d4e5f6 success=true slow=true "
                                                "validated_ms=1500 threshold_ms=1200 eligible=true shown=true result=shown"});
    EXPECT_EQ(stored().devices.at(pair).lastShownAt, clock.now());
    // The 8 s count from the moment of showing, not from the decision: 7,999 ms leaves the hint up
    // and the next millisecond clears it.
    advance(7999ms);
    EXPECT_EQ(host.slot, Slot::slowEngage);
    advance(1ms);
    EXPECT_EQ(host.slot, Slot::empty);
    EXPECT_FALSE(education->hasPendingShowing());
    EXPECT_EQ(lines().size(), 1u);
}

TEST_F(EngageEducationControllerTest, ABusyOverlayIsCheckedTwentyFourTimesThenTheDecisionSaysSurfaceBusy) {
    struct Case {
        const char* name;
        int freeAtCheck; // 0: never
        const char* result;
    };
    const Case cases[] = {
        {"free at the 24th check", 24, "result=shown"},
        {"busy through the 24th check", 0, "result=surface_busy"},
    };
    for (const auto& c : cases) {
        auto fresh = std::make_shared<EngageEducationMemoryStore>();
        education = EngageEducationController::make(host, fresh, clock, mainQueue);
        host.idle = false; // a result still shown
        take(true);
        take(true);
        logSink->clear();
        // After 23 checks, 11.5 s, the controller must still be waiting silently. The 24th, at 12
        // s, is the last chance, so the overlay is freed just before it in the first case.
        polls(23);
        EXPECT_TRUE(lines().empty()) << c.name;
        if (c.freeAtCheck == 24) host.idle = true;
        polls(1);
        ASSERT_EQ(lines().size(), 1u) << c.name;
        EXPECT_NE(lastLine().find(std::string("eligible=true shown=") + (c.freeAtCheck ? "true " : "false ") + c.result),
                  std::string::npos)
            << c.name << ": " << lastLine();
        // Not shown: the hint is not marked and can be earned again by a later take.
        EXPECT_EQ(fresh->snapshot().devices.at(pair).lastShownAt.has_value(), c.freeAtCheck != 0) << c.name;
        // A showing counts as pending both while it waits and while it is visible, so this is true
        // after the hint appears and false once the wait was given up.
        EXPECT_EQ(education->hasPendingShowing(), c.freeAtCheck != 0) << c.name; // showing for 8 s
        host.idle = true;
        host.slot = Slot::empty;
    }
    // Every kind of busy counts: a recording, another notice.
    for (auto busy : {+[](FakeHost& h) { h.recording = true; }, +[](FakeHost& h) { h.slot = Slot::other; }}) {
        host = FakeHost{};
        auto fresh = std::make_shared<EngageEducationMemoryStore>();
        education = EngageEducationController::make(host, fresh, clock, mainQueue);
        // Here `busy` is a plain function pointer: the unary plus converts each captureless
        // lambda, which gives the list a single element type. The overlay is made busy before the
        // takes, which holds up the showing but not the decision.
        busy(host);
        take(true);
        take(true);
        logSink->clear();
        polls(24);
        EXPECT_NE(lastLine().find("result=surface_busy"), std::string::npos) << lastLine();
    }
}

TEST_F(EngageEducationControllerTest, ANewTakeSupersedesTheDecisionOrEndsThePendingShowingWithoutALine) {
    // The take starts between the stop and the decision: logged as superseded, nothing scheduled.
    take(true);
    logSink->clear();
    // Called directly because the evaluate helper would drain the queue at once, leaving no room
    // for the generation to change first. This second slow take is eligible, so the line says
    // superseded and not not_eligible.
    education->evaluate(outcome("TAKE-X", 1'500));
    ++host.generationValue;
    mainQueue.runUntilIdle();
    EXPECT_NE(lastLine().find("eligible=true shown=false result=superseded"), std::string::npos) << lastLine();
    EXPECT_FALSE(education->hasPendingShowing());

    // The take starts while the showing waits: it ends at its next check, silently.
    logSink->clear();
    take(true);
    ASSERT_TRUE(education->hasPendingShowing());
    host.idle = false;
    polls(3);
    ++host.generationValue;
    // The overlay becomes free together with the new generation, so a check that looked at the
    // overlay alone would show the hint. The 30 checks that follow outlast the 21 left of the
    // wait, so a late surface_busy line would be caught too.
    host.idle = true;
    polls(30);
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(host.slot, Slot::empty);
    EXPECT_FALSE(education->hasPendingShowing());
}

TEST_F(EngageEducationControllerTest, AClaimLostToAnotherUserOfTheStoreSaysLostClaim) {
    take(true);
    take(true);
    logSink->clear();
    // Another process sharing the defaults showed the hint meanwhile.
    store->withState([&](EngageEducationState& s) { return EngageEducation::commitShow(pair, clock.now(), s); });
    // The overlay is free at this check, so the claim alone can stop the showing. The store was
    // marked after the take had been found eligible, which is why the line still says
    // eligible=true.
    polls(1);
    EXPECT_NE(lastLine().find("eligible=true shown=false result=lost_claim"), std::string::npos) << lastLine();
    EXPECT_EQ(host.slot, Slot::empty);
}

TEST_F(EngageEducationControllerTest, AShowingHintIsRetiredByARecordingOrAStateChangeAndAReplacedOneIsLeftAlone) {
    struct Case {
        const char* name;
        // Changes the host while the hint is visible. The case that changes nothing shows that
        // retireIfDisplaced does not clear a hint that is still in place.
        void (*displace)(FakeHost&);
        Slot after;
    };
    const Case cases[] = {
        {"a recording starts", [](FakeHost& h) { h.recording = true; }, Slot::empty},
        {"the state leaves idle", [](FakeHost& h) { h.idle = false; }, Slot::empty},
        {"nothing changed", [](FakeHost&) {}, Slot::slowEngage},
    };
    for (const auto& c : cases) {
        host = FakeHost{};
        education = EngageEducationController::make(host, std::make_shared<EngageEducationMemoryStore>(), clock, mainQueue);
        take(true);
        take(true);
        polls(1);
        ASSERT_EQ(host.slot, Slot::slowEngage) << c.name;
        c.displace(host);
        // The clock stands still here, so a cleared slot is the work of this call and not of the 8
        // s timer.
        education->retireIfDisplaced();
        EXPECT_EQ(host.slot, c.after) << c.name;
        EXPECT_EQ(education->hasPendingShowing(), c.after == Slot::slowEngage) << c.name;
    }
    // Replaced within its 8 s by another notice: the timer leaves that notice alone.
    host = FakeHost{};
    education = EngageEducationController::make(host, std::make_shared<EngageEducationMemoryStore>(), clock, mainQueue);
    take(true);
    take(true);
    polls(1);
    // 3 s and the later 5 s add up to the full 8 s, so the second step reaches the moment when the
    // hint would have been cleared.
    advance(3s);
    host.slot = Slot::other;
    education->retireIfDisplaced();
    advance(5s);
    EXPECT_EQ(host.slot, Slot::other);
    EXPECT_FALSE(education->hasPendingShowing());
}

TEST_F(EngageEducationControllerTest, AfterAShowingTheDeviceWaitsExactly604800Seconds) {
    take(true);
    take(true);
    polls(1);
    // Read before the showing runs out, because the wait counts from when the hint appeared and
    // not from when it was cleared. 604,800 s are seven days.
    const Date shownAt = clock.now();
    advance(8s);
    // One second short of the wait must refuse the hint and the exact second must allow it, so the
    // limit itself counts as waited.
    for (const auto& at : {shownAt + 604'799s, shownAt + 604'800s}) {
        clock.setDate(at);
        logSink->clear();
        take(true);
        const bool eligible = at == shownAt + 604'800s;
        EXPECT_EQ(education->hasPendingShowing(), eligible);
        if (!eligible) {
            EXPECT_NE(lastLine().find("result=not_eligible"), std::string::npos) << lastLine();
        }
    }
    // Being eligible again must also lead to a real second showing, so the claim has to accept the
    // same exact second.
    polls(1);
    EXPECT_NE(lastLine().find("result=shown"), std::string::npos) << lastLine();
}

TEST_F(EngageEducationControllerTest, ANinthDeviceEvictsTheColdestKeptDevice) {
    for (int i = 0; i < 8; ++i) {
        take(false, "device" + std::to_string(i));
        // Gives each device a later time than the one before, so device0 is clearly the coldest
        // when the ninth arrives. Fast takes earn no hint, so there is no showing for the clock to
        // bring on.
        clock.advance(1s);
    }
    take(false, "device-new");
    const auto state = stored();
    EXPECT_EQ(state.devices.size(), 8u);
    EXPECT_FALSE(state.devices.contains("device0"));
    EXPECT_TRUE(state.devices.contains("device-new"));
}

TEST_F(EngageEducationControllerTest, ShutdownEndsEverythingPending) {
    take(true);
    // Evaluated directly, so its decision is still on the queue when shutdown comes. It would have
    // been the second slow take and would have earned the hint.
    education->evaluate(outcome("TAKE-2", 1'500));
    education->shutdown();
    logSink->clear();
    mainQueue.runUntilIdle();
    // More checks than the 24 of a full wait, so neither a showing nor a surface_busy line could
    // still be on its way.
    polls(30);
    EXPECT_TRUE(lines().empty());
    // One entry, from the first take: the take whose decision was cut off by shutdown is not
    // recorded either.
    EXPECT_EQ(store->snapshot().devices.at(pair).recentSlow, std::vector<bool>{true});
    EXPECT_EQ(host.slot, Slot::empty);
}

} // namespace
} // namespace scrivet
