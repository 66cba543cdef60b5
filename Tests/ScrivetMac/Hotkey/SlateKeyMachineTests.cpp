/*
 * Feeds scripted key events to a state machine that tells taps, double taps, holds and stops
 * apart, and compares the action each call returns. Times are passed in as numbers, so no clock or
 * timer runs and the limits can be hit exactly. The machine carries its state from one step to the
 * next, which makes the order of steps part of each scenario. A second test looks at the fields
 * that are left behind after a tap and a hold.
 */
#include "ScrivetMac/Hotkey/SlateKeyMachine.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace scrivet::slate_tests {
namespace {

using Action = SlateKeyMachine::Action;

// Both press events are a key-down; they differ in the flag handed to pressed(), which says
// whether a dictation is already running.
enum class Event { press, pressDictating, holdCheck, release };

// The time is in seconds from the scenario's start, and the expected action is what the machine
// must return for this very step.
struct Step {
    Event event;
    double at;
    Action expected;
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

Action feed(SlateKeyMachine& machine, const Step& step) {
    switch (step.event) {
    case Event::press: return machine.pressed(step.at, false);
    case Event::pressDictating: return machine.pressed(step.at, true);
    case Event::holdCheck: return machine.holdTimerFired(step.at);
    case Event::release: return machine.released(step.at);
    }
    // Reached for a value outside the enumerators, since each case above returns.
    return Action::none;
}

TEST(SlateKeyMachine, TapsHoldsAndDoubleTapsBecomeTheirActions) {
    const std::vector<Scenario> scenarios{
        {"a 0.2 s tap toggles the panel", {{Event::press, 0, Action::none}, {Event::release, 0.2, Action::togglePanel}}},
        {"a hold of 0.4 s dictates while held",
         {{Event::press, 0, Action::none}, {Event::holdCheck, 0.35, Action::beginHoldDictation},
          {Event::release, 0.4, Action::endHoldDictation}}},
        {"a hold check before the deadline does nothing",
         {{Event::press, 0, Action::none}, {Event::holdCheck, 0.34, Action::none}, {Event::release, 0.4, Action::togglePanel}}},
        {"key-downs 0.45 s apart are a double tap",
         {{Event::press, 0, Action::none}, {Event::release, 0.1, Action::togglePanel}, {Event::press, 0.45, Action::none},
          {Event::release, 0.5, Action::beginHandsFreeDictation}}},
        {"key-downs 0.6 s apart are two taps",
         {{Event::press, 0, Action::none}, {Event::release, 0.1, Action::togglePanel}, {Event::press, 0.6, Action::none},
          {Event::release, 0.7, Action::togglePanel}}},
        {"a double tap whose second press is held becomes a hold",
         {{Event::press, 0, Action::none}, {Event::release, 0.1, Action::togglePanel}, {Event::press, 0.3, Action::none},
          {Event::holdCheck, 0.65, Action::beginHoldDictation}, {Event::release, 0.9, Action::endHoldDictation}}},
        {"a press while a Slate take records stops it; a tap after it is a first tap",
         {{Event::press, 0, Action::none}, {Event::release, 0.1, Action::togglePanel},
          {Event::pressDictating, 0.2, Action::stopDictation}, {Event::holdCheck, 0.6, Action::none},
          {Event::release, 0.7, Action::none}, {Event::press, 0.8, Action::none}, {Event::release, 0.9, Action::togglePanel}}},
        {"repeated key-downs change nothing and keep the deadline",
         {{Event::press, 0, Action::none}, {Event::press, 0.2, Action::none}, {Event::holdCheck, 0.35, Action::beginHoldDictation},
          {Event::release, 0.5, Action::endHoldDictation}}},
        {"a key-up without a key-down does nothing", {{Event::release, 1, Action::none}}},
        {"a release at the deadline before the check is a tap",
         {{Event::press, 0, Action::none}, {Event::release, 0.35, Action::togglePanel}, {Event::holdCheck, 0.35, Action::none}}},
    };
    for (const auto& scenario : scenarios) {
        SlateKeyMachine machine;
        for (std::size_t i = 0; i < scenario.steps.size(); ++i)
            EXPECT_EQ(feed(machine, scenario.steps[i]), scenario.steps[i].expected) << scenario.name << ", step " << i;
        // Each scenario ends with the key up, whichever way its press was resolved.
        EXPECT_FALSE(machine.isDown) << scenario.name;
    }
}

// The tap is remembered by its key-down at 0, not its release at 0.1. The press at 0.2 is near
// enough for a double tap, but the check at 0.55, 0.35 later, turns it into a hold and forgets the
// tap, so a following tap counts as a first one.
TEST(SlateKeyMachine, HoldAndStopClearTheLastTap) {
    SlateKeyMachine machine;
    machine.pressed(0, false);
    machine.released(0.1);
    ASSERT_EQ(machine.lastTapDownAt, 0.0);
    machine.pressed(0.2, false);
    machine.holdTimerFired(0.55);
    EXPECT_FALSE(machine.lastTapDownAt.has_value());
    EXPECT_FALSE(machine.pendingHoldDeadline.has_value());
    machine.released(0.6);
    EXPECT_EQ(machine, (SlateKeyMachine{false, 0.2, false, false, std::nullopt, std::nullopt}));
}

} // namespace
} // namespace scrivet::slate_tests
