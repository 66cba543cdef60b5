// The instruction and preview cards: where they stand (below the selection, above it, centred, kept on
// the available area; the screen of the selection or of the pointer), and their panels over fake
// windows on a manual clock (made on show, released on dismissal, fades, the dismissal race).

#include "ScrivetMac/CommandBar/Panels/CardPlacement.hpp"
#include "ScrivetMac/CommandBar/Panels/CommandInputPanel.hpp"
#include "ScrivetMac/CommandBar/Panels/PolishPreviewPanel.hpp"

#include "PanelFakes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

// Screen 0's available area: 1280 wide, from y 30 to y 800.
constexpr PanelRect visible{0, 30, 1280, 770};

// Frames are those of the window, which is 24 larger than the visible card on each side. Below the
// selection, y is its bottom plus 24 (100 + 20 + 24 = 144) and x is its middle minus half the
// width (500 - 264 = 236). That place holds while the window's bottom is at most 800 - 8 = 792;
// otherwise y is the selection's top plus 16 minus the height (700 + 16 - 200 = 516).
TEST(CardPlacementTest, PlacesTheCardBelowAboveOrCentredAndKeepsItOnTheArea) {
    const struct {
        const char* name;
        // No value and a box with neither width nor height both count as no selection. A caret has
        // no width but does have a height, so it still anchors the card.
        std::optional<ScreenRect> anchor;
        PanelSize size;
        // The frame after clamping. For a width of 528, x stays between -24 and 1280 - 528 + 24 =
        // 776, so the card and not its margin meets the edge. The top stops at 30 - 24 = 6, and
        // that limit wins over the bottom one when the window is taller than the area.
        PanelRect frame;
    } cases[] = {
        // The window's top edge 24 under the selection's bottom edge, centred on the selection.
        {"below the selection", ScreenRect{400, 100, 200, 20}, {528, 200}, {236, 144, 528, 200}},
        {"below a caret (a height, no width)", ScreenRect{400, 100, 0, 18}, {528, 200}, {136, 142, 528, 200}},
        // No room below (the card would come within 8 of the bottom): the window's bottom edge 16 under
        // the selection's top edge, so the card's own bottom is 8 above it.
        {"above a selection low on the screen", ScreenRect{400, 700, 200, 20}, {528, 200}, {236, 516, 528, 200}},
        {"above (then kept under the top) when the card would end 7 from the bottom",
         ScreenRect{400, 100, 200, 20}, {528, 800 - 7 - 144}, {236, 30 - 24, 528, 649}},
        {"below when it ends exactly 8 from the bottom",
         ScreenRect{400, 100, 200, 20}, {528, 800 - 8 - 144}, {236, 144, 528, 648}},
        {"centred without a selection", std::nullopt, {528, 200}, {376, 315, 528, 200}},
        {"centred for an empty box", ScreenRect{400, 100, 0, 0}, {528, 200}, {376, 315, 528, 200}},
        {"kept to the left edge (its margin may cross it)", ScreenRect{0, 100, 10, 10}, {528, 200}, {-24, 134, 528, 200}},
        {"kept to the right edge", ScreenRect{1270, 100, 10, 10}, {528, 200}, {1280 - 528 + 24, 134, 528, 200}},
        {"above but kept under the area's top", ScreenRect{400, 60, 10, 700}, {528, 200}, {141, 6, 528, 200}},
        {"taller than the area: its top stays on screen", ScreenRect{400, 40, 10, 10}, {528, 900}, {141, 6, 528, 900}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CardPlacement::positionPanel(c.anchor, c.size, visible), c.frame);
    }
}

TEST(CardPlacementTest, TheRuleWrittenForUpwardYIsFlippedForTheDesktop) {
    // With y growing downward, "below the selection" is a larger y and "above" a smaller one: the card
    // under a selection high on the screen starts after it, the card over a low one ends before it.
    const ScreenRect high{600, 200, 100, 20};
    const PanelRect under = CardPlacement::positionPanel(high, {468, 180}, visible);
    // The window starts at 220 + 24 = 244 and the card at 268. One margin lies between selection
    // and window, the other between the window's edge and the card, so the visible gap is 48.
    EXPECT_EQ(under.y + CardPlacement::margin, high.maxY() + 2 * CardPlacement::margin);
    EXPECT_GT(under.y, high.maxY());

    const ScreenRect low{600, 760, 100, 20};
    // Below, the window would end at 780 + 24 + 180 = 984, past the limit of 792, so it goes
    // above, at 760 + 16 - 180 = 596.
    const PanelRect over = CardPlacement::positionPanel(low, {468, 180}, visible);
    EXPECT_EQ(over.y + over.height - CardPlacement::margin, low.y - CardPlacement::bottomRoom);
    // The window's bottom, 776, lies past the selection's top at 760 because its margin overlaps
    // the selection; only the card itself, ending at 752, clears it. That is why this compares
    // with maxY and not with y.
    EXPECT_LT(over.y + over.height, low.maxY());
}

