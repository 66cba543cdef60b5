// The action row's controls on a manual clock: where they stand, their hover tests with inclusive
// bounds, the popups' dwell (0.7 s) and grace (0.16 s), at most one popup open, the popups' placement
// and what every click calls.

#include "ScrivetMac/CommandBar/BarControls.hpp"
#include "ScrivetMac/CommandBar/RecordedBarActions.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

// Exercises the transform and More buttons, their popups and the row's tooltips without a window.
// The fixture lays out the row for one panel size and hands the resulting extents to the controls.
// A test then moves a pretend pointer through the model, notifies both controls and drains the run
// loop, while time passes only when the manual clock is advanced. Popup state is read back from
// the shared model, and what clicks trigger is read from one ordered list of calls.
constexpr BarSize panel{420, 479};

class BarControlsTest : public ::testing::Test {
protected:
    BarControlsTest() {
        // The controls know no extents until they are told, and a range without an extent hovers
        // nothing, so this must happen before the first pointer move.
        transform.control().setExtents(xRangeOf(layout.transformButton), xRangeOf(layout.transformChevron));
        more.control().setExtents(xRangeOf(layout.moreButton), xRangeOf(layout.moreChevron));
    }
    // Moves the pointer for both controls. The model is updated first because the controls are
    // told only that something changed, not where the pointer is. Without an x the y is dropped as
    // well, which stands for a pointer off the bar; the default y of 450 lies inside the row,
    // which spans 432 to 466.
    void pointAt(std::optional<double> x, std::optional<double> y = 450.0) {
        model.setCursorX(x);
        model.setCursorY(x ? y : std::nullopt);
        transform.control().pointerChanged();
        more.control().pointerChanged();
        loop.runUntilIdle();
    }
    // Draining the loop after advancing the clock lets work that has become due take effect before
    // the next expectation.
    void wait(Duration d) {
        clock.advance(d);
        loop.runUntilIdle();
    }

    // Declaration order matters: the buttons at the end are built from the clock, loop, model and
    // actions, and the actions from the call list, so those must be constructed earlier and
    // destroyed later.
    ManualClock clock;
    RunLoop loop;
    CommandBarModel model;
    std::vector<std::string> calls;
    CommandBarActions actions = test::recordedBarActions(calls);
    ActionRowLayout layout = ActionRowLayout::in(panel);
    TransformButton transform{model, actions, clock, loop};
    MoreButton more{model, actions, MoreButton::barSections(), clock, loop};
};

TEST_F(BarControlsTest, TheRowIs248WideCentredWithItsCentreLine30AboveTheBottom) {
    // The left edge is (420 - 248) / 2 = 86. The row's top is 479 - 47 = 432, and half its height
    // of 34 puts the centre line at 449, which is 30 above the bottom.
    EXPECT_EQ(layout.row, (BarRect{86, 479 - 47, 248, 34}));
    EXPECT_EQ(xRangeOf(layout.transformButton), (ClosedRange{86, 143}));
    EXPECT_EQ(xRangeOf(layout.transformChevron), (ClosedRange{121, 143}));
    EXPECT_EQ(xRangeOf(layout.dictatePill), (ClosedRange{157, 223}));
    EXPECT_EQ(xRangeOf(layout.slateButton), (ClosedRange{237, 267}));
    EXPECT_EQ(xRangeOf(layout.moreButton), (ClosedRange{281, 334}));
    EXPECT_EQ(xRangeOf(layout.moreChevron), (ClosedRange{312, 334}));
    EXPECT_EQ(layout.slateButton.midY(), 479 - 30);
}

