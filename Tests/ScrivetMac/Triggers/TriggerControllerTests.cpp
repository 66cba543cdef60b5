// The triggers' face of the real take controller: calls pass through, and the state observer sees
// each published state and listen notice as it becomes current.

#include "ScrivetMac/Triggers/TriggerController.hpp"

#include "ScrivetMac/Controller/ControllerFixture.hpp"
#include "ScrivetMac/Hotkey/FakeGlobalShortcuts.hpp"
#include "TriggerFakes.hpp"

#include <algorithm>

namespace scrivet::test {
namespace {

using Destination = DictationController::TakeDestination;
using State = DictationController::State;

// Puts the TriggerController face over the real controller that the base fixture builds. The
// controller must be made before its face, and the destructor drops the face before the base
// fixture's members are destroyed.
class TriggerControllerTest : public ControllerFixture {
protected:
    TriggerControllerTest() {
        makeController();
        face = makeTriggerController(controller);
    }
    ~TriggerControllerTest() override { face.reset(); }

    std::unique_ptr<TriggerController> face;
};

TEST_F(TriggerControllerTest, CallsReachTheControllerAndTheObserverSeesEachValueAsItBecomesCurrent) {
    std::vector<std::pair<State, std::optional<ListenNotice>>> seen;
    face->observeState([&](const State& state, const std::optional<ListenNotice>& notice) {
        seen.emplace_back(state, notice);
    });
    // Observing delivers the current pair at once, before anything changes, so an observer needs
    // no separate first read.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.back().first, State::idle());

    face->start(Destination::slate(false, std::nullopt), "url-scheme");
    EXPECT_TRUE(face->isRecording());
    EXPECT_NE(face->takeDestination().asSlate(), nullptr);
    // No loop runs between the start and this check: the observer is called during the change, and
    // by then the controller's own state already has the new value.
    EXPECT_EQ(seen.back().first, controller->state.value());
    EXPECT_EQ(seen.back().first, State::preparing());

    controller->listenNotice.set(ListenNotice::slowEngage());
    // A notice arrives together with the unchanged state, so the observer gets the full pair
    // whichever half changed.
    EXPECT_EQ(seen.back(), (std::pair{State::preparing(), std::optional{ListenNotice::slowEngage()}}));
    controller->listenNotice.set(std::nullopt);

    face->cancelDictation("hud-discard", CaptureTakeOutcome::cancelled);
    EXPECT_TRUE(traced("cancel trigger=hud-discard"));
    EXPECT_FALSE(face->isRecording());
    EXPECT_EQ(seen.back().first, controller->state.value());

    face->flashMode(FormattingMode::structured);
    EXPECT_EQ(seen.back().first, State::modeChanged(FormattingMode::structured));

    EXPECT_FALSE(face->hasCommandInputSink());
    controller->setCommandInputSink([](const std::string&) {});
    EXPECT_TRUE(face->hasCommandInputSink());
    controller->setCommandInputSink(nullptr);

    // Gone, the face no longer observes.
    const auto count = seen.size();
    face.reset();
    controller->state.set(State::listening("x"));
    EXPECT_EQ(seen.size(), count);
    // Sets the made-up listening state back, so that it does not outlast the test.
    controller->state.set(State::idle());
}

TEST_F(TriggerControllerTest, AURLToggleStartsAndStopsARealTakeAndTheOverlayFollows) {
    CallList calls;
    FakeTriggerHost host{calls};
    FakeGlobalShortcuts shortcuts;
    HotkeyManager manager{shortcuts, *clock, mainQueue};
    auto triggers = TakeTriggers::make({*face, host, &manager, *clock, mainQueue});
    triggers->observeState();
    // Passes the 900 ms hide that follows launch, whose calls are then cleared. The count of one
    // hide at the end would otherwise include it.
    advance(1000ms);
    calls.clear();

    triggers->openURLs({"scrivet://toggle"});
    settle();
    EXPECT_TRUE(traced("start trigger=url-scheme dest=focusedApp"));
    EXPECT_TRUE(controller->isRecording.value());
    EXPECT_EQ(calls, (CallList{"hideCommandBarAtOnce", "showOverlay"}));

    feed(5); // too short to keep: the take ends at once
    triggers->openURLs({"scrivet://toggle"});
    settle();
    EXPECT_FALSE(controller->isRecording.value());
    // Ending the take starts the hide delay. The refresh comes last, after the hide, and the count
    // shows that the whole take led to a single hide.
    advance(900ms);
    EXPECT_EQ(calls.back(), "refreshCommandBarVisibility");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "hideOverlay"), 1);
    triggers.reset();
}

} // namespace
} // namespace scrivet::test
