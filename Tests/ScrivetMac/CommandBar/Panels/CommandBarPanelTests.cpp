// The bar's panel over a fake window, fake screens and a fake pointer on a manual clock: its fades and
// generations, its place on the screen under the pointer, the pointer's proximity while it is shown,
// and when clicks pass through it.

#include "ScrivetMac/CommandBar/Panels/CommandBarPanel.hpp"

#include "PanelFakes.hpp"
#include "Support/FakePointerMonitor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

class CommandBarPanelTest : public ::testing::Test {
protected:
    CommandBarCallbacks callbacks() {
        CommandBarCallbacks result;
        result.onHide = [this] { calls.push_back("hide"); };
        result.onOpenSettings = [this] { calls.push_back("settings"); };
        return result;
    }
    // The panel owns the window it gets; the fixture keeps only a borrowed pointer for looking at
    // it. The model and callbacks passed in are ignored, as the fake is driven directly by the
    // tests.
    CommandBarWindowFactory windows() {
        return [this](CommandBarModel&, const CommandBarCallbacks&) {
            auto made = std::make_unique<testing::FakeBarWindow>();
            window = made.get();
            return made;
        };
    }
    // A desktop point `local` inside the panel's window.
    PointerLocation at(BarPoint local) const {
        // Read on each call, because a show can move the window. A point is only meaningful once
        // the panel has been placed.
        const PanelPoint origin = window->origin();
        return {origin.x + local.x, origin.y + local.y};
    }
    // In the window's own coordinates, for its size of 420 × 479; pass it through at() before
    // giving it to the pointer.
    BarPoint zoneCentre() const {
        const BarRect zone = CommandBarHosting::hoverZone({420, 479});
        return {zone.midX(), zone.midY()};
    }
    long outs() const { return std::count(window->events.begin(), window->events.end(), "out"); }
    long fronts() const { return std::count(window->events.begin(), window->events.end(), "front"); }

    testing::OverlayClock time; // first
    testing::FakeScreens screens = testing::FakeScreens::twoScreens();
    testing::FakePointerMonitor pointer;
    std::vector<std::string> calls;
    // Must be declared before the panel: the factory runs inside the panel's constructor and sets
    // this pointer, and a later initialiser would reset it to null.
    testing::FakeBarWindow* window = nullptr;
    CommandBarPanel panel{callbacks(), windows(), screens, pointer, time.clock, time.mainQueue};
};

// The bar's window exists from construction on, unlike the cards' windows, which are made on show.
// The state before the first show can therefore be checked here.
TEST_F(CommandBarPanelTest, StartsTransparentAndPassingClicksThroughUntilShown) {
    EXPECT_FALSE(panel.isShown());
    EXPECT_FALSE(window->isOnScreen());
    EXPECT_EQ(window->opacity(), 0);
    EXPECT_TRUE(window->clickThrough());
    EXPECT_FALSE(pointer.isRunning());
}

TEST_F(CommandBarPanelTest, ASecondShowDoesNotRestartTheFadeOrTheMonitor) {
    panel.show();
    // Half of the 180 ms fade. Together with the 95 ms further down it makes 185 ms, just past the
    // end, so a fade restarted by the second show would still be running there.
    time.pass(90ms);
    const double halfway = window->opacity();
    EXPECT_GT(halfway, 0.3);
    EXPECT_LT(halfway, 0.7);
    panel.show();
    EXPECT_EQ(window->opacity(), halfway); // not started again from 0
    time.pass(95ms);
    EXPECT_EQ(window->opacity(), 1.0) << "the fade ends 0.18 s after the first show";
    EXPECT_EQ(fronts(), 1);
    EXPECT_EQ(pointer.starts, 1);
    // Each show counts as a new generation, even one that restarts neither the fade nor the
    // monitor.
    EXPECT_EQ(panel.generation(), 2);
}

