// The durable takes' wake-ups: path updates in sequence and wake-ups, through the seam's handlers.

#include "ScrivetMac/Durability/DurableWakeups.hpp"

#include <gtest/gtest.h>

namespace scrivet::testing {
namespace {

// The three methods write to one list, so a comparison checks the order across them as well as the
// calls themselves. A bypassed floor would add ":bypass" to the entry; no expected list has it, so
// the tests also require that the floor is respected.
class RecordingWakeupTargets final : public WakeupTargets {
public:
    std::vector<std::string> calls;
    void resumeDurableWork(const std::string& trigger) override { calls.push_back("resume:" + trigger); }
    void requestSonioxHintRefresh(const std::string& trigger, bool bypassFloor) override {
        calls.push_back("hint:" + trigger + (bypassFloor ? ":bypass" : ""));
    }
    void prewarmStorageAdmissionIfAging() override { calls.push_back("prewarm"); }
};

class FakeSystemEvents final : public SystemEvents {
public:
    // Tests call these handlers directly and on their own thread, so the effects are complete when
    // the call returns. They are set by start() and emptied by cancel().
    SystemEventHandlers handlers;
    int starts = 0, cancels = 0;
    void start(SystemEventHandlers h) override { handlers = std::move(h); ++starts; }
    void cancel() override { handlers = {}; ++cancels; }
};

TEST(DurableWakeups, PathUpdatesResumeWhenSatisfiedAndRefreshTheHintOnlyAfterAKnownOutage) {
    struct Case { const char* name; std::vector<bool> updates; std::vector<std::string> calls; bool last; };
    // The hint needs a known false just before the true. In downThenUp the first true only
    // resumes, the false does nothing, and the second true resumes and then refreshes the hint.
    const std::vector<Case> cases{
        {"firstSatisfied", {true}, {"resume:path"}, true},
        {"firstUnsatisfied", {false}, {}, false},
        {"recovered", {false, true}, {"resume:path", "hint:path-recovered"}, true},
        {"stillUp", {true, true}, {"resume:path", "resume:path"}, true},
        {"downThenUp", {true, false, true}, {"resume:path", "resume:path", "hint:path-recovered"}, true},
        {"downTwiceThenUp", {false, false, true}, {"resume:path", "hint:path-recovered"}, true},
    };
    for (const Case& c : cases) {
        // Made anew for each case, because the last path state is remembered between updates.
        FakeSystemEvents events;
        RecordingWakeupTargets targets;
        DurableWakeups wakeups(events, targets);
        EXPECT_EQ(wakeups.pathWasSatisfied(), std::nullopt);
        wakeups.start();
        for (bool satisfied : c.updates) events.handlers.pathChanged(satisfied);
        EXPECT_EQ(targets.calls, c.calls) << c.name;
        EXPECT_EQ(wakeups.pathWasSatisfied(), c.last) << c.name;
    }
}

TEST(DurableWakeups, WakeResumesRefreshesTheHintThenPrewarmsAndCancelStopsTheSeamOnce) {
    FakeSystemEvents events;
    RecordingWakeupTargets targets;
    {
        // The inner scope ends this object before the final counts are read, so a second cancel
        // from its destructor would show up as 2.
        DurableWakeups wakeups(events, targets);
        wakeups.start();
        events.handlers.didWake();
        EXPECT_EQ(targets.calls, (std::vector<std::string>{"resume:wake", "hint:wake", "prewarm"}));
        wakeups.cancel();
        EXPECT_EQ(events.cancels, 1);
    }
    EXPECT_EQ(events.cancels, 1) << "the end after a cancel does not cancel again";
    EXPECT_EQ(events.starts, 1);
}

} // namespace
} // namespace scrivet::testing