// The rows walk the fallbacks in order: the screen holding the selection's centre, the pointer's
// screen, the primary one, the first in the list. A box from 1200 to 1300 has its centre at 1250,
// left of the border at 1280, so it belongs to the first screen although it reaches into the
// second.
TEST(CardPlacementTest, TheCardGoesToTheSelectionsScreenElseToThePointers) {
    auto screens = testing::FakeScreens::twoScreens();
    const PanelRect first = screens.list[0].available;
    const PanelRect second = screens.list[1].available;
    const struct {
        const char* name;
        std::optional<ScreenRect> anchor;
        PanelPoint pointer;
        // An index into the list of screens; no value means that none is marked as primary.
        std::optional<std::size_t> primary;
        std::optional<PanelRect> area;
    } cases[] = {
        {"the selection's screen, not the pointer's", ScreenRect{1500, 300, 100, 20}, {100, 100}, 0, second},
        {"the selection's centre decides", ScreenRect{1200, 300, 100, 20}, {2000, 100}, 0, first},
        {"no selection: the pointer's screen", std::nullopt, {2000, 100}, 0, second},
        {"an empty box counts as none", ScreenRect{1500, 300, 0, 0}, {100, 100}, 0, first},
        {"a selection off every screen: the pointer's", ScreenRect{-500, -500, 10, 10}, {2000, 100}, 0, second},
        {"the pointer off every screen: the primary", std::nullopt, {-5, -5}, 1, second},
        {"no primary either: the first", std::nullopt, {-5, -5}, std::nullopt, first},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one set of screens, so both the pointer and the primary index are set
        // each round and nothing carries over from the row before.
        screens.at = c.pointer;
        screens.primaryIndex = c.primary;
        EXPECT_EQ(CardPlacement::cardArea(c.anchor, screens), c.area);
    }
    screens.list.clear();
    // Without screens even a real selection yields no area, so callers must handle an empty
    // result.
    EXPECT_EQ(CardPlacement::cardArea(ScreenRect{1, 1, 1, 1}, screens), std::nullopt);
}

// What both cards' fixtures share: the clock first, the screens, and the callbacks' calls.
class CardPanelTest : public ::testing::Test {
protected:
    // The name is captured by value, because the callback runs long after the argument is gone.
    // The fixture is captured by pointer and has to outlive the panel that holds the callback.
    std::function<void()> record(std::string name) {
        return [this, name] { calls.push_back(name); };
    }

    // Members are destroyed in reverse order and a derived fixture's before these, so the clock
    // and its queue outlive the panels that were built on them.
    testing::OverlayClock time; // first
    testing::FakeScreens screens = testing::FakeScreens::twoScreens();
    std::vector<std::string> calls;
};

class CommandInputPanelTest : public CardPanelTest {
protected:
    // The tag goes in front of each callback's name, so a test can tell which show a recorded call
    // belongs to.
    void showWith(const std::string& tag, std::optional<ScreenRect> near = std::nullopt) {
        panel.show(near, "Custom", "Tell me", record(tag + " apply"), record(tag + " cancel"), record(tag + " mic"));
    }

    testing::CardWindows<testing::FakeInputWindow> windows;
    // Declared after the windows it is built from, so it is destroyed before them.
    CommandInputPanel panel{testing::fakeInputWindows(windows), screens, time.clock, time.mainQueue};
};

