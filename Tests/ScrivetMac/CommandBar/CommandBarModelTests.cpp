// The bar's model and the hosting view's pointer rules: the resting bar's magnification by distance,
// the hover zone and the hit test in y-down and y-up views, the pointer's publication and the bar's
// three states.

#include "ScrivetMac/CommandBar/CommandBarModel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scrivet {
namespace {

// Pins down the geometry, pointer reports and state rules of the command bar with plain numbers,
// without a window. Points and panel size go into CommandBarHosting, which answers with a
// magnification, a hit result or a series of callback calls; the expected figures come from a 420
// by 479 panel. CommandBarModel is tested apart from it: setters go in, and the state and the
// observer count come out. The hosting view and the model are not joined here, so a pointer report
// changes no model.
constexpr BarSize barPanel{420, 479};
constexpr double barCentreX = 210;
constexpr double restingBarTop = 479 - 32; // the resting bar spans 28 to 32 above the bottom

// Outside the zone the scale is 1 + 0.8 * (1 - d / 34), where d is the distance to the bar's
// rectangle, not to its centre. The diagonal case lies 18 beside and 24 above the corner, so d is
// 30 and 4/34 of the growth is left. Inside the zone the scale is 1.8 whatever the distance, so it
// jumps at the zone's edge.
TEST(CommandBarHostingTest, RestingScaleFallsWithDistanceFromTheBarAndTheZoneOpensIt) {
    const struct {
        const char* where;
        BarPoint point; // y-down
        bool onBar;
        double scale;
    } cases[] = {
        {"the bar's centre", {barCentreX, 479 - 30}, true, 1.8},
        {"inside the zone, off the bar", {barCentreX + 59, 479 - 17}, true, 1.8},
        {"the zone's corner, inclusive", {barCentreX - 60, 479 - 44}, true, 1.8},
        {"just above the zone (12 above the bar)", {barCentreX, restingBarTop - 12.0001}, false, 1 + 0.8 * 22 / 34.0},
        {"17 above the bar", {barCentreX, restingBarTop - 17}, false, 1.4},
        {"just beside the zone (29 beside the bar)", {barCentreX + 31 + 29.0001, 479 - 30}, false, 1 + 0.8 * 5 / 34.0},
        {"34 above the bar", {barCentreX, restingBarTop - 34}, false, 1.0},
        {"far away", {0, 0}, false, 1.0},
        {"diagonal: 3-4-5 times 6 from the corner", {barCentreX + 31 + 18, restingBarTop - 24}, false, 1 + 0.8 * 4 / 34.0},
    };
    for (const auto& c : cases) {
        const auto result = CommandBarHosting::restingProximity(c.point, barPanel);
        EXPECT_EQ(result.onBar, c.onBar) << c.where;
        // The points just outside the zone lie 0.0001 beyond it, which moves the scale by about
        // 0.000002, hence the loose tolerance.
        EXPECT_NEAR(result.scale, c.scale, 1e-3) << c.where;
    }
}

TEST(CommandBarHostingTest, AYUpViewMeasuresFromItsBottomEdgeToo) {
    // The same places as seen by a view whose y grows upward: y is the height above the bottom.
    const struct {
        double aboveBottom;
        bool onBar;
        double scale;
    } cases[] = {{30, true, 1.8}, {16, true, 1.8}, {44, true, 1.8}, {32 + 17, false, 1.4}, {32 + 34, false, 1.0},
                 {10, false, 1 + 0.8 * (1 - 18 / 34.0)}, {479 - 30, false, 1.0}};
    // The last case, 449 above the bottom, has the same number as the bar's centre in y-down. A
    // y-up view that skipped the flip would give 1.8 there instead of 1.0.
    for (const auto& c : cases) {
        const auto up = CommandBarHosting::restingProximity({barCentreX, c.aboveBottom}, barPanel, false);
        const auto down = CommandBarHosting::restingProximity({barCentreX, barPanel.height - c.aboveBottom}, barPanel, true);
        EXPECT_EQ(up.onBar, c.onBar) << c.aboveBottom;
        EXPECT_NEAR(up.scale, c.scale, 1e-9) << c.aboveBottom;
        EXPECT_EQ(up, down) << "the flip mirrors every point " << c.aboveBottom;
    }
    // A rectangle's y is its smaller coordinate: the top edge at 435 in y-down, the bottom edge at
    // 16 in y-up. The size stays 120 by 28.
    EXPECT_EQ(CommandBarHosting::hoverZone(barPanel, true), (BarRect{150, 479 - 44, 120, 28}));
    EXPECT_EQ(CommandBarHosting::hoverZone(barPanel, false), (BarRect{150, 16, 120, 28}));
    EXPECT_EQ(CommandBarHosting::restingBar(barPanel, true), (BarRect{179, 479 - 32, 62, 4}));
    EXPECT_EQ(CommandBarHosting::restingBar(barPanel, false), (BarRect{179, 28, 62, 4}));
}

TEST(CommandBarHostingTest, AtRestOnlyTheHoverZoneTakesAPointWhileOpenOrBusyEveryPointIsOrdinary) {
    CommandBarHosting hosting;
    // The zone runs from x 150 to 270 and from y 435 to 463. So x 129 and y 434 pass through,
    // while the corner at 150, 463 is taken.
    const struct {
        BarPoint point;
        BarHit atRest;
    } cases[] = {
        {{barCentreX, 479 - 30}, BarHit::hostingView},
        {{barCentreX - 50 - 31, 479 - 30}, BarHit::passThrough}, // 50 left of the bar
        {{barCentreX - 60, 479 - 16}, BarHit::hostingView},      // the zone's edge counts
        {{barCentreX, 479 - 45}, BarHit::passThrough},
        {{barCentreX, 100}, BarHit::passThrough},
    };
    for (const auto& c : cases) {
        // One hosting object serves all the cases, so the flag left true by the previous round has
        // to be cleared first.
        hosting.pillShown = false;
        EXPECT_EQ(hosting.hitTest(c.point, barPanel), c.atRest) << c.point.x << "," << c.point.y;
        hosting.pillShown = true;
        EXPECT_EQ(hosting.hitTest(c.point, barPanel), BarHit::ordinary);
    }
}

TEST(CommandBarHostingTest, PointerMovesPublishXThenYAndLeavingResetsEverythingInOrder) {
    CommandBarHosting hosting;
    std::vector<std::string> calls;
    // Cuts the coordinate to a whole number, and gives an absent one a word of its own so that a
    // reset shows in the list.
    const auto text = [](std::optional<double> v) { return v ? std::to_string(int(*v)) : std::string("none"); };
    hosting.pointerMoved({1, 2}); // nothing set: nothing happens
    hosting.onHoverChange = [&](bool v) { calls.push_back(std::string("hover ") + (v ? "true" : "false")); };
    hosting.onProximityScale = [&](double v) { calls.push_back("scale " + std::to_string(v)); };
    hosting.onCursorX = [&](std::optional<double> v) { calls.push_back("x " + text(v)); };
    hosting.onCursorY = [&](std::optional<double> v) { calls.push_back("y " + text(v)); };
    hosting.pointerMoved({12, 34});
    hosting.pointerExited();
    // A move reports only the two coordinates, neither hover nor scale. Leaving ends the hover and
    // the magnification before it clears the coordinates.
    EXPECT_EQ(calls, (std::vector<std::string>{"x 12", "y 34", "hover false", "scale 1.000000", "x none", "y none"}));
}

TEST(CommandBarModelTest, BusyWinsOverOpenAndAnEmptyLabelCountsAsBusy) {
    CommandBarModel model;
    EXPECT_EQ(model.state(), CommandBarState::resting);
    EXPECT_FALSE(model.expanded());
    model.setHovering(true);
    EXPECT_EQ(model.state(), CommandBarState::open);
    // Busy is an optional label, so an empty string is still a value; only nullopt clears it.
    model.setBusy(std::string());
    EXPECT_EQ(model.state(), CommandBarState::busy);
    // With the hover gone, only the busy label can be holding the bar open.
    model.setHovering(false);
    EXPECT_TRUE(model.expanded()) << "an empty busy label still expands the bar";
    model.setHovering(true);
    model.setBusy(std::nullopt);
    EXPECT_EQ(model.state(), CommandBarState::open) << "clearing busy with the pointer on the bar shows the row";
}

TEST(CommandBarModelTest, ObserversHearEachChangeOnceAndNothingForAnUnchangedValue) {
    CommandBarModel model;
    int heard = 0;
    const auto id = model.observe([&] { ++heard; });
    model.setCursorX(10.0);
    model.setCursorX(10.0);
    model.setHovering(false);
    model.setCustomTransforms({{"a", "Formal", "Make it formal", 0}});
    model.setCustomTransforms({{"a", "Formal", "Make it formal", 0}});
    // Two of the five calls change something: the first cursor position and the first list.
    // Hovering was already false, and the second list equals the first by value.
    EXPECT_EQ(heard, 2);
    // An observer that removes itself while being told does not break the others.
    int other = 0;
    std::size_t self = 0;
    // The id is known only once observe returns, so the lambda captures the variable by reference
    // and reads it at the first notice. The counter is registered after it, where a removal during
    // the round could make it be skipped.
    self = model.observe([&] { model.removeObserver(self); });
    model.observe([&] { ++other; });
    model.setShowMore(true);
    model.setShowMore(false);
    EXPECT_EQ(other, 2);
    model.removeObserver(id);
    model.setShowMore(true);
    // The count rose from 2 to 4 with the two showMore changes, and stays there because the
    // observer was removed before the third.
    EXPECT_EQ(heard, 4);
}

} // namespace
} // namespace scrivet