TEST_F(BarControlsTest, HoverBoundsAreInclusiveAndTheDividerBelongsToTheMainPart) {
    const struct {
        double x;
        bool button;
        bool chevron;
        std::optional<std::string> bubble;
    } cases[] = {
        {85.999, false, false, std::nullopt}, {86, true, false, "Improve"},   {120.5, true, false, "Improve"},
        {121, true, true, std::nullopt},      {143, true, true, std::nullopt}, {143.001, false, false, std::nullopt},
    };
    // Being over the chevron also counts as being over the button, so at 121 both are true and the
    // button is enlarged, yet the label bubble is gone. At 120.5, just before the chevron, the
    // main part still answers.
    for (const auto& c : cases) {
        pointAt(c.x);
        EXPECT_EQ(transform.control().hovered(), c.button) << c.x;
        EXPECT_EQ(transform.control().chevronHovered(), c.chevron) << c.x;
        EXPECT_EQ(transform.labelBubble(), c.bubble) << c.x;
        EXPECT_EQ(transform.control().scale(), c.button ? 1.14 : 1.0) << c.x;
    }
    RangeHover pill{xRangeOf(layout.dictatePill)};
    EXPECT_TRUE(pill.hovered(157.0));
    EXPECT_TRUE(pill.hovered(223.0));
    EXPECT_FALSE(pill.hovered(std::nullopt));
    EXPECT_FALSE(RangeHover{}.hovered(190.0)) << "no extent measured yet";
    pointAt(std::nullopt);
    EXPECT_FALSE(transform.control().hovered());
}

TEST_F(BarControlsTest, RestingOnTheChevronOpensAfterTheFullDwellAndLeavingRestartsIt) {
    pointAt(130);
    wait(699ms);
    EXPECT_FALSE(model.showTransforms()) << "under 0.7 s opens nothing";
    pointAt(100); // onto the main part: the dwell is cancelled
    // Together with the 699 ms before it this makes 709 ms, past the dwell. A timer that had
    // survived leaving the chevron would open the popup here.
    wait(10ms);
    EXPECT_FALSE(model.showTransforms());
    pointAt(130);
    wait(699ms);
    EXPECT_FALSE(model.showTransforms()) << "re-entering starts a new full wait";
    wait(1ms);
    EXPECT_TRUE(model.showTransforms());
    EXPECT_EQ(transform.control().chevronSymbol(), "chevron.down");
    EXPECT_EQ(transform.labelBubble(), std::nullopt);
    // The pointer still rests on the button, so the normal size comes from the open popup and not
    // from the end of the hover.
    EXPECT_EQ(transform.control().scale(), 1.0) << "not enlarged while open";
}

TEST_F(BarControlsTest, DwellingOnOneChevronClosesTheOtherPopup) {
    // Opened by a click while the pointer is nowhere on the bar, so only the later moves start a
    // dwell.
    more.control().chevronClicked();
    ASSERT_TRUE(model.showMore());
    pointAt(130);
    wait(700ms);
    EXPECT_TRUE(model.showTransforms());
    EXPECT_FALSE(model.showMore());
    // The same in the other direction, with 320 inside the More chevron's 312 to 334.
    pointAt(320);
    wait(700ms);
    EXPECT_TRUE(model.showMore());
    EXPECT_FALSE(model.showTransforms());
}

TEST_F(BarControlsTest, AnOpenPopupClosesAfterTheGraceUnlessThePointerComesBackToChevronOrPopup) {
    transform.control().chevronClicked();
    const auto frame = BarPopupMetrics::frame(layout.transformChevron, transform.control().popupXOffset(),
                                              TransformButton::popupYOffset(0), BarPopupMetrics::height(3, false));
    // The control has to be told where its popup stands; the pointer can keep the popup open from
    // inside only if that frame is known.
    transform.control().setPopupFrame(frame);
    pointAt(130);
    // The popup lies above the row, so the y must be given here instead of the default 450.
    pointAt(frame.midX(), frame.midY()); // into the popup: stays open
    wait(1s);
    EXPECT_TRUE(model.showTransforms());
    pointAt(100); // the main part does not keep it open
    wait(159ms);
    EXPECT_TRUE(model.showTransforms());
    pointAt(130); // back over the chevron in time
    // 159 + 10 = 169 ms since the pointer left, more than the grace of 160 ms. The popup is still
    // open only because returning to the chevron cancelled the pending close.
    wait(10ms);
    EXPECT_TRUE(model.showTransforms());
    pointAt(std::nullopt); // off the bar
    wait(160ms);
    EXPECT_FALSE(model.showTransforms());
    // Opened again, it closes again after the pointer leaves: a grace that fired does not block the next.
    transform.control().chevronClicked();
    pointAt(100);
    wait(160ms);
    EXPECT_FALSE(model.showTransforms());
}

