// The selection's place on the desktop over the fake accessibility tree: the focused element's selected
// range measured on the screen, and none for any failure or a box that names no place.

#include "ScrivetMac/CommandBar/Panels/AccessibilitySelectionLocator.hpp"

#include "Support/InsertionPlatformFakes.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

// Sets up a scripted accessibility tree and compares what the locator makes of it with the
// rectangle expected. A test adds a field with a selected range and a box, decides what holds the
// focus, then asks for selectionScreenRect(). The fake records the calls made to it, so the 200 ms
// given to the locator can be checked on each call.
class SelectionLocatorTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the environment outlives the locator, which was
    // given its clock.
    test::TestEnvironment env; // first
    testing::FakeAccessibility accessibility;
    AccessibilitySelectionLocator locator{accessibility, env.clock(), 200ms};
};

TEST_F(SelectionLocatorTest, MeasuresTheFocusedElementsSelectedRangeWithinTheBound) {
    testing::FakeField field;
    field.selectedRange = AccessibilityTextRange{4, 7};
    field.selectionBounds = AccessibilityRect{310, 420, 96, 18};
    accessibility.focus(accessibility.addField(field));

    EXPECT_EQ(locator.selectionScreenRect(), (ScreenRect{310, 420, 96, 18}));
    // One query, with the very range the field reported: a second query or a range rebuilt on the
    // way would fail here.
    EXPECT_EQ(accessibility.boundsAskedFor(), (std::vector<AccessibilityTextRange>{{4, 7}}));
    for (const auto& call : accessibility.calls()) {
        SCOPED_TRACE(call.what);
        // The bound is checked call by call, not over their sum; a zero timeout fails too.
        EXPECT_GT(call.timeout, 0ms);
        EXPECT_LE(call.timeout, 200ms);
    }
}

TEST_F(SelectionLocatorTest, AnyFailureOrABoxWithoutAPlaceGivesNone) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        bool focused;
        std::optional<AccessibilityTextRange> range;
        std::optional<AccessibilityRect> bounds;
        // A box names a place when its numbers are finite, neither size is negative and at least
        // one is above zero: 0 × 16 passes, 0 × 0 does not. A negative origin such as x = -10 is
        // kept.
        std::optional<ScreenRect> expected;
    } cases[] = {
        {"nothing focused", false, AccessibilityTextRange{0, 3}, AccessibilityRect{1, 2, 3, 4}, std::nullopt},
        {"no text range", true, std::nullopt, AccessibilityRect{1, 2, 3, 4}, std::nullopt},
        {"no bounds", true, AccessibilityTextRange{0, 3}, std::nullopt, std::nullopt},
        {"an empty box", true, AccessibilityTextRange{0, 3}, AccessibilityRect{10, 20, 0, 0}, std::nullopt},
        {"a negative width", true, AccessibilityTextRange{0, 3}, AccessibilityRect{10, 20, -5, 16}, std::nullopt},
        {"a negative height", true, AccessibilityTextRange{0, 3}, AccessibilityRect{10, 20, 40, -1}, std::nullopt},
        {"not a number", true, AccessibilityTextRange{0, 3}, AccessibilityRect{nan, 20, 40, 16}, std::nullopt},
        {"an infinite size", true, AccessibilityTextRange{0, 3}, AccessibilityRect{10, 20, infinity, 16}, std::nullopt},
        {"a caret: a height only", true, AccessibilityTextRange{5, 0}, AccessibilityRect{10, 20, 0, 16},
         ScreenRect{10, 20, 0, 16}},
        {"a line's width only", true, AccessibilityTextRange{0, 3}, AccessibilityRect{-10, 20, 40, 0},
         ScreenRect{-10, 20, 40, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeField field;
        field.selectedRange = c.range;
        field.selectionBounds = c.bounds;
        const auto element = accessibility.addField(field);
        // The unfocused case still has a good range and box, so its empty result can come only
        // from the focus lookup.
        if (c.focused) accessibility.focus(element);
        else accessibility.setFocus({nullptr, AccessibilityError::noValue});
        EXPECT_EQ(locator.selectionScreenRect(), c.expected);
    }
}

} // namespace
} // namespace scrivet
