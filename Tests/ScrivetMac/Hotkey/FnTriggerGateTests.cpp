/*
 * Feeds key events to `FnTriggerGate` and checks the action it returns for each one. The gate gets
 * the key's direction, a time in seconds and whether a take is recording, and it remembers between
 * events whether it owns that take. Scenarios run as rows of a table, each on a fresh gate, so
 * their steps depend only on the earlier steps of the same row.
 */
#include "ScrivetMac/Hotkey/FnTriggerGate.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace scrivet::gate_tests {
namespace {

using Action = FnTriggerGate::Action;

struct Step {
    bool down;
    double at;
    // Whether a take records is an input that the row sets by hand, so a row can describe a take
    // that began or ended without the gate.
    bool recording;
    Action expected;
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
    // Ownership after the last step: true when a take is left latched or still held, false once it
    // was stopped or the claim was cleared.
    bool ownsAfter;
};

TEST(FnTriggerGate, LifeOfTheHoldKeyFollowsItsStateTable) {
    // The limit is 0.35 s, and a hold of exactly that length already stops. In the last row the
    // second press at 4 s must renew the press time: the release at 4.1 s is then a 0.1 s tap that
    // latches, whereas counting from 0 would make it a long hold.
    const std::vector<Scenario> scenarios{
        {"hold 1 s is push-to-talk", {{true, 0, false, Action::start}, {false, 1.0, true, Action::stop}}, false},
        {"release at exactly 0.35 s stops", {{true, 0, false, Action::start}, {false, 0.35, true, Action::stop}}, false},
        {"0.2 s tap latches, next press stops and swallows its release",
         {{true, 0, false, Action::start}, {false, 0.2, true, Action::none}, {true, 3, true, Action::stop},
          {false, 3.1, false, Action::none}},
         false},
        {"press while a take it does not own records does nothing",
         {{true, 0, true, Action::none}, {false, 2, true, Action::none}}, false},
        {"latched take ended elsewhere: the next press starts a new take",
         {{true, 0, false, Action::start}, {false, 0.1, true, Action::none}, {true, 5, false, Action::start}}, true},
        {"take ended elsewhere while held: the release clears the claim",
         {{true, 0, false, Action::start}, {false, 2, false, Action::none}}, false},
        {"a release without a press does nothing", {{false, 1, true, Action::none}}, false},
        {"a second press while owning the recording take changes nothing",
         {{true, 0, false, Action::start}, {true, 0.5, true, Action::none}, {false, 1, true, Action::stop}}, false},
        {"a second press without a release starts over when nothing records",
         {{true, 0, false, Action::start}, {true, 4, false, Action::start}, {false, 4.1, true, Action::none}}, true},
    };
    for (const auto& scenario : scenarios) {
        FnTriggerGate gate;
        for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
            const auto& step = scenario.steps[i];
            EXPECT_EQ(gate.event(step.down, step.at, step.recording), step.expected) << scenario.name << ", step " << i;
        }
        EXPECT_EQ(gate.ownsTake, scenario.ownsAfter) << scenario.name;
        // A release is swallowed only after a press that stopped a latched take, and such a row
        // includes that release, so the flag is down at the end of each row.
        EXPECT_FALSE(gate.swallowRelease) << scenario.name;
    }
}

TEST(FnTriggerGate, StartsWithNothingHeldAndNoClaim) {
    // The gate is compared as a whole with its four fields given in order, so adding or moving a
    // field needs a change here.
    EXPECT_EQ(FnTriggerGate{}, (FnTriggerGate{false, false, 0, false}));
    EXPECT_EQ(FnTriggerGate::tapLatchThreshold, 0.35);
}

} // namespace
} // namespace scrivet::gate_tests