TEST_F(CommandBarPanelTest, AShowDuringTheFadeOutKeepsTheBarOnScreen) {
    const struct {
        const char* name;
        // No value means that the bar is not shown again.
        std::optional<Duration> showAgainAfter;
        bool onScreen;
    } cases[] = {
        {"hidden for good", std::nullopt, false},
        {"shown again half-way through the fade", 100ms, true},
        {"shown again just before the fade ends", 195ms, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        panel.show();
        time.pass(300ms);
        // Drops the events of this show and of earlier rows, whose closing hideAtOnce also orders
        // the window out, so that the counts cover only the hide below.
        window->events.clear();
        panel.hide();
        EXPECT_FALSE(panel.isShown());
        EXPECT_FALSE(pointer.isRunning());
        if (c.showAgainAfter) {
            time.pass(*c.showAgainAfter);
            panel.show();
        }
        // Outlasts the old fade-out in every row. Its completion must not order out a bar that has
        // been shown again since, not even one shown at 195 ms.
        time.pass(500ms);
        EXPECT_EQ(window->isOnScreen(), c.onScreen);
        EXPECT_EQ(outs(), c.onScreen ? 0 : 1);
        EXPECT_EQ(window->opacity(), c.onScreen ? 1.0 : 0.0);
        panel.hideAtOnce();
    }
}

TEST_F(CommandBarPanelTest, HidingAtOnceOrdersTheBarOutWithoutAFadeAndRestsIt) {
    panel.show();
    time.pass(300ms);
    // The bar is opened and given a popup first, so the checks after hiding prove a reset and not
    // merely the initial state.
    pointer.move(at(zoneCentre()).x, at(zoneCentre()).y);
    ASSERT_TRUE(panel.model().hovering());
    panel.model().setShowMore(true);
    const long before = panel.generation();

    panel.hideAtOnce();
    EXPECT_FALSE(window->isOnScreen());
    EXPECT_EQ(window->opacity(), 0);
    EXPECT_FALSE(panel.isShown());
    EXPECT_FALSE(pointer.isRunning());
    EXPECT_FALSE(panel.model().hovering());
    EXPECT_FALSE(panel.model().showMore());
    EXPECT_FALSE(window->hosting().pillShown);
    // Hiding counts as a generation too, by exactly one.
    EXPECT_EQ(panel.generation(), before + 1);
    // Time for anything still scheduled to run; nothing may bring the bar back.
    time.pass(300ms);
    EXPECT_FALSE(window->isOnScreen());
}

TEST_F(CommandBarPanelTest, StandsAtTheBottomCentreOfTheScreenUnderThePointer) {
    // Screen 0: 1280 × 800, available from y 30 to 800. Screen 1 to its right: 1920 × 1080, available to
    // y 1032. The window is 420 × 479, its bottom 6 above the available area's bottom (y down).
    const struct {
        const char* name;
        PanelPoint pointer;
        PanelPoint origin;
    } cases[] = {
        {"first screen", {100, 100}, {640 - 210, 800 - 6 - 479}},
        {"second screen", {2000, 500}, {1280 + 960 - 210, 1032 - 6 - 479}},
        {"the first column of the second screen", {1280, 0}, {1280 + 960 - 210, 1032 - 6 - 479}},
        {"on no screen: the primary one", {-50, 900}, {640 - 210, 800 - 6 - 479}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Placement asks the screens for the pointer's position; the pointer monitor plays no part
        // in it. The bar is never hidden between rows, so each show also has to move a bar that is
        // already on screen. For the first row that gives x = 640 - 210 = 430 and y = 800 - 6 -
        // 479 = 315.
        screens.at = c.pointer;
        panel.show();
        EXPECT_EQ(window->origin(), c.origin);
    }
}

TEST_F(CommandBarPanelTest, ThePointerSwellsTheRestingBarThenOpensItAndLeavingTheFrameRestsIt) {
    panel.show();
    time.pass(300ms);
    const BarPoint zone = zoneCentre();

    // Far away: nothing changes, clicks pass through.
    pointer.move(at({10, 10}).x, at({10, 10}).y);
    EXPECT_FALSE(panel.model().hovering());
    EXPECT_EQ(panel.model().proximityScale(), 1.0);
    EXPECT_TRUE(window->clickThrough());

    // Near the bar, above its zone: it swells and still lets clicks through.
    const BarPoint near{zone.x, zone.y - 24};
    // Computed in window coordinates, while the pointer reports desktop ones, so equality below
    // shows that the panel converts between them. The two bounds make sure that the point really
    // lies in the swelling range and not at either end of it.
    const double expected = CommandBarHosting::restingProximity(near, {420, 479}).scale;
    ASSERT_GT(expected, 1.0);
    ASSERT_LT(expected, 1.8);
    pointer.move(at(near).x, at(near).y);
    EXPECT_FALSE(panel.model().hovering());
    EXPECT_EQ(panel.model().proximityScale(), expected);
    EXPECT_TRUE(window->clickThrough());

    // On the bar: it opens and takes clicks.
    pointer.move(at(zone).x, at(zone).y);
    EXPECT_TRUE(panel.model().hovering());
    EXPECT_FALSE(window->clickThrough());
    EXPECT_TRUE(window->hosting().pillShown);

    // Popups open, the pointer moves over the window away from the bar: the bar stays open.
    window->hosting().onCursorX(12);
    // The popups, like the cursor position set above, give the reset at the end something to
    // clear.
    panel.model().setShowMore(true);
    panel.model().setShowTransforms(true);
    pointer.move(at({5, 5}).x, at({5, 5}).y);
    EXPECT_TRUE(panel.model().hovering());
    EXPECT_TRUE(panel.model().showMore());

    // Out of the 420 × 479 frame (the right edge belongs to the neighbour): back to rest.
    pointer.move(at({420, 200}).x, at({420, 200}).y);
    // The frame covers x from 0 up to but not including 420, so a pointer at exactly 420 is
    // already outside.
    EXPECT_FALSE(panel.model().hovering());
    EXPECT_FALSE(panel.model().showMore());
    EXPECT_FALSE(panel.model().showTransforms());
    EXPECT_EQ(panel.model().cursorX(), std::nullopt);
    EXPECT_EQ(panel.model().proximityScale(), 1.0);
    EXPECT_TRUE(window->clickThrough());
    EXPECT_FALSE(window->hosting().pillShown);
}

// Here the hosting view reports the changes itself, without any pointer move, and they must reach
// the same state. The end of a hover also closes the popup and clears the cursor position.
TEST_F(CommandBarPanelTest, TheViewsHoverChangesReachTheModelAndTheClickThrough) {
    panel.show();
    window->hosting().onHoverChange(true);
    EXPECT_TRUE(panel.model().hovering());
    EXPECT_FALSE(window->clickThrough());
    window->hosting().onProximityScale(1.5);
    window->hosting().onCursorY(40);
    EXPECT_EQ(panel.model().proximityScale(), 1.5);
    EXPECT_EQ(panel.model().cursorY(), 40);
    panel.model().setShowTransforms(true);
    window->hosting().onHoverChange(false);
    EXPECT_FALSE(panel.model().showTransforms());
    EXPECT_EQ(panel.model().cursorY(), std::nullopt);
    EXPECT_TRUE(window->clickThrough());
}

TEST_F(CommandBarPanelTest, AShowRestsABarComingBackButKeepsOneOpenUnderThePointerOrBusy) {
    const struct {
        const char* name;
        bool hiddenBetween;
        bool busy;
        // Covers hover, popup, pill and click-through together: a bar is either kept open in all
        // of them or put to rest in all of them.
        bool keptOpen;
    } cases[] = {
        {"hidden, then shown again", true, false, false},
        {"shown again while open under the pointer", false, false, true},
        {"shown again while busy", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        panel.show();
        pointer.move(at(zoneCentre()).x, at(zoneCentre()).y);
        ASSERT_TRUE(panel.model().hovering());
        panel.model().setShowTransforms(true);
        if (c.busy) panel.model().setBusy("Improving…");
        // Only this separates the first row from the second. The pointer has not moved since, yet
        // a bar that comes back starts at rest.
        if (c.hiddenBetween) panel.hideAtOnce();
        panel.show();
        EXPECT_EQ(panel.model().hovering(), c.keptOpen);
        EXPECT_EQ(panel.model().showTransforms(), c.keptOpen);
        EXPECT_EQ(window->clickThrough(), !c.keptOpen);
        EXPECT_EQ(window->hosting().pillShown, c.keptOpen);
        EXPECT_EQ(panel.model().busy(), c.busy ? std::optional<std::string>("Improving…") : std::nullopt);
        // The panel is shared by the rows, so the label is cleared before the next one starts.
        panel.model().setBusy(std::nullopt);
        panel.hideAtOnce();
    }
}

TEST_F(CommandBarPanelTest, ThePointerIsFollowedOnlyWhileTheBarIsShown) {
    panel.show();
    panel.show();
    EXPECT_TRUE(pointer.isRunning());
    EXPECT_EQ(pointer.starts, 1);
    panel.hide();
    EXPECT_FALSE(pointer.isRunning());
    EXPECT_EQ(pointer.stops, 1);
    // A move that the pointer's source had already queued finds the bar hidden.
    panel.pointerMoved(at(zoneCentre()));
    EXPECT_FALSE(panel.model().hovering());
    panel.show();
    // The hide stopped the monitor, so this show has to start it again, unlike the repeated show
    // at the top.
    EXPECT_EQ(pointer.starts, 2);
}

TEST_F(CommandBarPanelTest, RefreshingThePillFollowsTheBusyLabel) {
    panel.show();
    panel.model().setBusy("Working…");
    // Taken after the label is set, so the increase checked below can only come from refreshPill.
    // The pointer is not on the bar, so the label alone makes the pill appear.
    const int redraws = window->redraws;
    panel.refreshPill();
    EXPECT_TRUE(window->hosting().pillShown);
    EXPECT_GT(window->redraws, redraws);
    panel.model().setBusy(std::nullopt);
    panel.refreshPill();
    EXPECT_FALSE(window->hosting().pillShown);
}

} // namespace
} // namespace scrivet