TEST_F(CommandInputPanelTest, ShowingMakesTheWindowTakesTheKeysAndFadesIn) {
    // Text put in before the show proves that show clears the instruction, rather than finding it
    // empty by chance.
    panel.model().setInstruction("left from last time");
    EXPECT_FALSE(panel.isShown());
    EXPECT_EQ(windows.made, 0) << "no window before the first show";

    showWith("a", ScreenRect{400, 100, 200, 20});
    ASSERT_EQ(windows.alive, 1);
    auto* window = windows.last;
    EXPECT_TRUE(panel.isShown());
    EXPECT_EQ(panel.model().instruction(), "");
    EXPECT_EQ(panel.model().title(), "Custom");
    EXPECT_EQ(panel.model().placeholder(), "Tell me");
    // The selection's middle is 500 and half of this 468 wide window is 234; the top is 120 + 24 =
    // 144.
    EXPECT_EQ(window->origin(), (PanelPoint{500 - 234, 144}));
    EXPECT_EQ(window->events, (std::vector<std::string>{"front", "keys"}));
    EXPECT_EQ(window->opacity(), 0);
    // Half of the 140 ms fade. The wide bounds leave room for the easing curve and for opacity
    // changing only once per display frame.
    time.pass(70ms);
    EXPECT_GT(window->opacity(), 0.3);
    EXPECT_LT(window->opacity(), 0.7);
    time.pass(60ms);
    EXPECT_LT(window->opacity(), 1.0) << "0.14 s in";
    time.pass(PanelAnimator::frame + 10ms); // the first display frame after the fade's end
    EXPECT_EQ(window->opacity(), 1.0);
}

// The window made by the first show stays in use, so its buttons must look up the current
// callbacks when clicked and not keep those they were created with.
TEST_F(CommandInputPanelTest, TheCardsButtonsCallTheCallbacksOfTheLatestShow) {
    showWith("first");
    showWith("second");
    EXPECT_EQ(windows.made, 1) << "a second show keeps the window";
    windows.last->actions.onApply();
    windows.last->actions.onToggleMic();
    EXPECT_EQ(calls, (std::vector<std::string>{"second apply", "second mic"}));
}

TEST_F(CommandInputPanelTest, DismissingStopsDictatingOrdersOutAndReleasesTheWindowButKeepsTheText) {
    showWith("a");
    panel.model().setInstruction("make it formal");
    panel.model().setDictating(true);
    // A borrowed pointer, valid only until the queue is drained below; the release is deferred,
    // which is why the window can still be asked whether it is on screen after the dismissal.
    auto* window = windows.last;
    panel.dismiss();
    EXPECT_FALSE(panel.isShown());
    EXPECT_FALSE(panel.model().dictating());
    EXPECT_FALSE(window->isOnScreen());
    EXPECT_EQ(panel.model().instruction(), "make it formal");
    time.drain();
    EXPECT_EQ(windows.alive, 0);
    panel.dismiss(); // without a window: nothing
    EXPECT_EQ(windows.alive, 0);
}

TEST_F(CommandInputPanelTest, ACancelThatDismissesFromTheCardsOwnButtonLeavesTheWindowUntilTheTurnEnds) {
    panel.show(std::nullopt, "Custom", "Tell me", {}, [this] { panel.dismiss(); }, {});
    windows.last->actions.onCancel(); // the window would be destroyed under its own button otherwise
    // The panel already counts as dismissed, yet the window lives on until the queue runs, so the
    // button's handler can return into an object that still exists.
    EXPECT_EQ(windows.alive, 1);
    EXPECT_FALSE(panel.isShown());
    time.drain();
    EXPECT_EQ(windows.alive, 0);
}

TEST_F(CommandInputPanelTest, AShowInTheTurnOfADismissalTakesTheSameWindowBack) {
    showWith("a");
    panel.dismiss();
    // The release queued by the dismissal is still pending here. When the queue is drained it must
    // notice the new show and leave the window alone.
    showWith("b");
    time.drain();
    EXPECT_EQ(windows.made, 1);
    EXPECT_EQ(windows.alive, 1);
    EXPECT_TRUE(panel.isShown());
    EXPECT_TRUE(windows.last->isOnScreen());
    time.pass(200ms);
    EXPECT_EQ(windows.last->opacity(), 1.0);
}

class PolishPreviewPanelTest : public CardPanelTest {
protected:
    PreviewCallbacks callbacks(const std::string& tag) {
        return {record(tag + " replace"), record(tag + " copy"), record(tag + " redo"), record(tag + " follow")};
    }

    testing::CardWindows<testing::FakeCardWindow> windows;
    PolishPreviewPanel panel{testing::fakePreviewWindows(windows), screens, time.clock, time.mainQueue};
};