TEST_F(BarControlsTest, ChevronClicksToggleAndOpenOnlyOnePopup) {
    transform.control().chevronClicked();
    EXPECT_TRUE(model.showTransforms());
    more.control().chevronClicked();
    EXPECT_TRUE(model.showMore());
    EXPECT_FALSE(model.showTransforms());
    more.control().chevronClicked();
    EXPECT_FALSE(model.showMore());
    // Clicked open and shut while the dwell runs: the dwell does not reopen it.
    pointAt(320);
    more.control().chevronClicked();
    more.control().chevronClicked();
    wait(700ms);
    EXPECT_FALSE(model.showMore());
    EXPECT_TRUE(calls.empty());
}

TEST_F(BarControlsTest, PopupsStayCentredBetween102And318AndRiseByTheirEstimatedHeight) {
    const struct {
        double mid;
        double offset;
    } cases[] = {{60, 42}, {400, -82}, {102, 0}, {318, 0}, {200, 0}};
    // The allowed midpoints leave room for a popup 192 wide: 102 - 96 = 6 from the left edge, and
    // 318 + 96 = 414, 6 from the right edge of 420. A chevron midpoint of 60 therefore needs an
    // offset of 42, and 400 needs -82, while midpoints within the range need none.
    for (const auto& c : cases) EXPECT_EQ(BarPopupMetrics::xOffset(ClosedRange{c.mid - 11, c.mid + 11}), c.offset);
    EXPECT_EQ(BarPopupMetrics::xOffset(std::nullopt), 0);
    EXPECT_EQ(TransformButton::popupYOffset(0), -123);
    // Two custom rows lift the popup by 79 more than none do; three More sections, below, lift
    // theirs by 105 more.
    EXPECT_EQ(TransformButton::popupYOffset(2), -202);
    EXPECT_EQ(MoreButton::popupYOffset(3), -158);
    EXPECT_EQ(MoreButton::popupYOffset(0), -53);
    // In the y-down view a negative offset moves the popup up: its top lies above the chevron's.
    const auto frame = BarPopupMetrics::frame(layout.moreChevron, more.control().popupXOffset(), -158, 140);
    EXPECT_EQ(frame.y, layout.moreChevron.y - 158);
    EXPECT_EQ(frame.midX(), 318) << "the More chevron's midpoint 323 is pulled back to 318";
    EXPECT_EQ(frame.width, 192);
}

TEST_F(BarControlsTest, TheMainPartRunsTheCurrentChoiceAndARowChangesItButACustomRowDoesNot) {
    model.setCustomTransforms({{"1", "Formal", "Make it formal", 0}, {"2", "Pirate", "Talk like a pirate", 1}});
    // Three built-in rows come first, at indices 0 to 2, and the custom ones follow from index 3,
    // where the divider stands. Row clicks below use these indices.
    const auto rows = transform.rows();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[2].title, "Custom");
    EXPECT_EQ(rows[3], (BarPopupRow{"wand.and.rays", "Formal", std::string("Make it formal")}));
    EXPECT_EQ(transform.dividerBefore(), 3u);

    transform.mainClicked();
    transform.control().chevronClicked();
    transform.rowClicked(1); // Prompt
    EXPECT_FALSE(model.showTransforms()) << "a row click closes the popup";
    EXPECT_EQ(model.currentTransform(), BarTransformChoice::prompt);
    transform.mainClicked();
    transform.control().chevronClicked();
    transform.rowClicked(4); // Pirate
    EXPECT_EQ(model.currentTransform(), BarTransformChoice::prompt);
    EXPECT_FALSE(model.showTransforms());
    transform.rowClicked(2); // Custom: opens the instruction input
    EXPECT_EQ(transform.mainLabel(), "Custom");
    transform.mainClicked();
    transform.rowClicked(9); // no such row
    // In order: the initial choice, the Prompt row, the main part repeating Prompt, the Pirate
    // row, the Custom row, and the main part repeating Custom. Row 9 adds nothing. The second
    // promptEngineer shows that a click on a row both runs it and makes it the main part's choice.
    EXPECT_EQ(calls, (std::vector<std::string>{"transform polish", "transform promptEngineer",
                                               "transform promptEngineer", "custom Pirate", "command", "command"}));
}

TEST_F(BarControlsTest, MoreRowsAndBubblesAndTheHistoryHalf) {
    std::vector<std::string> titles;
    for (const auto& row : more.rows()) {
        titles.push_back(row.title);
        EXPECT_FALSE(row.description) << "More rows have no description";
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Add to Dictionary", "Dictionary", "Elevate", "Settings"}));
    pointAt(290);
    EXPECT_EQ(more.labelBubble(), (LabelBubble{"History", BubbleCorner::leading}));
    pointAt(311.5); // the divider belongs to the History half
    EXPECT_EQ(more.labelBubble(), (LabelBubble{"History", BubbleCorner::leading}));
    pointAt(312);
    EXPECT_EQ(more.labelBubble(), (LabelBubble{"More", BubbleCorner::trailing}));
    // History is the button's main part and not one of the popup's rows, so it is called directly
    // and reports a section of its own.
    more.historyClicked();
    EXPECT_FALSE(model.showMore()) << "History leaves the popup state alone";
    more.control().chevronClicked();
    EXPECT_EQ(more.labelBubble(), std::nullopt);
    // Index 3 is Settings. The popup must be opened again before the next row click so that each
    // click is made on an open popup.
    more.rowClicked(3);
    EXPECT_FALSE(model.showMore());
    more.control().chevronClicked();
    more.rowClicked(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"section history", "section settings", "add"}));
}

TEST_F(BarControlsTest, EachControlHasItsTooltipAndTheMainPartNamesTheCurrentChoice) {
    const double y = layout.row.midY();
    const struct {
        double x;
        std::string_view tip;
    } cases[] = {{86, "Improve"},   {120.5, "Improve"}, {121, "Switch transform"}, {150, ""},
                 {190, "Dictate"},  {252, "Slate"},     {290, "History"},          {311.5, "History"},
                 {312, "More"},     {334, "More"},      {340, ""}};
    // 150 falls in the gap between the transform button's end at 143 and the dictate pill's start
    // at 157, and 340 lies right of the row's end at 334, so both give an empty tip.
    for (const auto& c : cases) EXPECT_EQ(actionRowTooltip(layout, {c.x, y}, transform), c.tip) << c.x;
    model.setCurrentTransform(BarTransformChoice::command);
    EXPECT_EQ(actionRowTooltip(layout, {100, y}, transform), "Custom");
    // 449 - 40 = 409 is above the row's top of 432: the x alone would match the transform button,
    // so the tooltip test must look at both coordinates.
    EXPECT_EQ(actionRowTooltip(layout, {100, y - 40}, transform), "") << "above the row";
}

TEST_F(BarControlsTest, PopupRowsStackUnderThePaddingAndTheDividerAndHoverInclusively) {
    const BarRect popup{10, 20, 192, BarPopupMetrics::height(5, true)};
    // Padding of 4 above and below, five rows of 32, four gaps of 1 between them, and 10 for the
    // divider: 182 in all.
    EXPECT_EQ(popup.height, 8 + 5 * 32 + 4 * 1 + 10);
    EXPECT_EQ(popupRowFrame(popup, 0, 3u), (BarRect{14, 24, 184, 32}));
    EXPECT_EQ(popupRowFrame(popup, 2, 3u).y, 24 + 2 * 33);
    // Rows advance by 33, a row plus its gap. The divider's 10 is added from the row it precedes
    // onward, so row 3 starts at 24 + 99 + 10 = 133 and row 4 ends at 198, just the bottom padding
    // short of 202.
    EXPECT_EQ(popupRowFrame(popup, 3, 3u).y, 24 + 3 * 33 + 10);
    EXPECT_EQ(popupRowFrame(popup, 4, 3u).maxY(), popup.maxY() - 4);
    const auto row = popupRowFrame(popup, 0, std::nullopt);
    // The row spans 24 to 56, so 56 is its very last edge and still counts.
    EXPECT_TRUE(rowHovered(row, 14.0, 56.0));
    EXPECT_FALSE(rowHovered(row, 14.0, std::nullopt));
    EXPECT_FALSE(rowHovered(row, 13.9, 30.0));
}

} // namespace
} // namespace scrivet