TEST_F(PolishPreviewPanelTest, ShowingFillsTheCardPlacesItAndFadesItInWithoutTakingTheKeys) {
    // A busy state left from an earlier card must not survive the next show.
    panel.model().setBusy(true);
    panel.show("Improved", "A clearer text.", ScreenRect{400, 700, 200, 20}, callbacks("a"));
    auto* window = windows.last;
    EXPECT_EQ(panel.model().title(), "Improved");
    EXPECT_EQ(panel.model().text(), "A clearer text.");
    EXPECT_FALSE(panel.model().busy());
    EXPECT_EQ(window->origin(), (PanelPoint{236, 516}));
    EXPECT_EQ(panel.frame(), (ScreenRect{236, 516, 528, 200}));
    // Only ordered to the front: unlike the instruction card, this one never asks for the keys.
    EXPECT_EQ(window->events, (std::vector<std::string>{"front"}));
    time.pass(80ms);
    EXPECT_GT(window->opacity(), 0.3);
    EXPECT_LT(window->opacity(), 0.7);
    time.pass(70ms);
    EXPECT_LT(window->opacity(), 1.0) << "0.16 s in";
    time.pass(PanelAnimator::frame + 10ms);
    EXPECT_EQ(window->opacity(), 1.0);
    window->actions.onReplace();
    window->actions.onFollowUp();
    EXPECT_EQ(calls, (std::vector<std::string>{"a replace", "a follow"}));
}

TEST_F(PolishPreviewPanelTest, DismissingTellsTheFlowFadesOutAndReleasesTheWindow) {
    panel.setOnDismissed(record("dismissed"));
    panel.show("Improved", "Text", std::nullopt, callbacks("a"));
    // Longer than the 160 ms fade-in, so the fade-out starts from full opacity.
    time.pass(200ms);
    windows.last->actions.onDiscard();
    // The flow is told at once, before the fade-out has run, while the window is still alive.
    EXPECT_EQ(calls, (std::vector<std::string>{"dismissed"}));
    EXPECT_TRUE(panel.isDismissing());
    time.pass(70ms);
    ASSERT_EQ(windows.alive, 1) << "still fading";
    EXPECT_LT(windows.last->opacity(), 0.7);
    time.pass(80ms);
    EXPECT_EQ(windows.alive, 0);
    EXPECT_EQ(panel.frame(), std::nullopt);
    EXPECT_FALSE(panel.isDismissing());

    panel.dismiss(); // no window: the flow is still told
    EXPECT_EQ(calls, (std::vector<std::string>{"dismissed", "dismissed"}));
}

TEST_F(PolishPreviewPanelTest, ACardShownWhileTheOldOneFadesOutStays) {
    // Just after the fade-out starts, half-way through it, and just before it ends, where the old
    // fade's completion is closest to releasing the reused window.
    for (const Duration showAfter : {1ms, 70ms, 139ms}) {
        SCOPED_TRACE(std::to_string(showAfter.count()) + " ns");
        panel.show("Improved", "First", std::nullopt, callbacks("old"));
        time.pass(200ms);
        // The count grows with each round, because every round ends with the window released; only
        // a change within the round would mean that a second window was made.
        const int made = windows.made;
        panel.dismiss();
        time.pass(showAfter);
        panel.show("Prompt rewritten", "Second", std::nullopt, callbacks("new"));
        // Long enough for the old fade-out to have ended as well, so a late release would show up
        // in the checks below.
        time.pass(400ms);
        ASSERT_EQ(windows.alive, 1);
        EXPECT_EQ(windows.made, made) << "the fading window is kept";
        EXPECT_TRUE(windows.last->isOnScreen());
        EXPECT_EQ(windows.last->opacity(), 1.0);
        EXPECT_FALSE(panel.isDismissing());
        EXPECT_EQ(panel.model().text(), "Second");
        panel.dismiss();
        time.pass(400ms);
        EXPECT_EQ(windows.alive, 0);
    }
}

TEST_F(PolishPreviewPanelTest, ANewTextClearsBusyAndPlacesTheTallerCardAgain) {
    const ScreenRect selection{400, 500, 200, 20};
    panel.show("Improved", "Short", selection, callbacks("a"));
    // The window ends at 544 + 200 = 744, within the limit of 792. At a height of 320 it would end
    // at 864, so the new text moves it above, to 196.
    EXPECT_EQ(windows.last->origin().y, 520 + 24) << "below the selection";
    panel.model().setBusy(true);
    // The fake does not lay out text, so the test sets the new height itself. It has to do so
    // before replaceText, which places the card by the window's current size.
    windows.last->setSize({528, 320}); // the longer text's card
    panel.replaceText("A much longer text");
    EXPECT_FALSE(panel.model().busy());
    EXPECT_EQ(panel.model().text(), "A much longer text");
    EXPECT_EQ(windows.last->origin().y, 500 - 320 + 16) << "no room below any more: above it";
    EXPECT_EQ(windows.made, 1);
}

} // namespace
} // namespace scrivet
