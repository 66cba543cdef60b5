// The command bar's widgets offscreen: the bar's pointer and clicks reaching the model and the actions
// (at rest only the hover zone takes a point, the row's controls start afresh each time it appears, a
// click on a popup row closes it and runs the row), the instruction card's field capped and submitted
// by Return only when Generate would, the preview card's buttons and hover from the reported pointer;
// and reference renderings of the bar's three states, its two popups, the instruction card and the
// preview card at ratios 1 and 2, the bar and the preview matched in both schemes as they draw dark in
// either, the instruction card reading no scheme (Scripts/update-snapshots writes
// them).

#include "ScrivetMac/CommandBar/CommandBarView.hpp"
#include "ScrivetMac/CommandBar/RecordedBarActions.hpp"
#include "ScrivetMac/CommandBar/CommandInputView.hpp"
#include "ScrivetMac/CommandBar/PolishPreviewView.hpp"
#include "ScrivetMac/Widgets/InkScrollBar.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "Support/FakeAppearance.hpp"
#include "Support/WidgetSnapshots.hpp"

#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>

#include <gtest/gtest.h>

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPlainTextEdit>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path references = SCRIVET_COMMAND_BAR_SNAPSHOTS;

void moveTo(QWidget& widget, QPointF point) {
    QMouseEvent move(QEvent::MouseMove, point, widget.mapToGlobal(point), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &move);
}

void click(QWidget& widget, QPointF point) {
    QMouseEvent press(QEvent::MouseButtonPress, point, widget.mapToGlobal(point), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&widget, &press);
}

void expectLook(QWidget& widget, const std::string& name) {
    for (const double ratio : {1.0, 2.0}) EXPECT_TRUE(testsupport::matchesSnapshot(widget, references, name, ratio)) << name;
}

// Every look is drawn dark whatever the desktop's scheme: one reference per look and ratio, matched in both.
void expectLook(QWidget& widget, testsupport::FakeAppearance& appearance, const std::string& name) {
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        appearance.scheme = scheme;
        widget.update();
        for (const double ratio : {1.0, 2.0})
            EXPECT_TRUE(testsupport::matchesSnapshot(widget, references, name, ratio))
                << name << (scheme == ColorScheme::dark ? " dark" : " light");
    }
    appearance.scheme = ColorScheme::light;
}

class CommandBarViewTest : public ::testing::Test {
protected:
    CommandBarViewTest() {
        // What the panel wires: the hosting view's reports write the model.
        view.hosting().onHoverChange = [this](bool v) { model.setHovering(v); };
        view.hosting().onProximityScale = [this](double v) { model.setProximityScale(v); };
        view.hosting().onCursorX = [this](std::optional<double> v) { model.setCursorX(v); };
        view.hosting().onCursorY = [this](std::optional<double> v) { model.setCursorY(v); };
    }
    void wait(Duration d) {
        clock.advance(d);
        loop.runUntilIdle();
    }
    ActionRowLayout layout() const { return ActionRowLayout::in({420, 479}); }
    QPointF centreOf(const BarRect& r) const { return {r.midX(), r.midY()}; }

    QApplication& app = testsupport::offscreenApplication();
    ManualClock clock;
    RunLoop loop;
    CommandBarModel model;
    std::vector<std::string> calls;
    CommandBarActions actions = test::recordedBarActions(calls);
    testsupport::FakeAppearance appearance;
    CommandBarView view{model, actions, appearance, clock, loop};
};

TEST_F(CommandBarViewTest, AtRestOnlyTheZoneTakesAPointAndTheRowAppearsWhenTheBarOpens) {
    EXPECT_EQ(view.size(), QSize(420, 479));
    EXPECT_TRUE(view.takesPoint({210, 449}));
    EXPECT_FALSE(view.takesPoint({210 - 31 - 50, 449})) << "a click 50 left of the bar passes through";
    EXPECT_EQ(view.transformButton(), nullptr);
    // Inside a window whose content starts 10 down, a window point 10 lower is the same view point.
    QWidget window;
    view.setParent(&window);
    view.move(0, 10);
    EXPECT_EQ(view.restingProximity({210, 459}), (RestingProximity{true, 1.8}));
    EXPECT_NEAR(view.restingProximity({210, 10 + 447 - 17}).scale, 1.4, 1e-9) << "17 above the bar's top edge";
    view.setParent(nullptr);
    click(view, {210, 449});
    EXPECT_TRUE(calls.empty()) << "a click on the resting bar runs nothing";

    model.setHovering(true);
    EXPECT_TRUE(view.takesPoint({10, 10})) << "the open bar hit-tests as usual";
    ASSERT_NE(view.transformButton(), nullptr);
    click(view, centreOf(layout().dictatePill));
    click(view, centreOf(layout().slateButton));
    click(view, centreOf(layout().transformMain));
    click(view, centreOf(layout().moreHistory));
    EXPECT_EQ(calls, (std::vector<std::string>{"dictate", "slate", "transform polish", "section history"}));
}

TEST_F(CommandBarViewTest, PointerMovesDriveTheDwellAndLeavingResetsThePointer) {
    model.setHovering(true);
    moveTo(view, centreOf(layout().moreChevron));
    EXPECT_EQ(model.cursorX(), layout().moreChevron.midX());
    wait(699ms);
    EXPECT_FALSE(model.showMore());
    wait(1ms);
    EXPECT_TRUE(model.showMore());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view, &leave);
    EXPECT_FALSE(model.hovering());
    EXPECT_EQ(model.cursorX(), std::nullopt);
    EXPECT_EQ(model.proximityScale(), 1.0);
    EXPECT_EQ(view.moreButton(), nullptr) << "the row's controls go with the row";
}

TEST_F(CommandBarViewTest, APopupRowClickClosesThePopupAndRunsTheRow) {
    model.setHovering(true);
    model.setCustomTransforms({{"1", "Formal", "Make it formal", 0}});
    click(view, centreOf(layout().transformChevron));
    ASSERT_TRUE(model.showTransforms());
    const auto& control = view.transformButton()->control();
    ASSERT_TRUE(control.popupFrame());
    const auto frame = *control.popupFrame();
    EXPECT_EQ(frame.y, layout().transformChevron.y - 167) << "three rows, a divider and one custom row";
    click(view, centreOf(popupRowFrame(frame, 3, 3u)));
    EXPECT_FALSE(model.showTransforms());
    click(view, centreOf(layout().moreChevron));
    ASSERT_TRUE(view.moreButton()->control().popupFrame());
    click(view, centreOf(popupRowFrame(*view.moreButton()->control().popupFrame(), 2, std::nullopt)));
    EXPECT_FALSE(model.showMore());
    EXPECT_EQ(calls, (std::vector<std::string>{"custom Formal", "section vocabulary"}));
}

TEST_F(CommandBarViewTest, ReduceMotionDropsTheHoverScaleAtTheNextPaint) {
    model.setHovering(true);
    const auto slate = layout().slateButton;
    // The button's lower half and below, away from the label bubble's shadow above it.
    const QRect area(int(slate.x) - 4, int(slate.midY()), int(slate.width) + 8, int(slate.height / 2) + 4);
    const auto slateArea = [&] { return testsupport::renderWidget(view, 1).copy(area); };
    moveTo(view, {layout().row.x + 64, 300}); // over the row's gap, far above it: nothing hovered
    const auto still = slateArea();
    moveTo(view, centreOf(slate));
    EXPECT_NE(slateArea(), still) << "hovered, the round button grows";
    appearance.reduce = true;
    EXPECT_EQ(slateArea(), still) << "with reduce motion it keeps its size";
}

// Shown, the growths move on the clock: the hover on the snappy spring (0.61788 of the way at 0.1 s),
// the resting bar's magnification on an ease-out of 0.12 s (0.684643 at half time); a popup row too.
TEST_F(CommandBarViewTest, TheGrowthsMoveOnTheClockWhileShown) {
    using G = CommandBarView::Grows;
    view.show();
    model.setProximityScale(1.4);
    EXPECT_EQ(view.scaleOf(G::restingBar), 1.0);
    wait(60ms);
    EXPECT_NEAR(view.scaleOf(G::restingBar), 1 + 0.4 * 0.684643, 1e-3);
    wait(100ms);
    EXPECT_EQ(view.scaleOf(G::restingBar), 1.4);

    model.setHovering(true);
    moveTo(view, centreOf(layout().slateButton));
    EXPECT_EQ(view.scaleOf(G::slateButton), 1.0);
    wait(100ms);
    EXPECT_NEAR(view.scaleOf(G::slateButton), 1 + 0.22 * 0.61788, 1e-3);
    moveTo(view, centreOf(layout().dictatePill)); // the slate button shrinks back from where it is
    EXPECT_GT(view.scaleOf(G::slateButton), 1.1);
    wait(1s);
    EXPECT_EQ(view.scaleOf(G::slateButton), 1.0);
    EXPECT_EQ(view.scaleOf(G::dictatePill), RangeHover::pillScale);

    click(view, centreOf(layout().moreChevron));
    ASSERT_TRUE(view.moreButton()->control().popupFrame());
    moveTo(view, centreOf(popupRowFrame(*view.moreButton()->control().popupFrame(), 1, std::nullopt)));
    wait(100ms);
    EXPECT_NEAR(view.popupRowScale(1, 1), 1 + 0.05 * 0.61788, 1e-3);
    EXPECT_EQ(view.popupRowScale(1, 0), 1.0);
    appearance.reduce = true; // read at the paint: nothing grows any more
    EXPECT_EQ(view.popupRowScale(1, 1), 1.0);
}

// Shown, the bubbles and popups fade in and out on the snappy spring (0.61788 of the way at 0.1 s),
// each from where it stands; a closed popup fades out with its last look; the row leaving drops them at
// once. Reduced motion keeps the fades (nothing moves). A mid-opening reference.
TEST_F(CommandBarViewTest, BubblesAndPopupsFadeOnTheClockAndMidOpeningReferenceRenderings) {
    using F = CommandBarView::Fades;
    view.show();
    model.setHovering(true);
    moveTo(view, centreOf(layout().dictatePill));
    EXPECT_EQ(view.opacityOf(F::dictateBubble), 0.0);
    wait(100ms);
    EXPECT_NEAR(view.opacityOf(F::dictateBubble), 0.61788, 1e-3);
    moveTo(view, centreOf(layout().slateButton));
    EXPECT_NEAR(view.opacityOf(F::dictateBubble), 0.61788, 1e-3) << "leaves from where it is";
    wait(100ms);
    // Going down, but slower than from rest: the spring keeps the velocity it rose with.
    EXPECT_LT(view.opacityOf(F::dictateBubble), 0.61788);
    EXPECT_GT(view.opacityOf(F::dictateBubble), 0.61788 * (1 - 0.61788) + 0.05);
    EXPECT_NEAR(view.opacityOf(F::slateBubble), 0.61788, 1e-3);
    wait(1s);
    EXPECT_EQ(view.opacityOf(F::dictateBubble), 0.0);
    EXPECT_EQ(view.opacityOf(F::slateBubble), 1.0);

    appearance.reduce = true;
    click(view, centreOf(layout().moreChevron));
    ASSERT_TRUE(view.moreButton()->control().popupFrame());
    wait(50ms);
    EXPECT_NEAR(view.opacityOf(F::morePopup), 0.256449, 1e-3) << "a fade is no movement: it stays";
    appearance.reduce = false;
    wait(50ms);
    expectLook(view, appearance, "bar-more-opening");
    click(view, centreOf(layout().moreChevron)); // closes: fades out from where it is, drawn as it was
    EXPECT_FALSE(view.moreButton()->control().popupFrame());
    EXPECT_NEAR(view.opacityOf(F::morePopup), 0.61788, 1e-3);
    wait(1s);
    EXPECT_EQ(view.opacityOf(F::morePopup), 0.0);

    moveTo(view, centreOf(layout().slateButton));
    model.setHovering(false); // the row goes: everything with it at once
    EXPECT_EQ(view.opacityOf(F::slateBubble), 0.0);
}

TEST_F(CommandBarViewTest, ReferenceRenderingsOfTheBar) {
    model.setProximityScale(1.4);
    expectLook(view, appearance, "bar-resting");
    model.setHovering(true);
    moveTo(view, centreOf(layout().dictatePill));
    expectLook(view, appearance, "bar-open");
    model.setCustomTransforms({{"1", "Formal", "Make it formal without losing the warmth", 0}});
    click(view, centreOf(layout().transformChevron));
    const auto frame = *view.transformButton()->control().popupFrame();
    moveTo(view, centreOf(popupRowFrame(frame, 1, 3u)));
    expectLook(view, appearance, "bar-transforms");
    click(view, centreOf(layout().moreChevron));
    moveTo(view, centreOf(popupRowFrame(*view.moreButton()->control().popupFrame(), 1, std::nullopt)));
    expectLook(view, appearance, "bar-more");
    model.setBusy(BarTransform::of(SelectionTransform::polish).busyLabel);
    expectLook(view, appearance, "bar-busy");
}

class CommandInputViewTest : public ::testing::Test {
protected:
    QApplication& app = testsupport::offscreenApplication();
    CommandInputModel model;
    std::vector<std::string> calls;
    CommandInputView view{model,
                          {[this] { calls.push_back("apply"); }, [this] { calls.push_back("cancel"); },
                           [this] { calls.push_back("mic"); }}};
};

TEST_F(CommandInputViewTest, TypingIsCappedReturnSubmitsOnlyWhatGenerateWouldAndTheButtonsCall) {
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    view.field().setPlainText("   ");
    QApplication::sendEvent(&view.field(), &enter);
    EXPECT_TRUE(calls.empty()) << "a blank instruction is not applied";
    view.field().setPlainText(QString(600, QChar('a')));
    EXPECT_EQ(model.instruction(), std::string(500, 'a'));
    EXPECT_EQ(view.field().toPlainText().size(), 500) << "the field shows the capped text";
    QApplication::sendEvent(&view.field(), &enter);
    EXPECT_EQ(view.field().toPlainText().size(), 500) << "Return inserts no line break";
    model.setDictating(true);
    EXPECT_FALSE(view.field().isEnabled());
    click(view, view.generateRect().center());
    model.setDictating(false);
    click(view, view.generateRect().center());
    click(view, view.micRect().center());
    click(view, view.cancelRect().center());
    click(view, view.closeRect().center());
    EXPECT_EQ(calls, (std::vector<std::string>{"apply", "apply", "mic", "cancel", "cancel"}));
}

TEST_F(CommandInputViewTest, TheFieldGrowsToFourLines) {
    const int oneLine = view.height();
    view.field().setPlainText(QString::fromUtf8("make it formal, keep the names, drop the filler words and the jokes, "
                                                "and end with one short question for the reader"));
    EXPECT_GT(view.height(), oneLine);
    model.setInstruction(std::string(480, 'w') + " end");
    const int four = view.height();
    model.setInstruction(std::string(499, 'w') + " ");
    EXPECT_EQ(view.height(), four) << "beyond four lines the field keeps its height";
}

TEST_F(CommandInputViewTest, ReferenceRenderingsOfTheInstructionCard) {
    expectLook(view, "input-empty");
    model.setInstruction("Make this more formal, and keep every name as it is");
    model.setNeedsSelection(true);
    expectLook(view, "input-needs-selection");
    model.openForFollowUp();
    model.setDictating(true);
    model.setInstruction("shorter, in two sentences");
    expectLook(view, "input-dictating");
}

class PolishPreviewViewTest : public ::testing::Test {
protected:
    PolishPreviewViewTest() {
        view.onCursor = [this](std::optional<BarPoint> p) { model.setCursor(p); };
        model.setTitle("Improved");
        model.setText("The quarterly numbers look strong; Zoë will share the details with the team on Friday.");
    }
    QApplication& app = testsupport::offscreenApplication();
    ManualClock clock; // the window's, where a test gives it
    RunLoop loop;
    PolishPreviewModel model;
    testsupport::FakeAppearance appearance;
    std::vector<std::string> calls;
    PolishPreviewView view{model,
                           {[this] { calls.push_back("replace"); }, [this] { calls.push_back("copy"); },
                            [this] { calls.push_back("redo"); }, [this] { calls.push_back("follow"); },
                            [this] { calls.push_back("discard"); }},
                           appearance};
};

// On its window's clock a button's hover look moves on the snappy spring and goes back from where it
// stands; a busy card's disabled buttons stay at rest under the pointer.
TEST_F(PolishPreviewViewTest, AButtonsHoverLookMovesOnTheClock) {
    setMotionClock(view, clock, loop);
    view.show();
    const auto wait = [&](Duration d) {
        clock.advance(d);
        loop.runUntilIdle();
    };
    moveTo(view, view.buttonRect(PreviewAction::copy).center());
    EXPECT_EQ(view.hoverLevel(PreviewAction::copy), 0.0);
    wait(100ms);
    EXPECT_NEAR(view.hoverLevel(PreviewAction::copy), 0.61788, 1e-3);
    moveTo(view, view.buttonRect(PreviewAction::replace).center());
    EXPECT_NEAR(view.hoverLevel(PreviewAction::copy), 0.61788, 1e-3) << "back from where it is";
    wait(1s);
    EXPECT_EQ(view.hoverLevel(PreviewAction::copy), 0.0);
    EXPECT_EQ(view.hoverLevel(PreviewAction::replace), 1.0);
    model.setBusy(true);
    wait(1s);
    EXPECT_EQ(view.hoverLevel(PreviewAction::replace), 0.0) << "disabled: no hover look";
}

TEST_F(PolishPreviewViewTest, TheTextAreaFollowsTheTextUpTo200AndABusyCardTakesOnlyDiscard) {
    EXPECT_EQ(view.width(), 528);
    const int short_ = view.height();
    model.setText("");
    EXPECT_EQ(view.textAreaHeight(), 22);
    std::string tall;
    for (int i = 0; i < 60; ++i) tall += "A line of the rewritten text, long enough to wrap onto a second line. ";
    model.setText(tall);
    EXPECT_EQ(view.textAreaHeight(), 200);
    EXPECT_GT(view.height(), short_);
    for (auto action : {PreviewAction::replace, PreviewAction::copy, PreviewAction::redo, PreviewAction::followUp,
                        PreviewAction::discard, PreviewAction::close})
        click(view, view.buttonRect(action).center());
    model.setBusy(true);
    for (auto action : {PreviewAction::replace, PreviewAction::copy, PreviewAction::redo, PreviewAction::followUp,
                        PreviewAction::discard, PreviewAction::close})
        click(view, view.buttonRect(action).center());
    EXPECT_EQ(calls, (std::vector<std::string>{"replace", "copy", "redo", "follow", "discard", "discard", "discard",
                                               "discard"}));
}

TEST_F(PolishPreviewViewTest, ThePointerReportedByTheViewDrivesHoverAndLeavingClearsIt) {
    const auto replace = view.buttonRect(PreviewAction::replace);
    moveTo(view, replace.center());
    ASSERT_TRUE(model.cursor());
    EXPECT_TRUE(model.hovered({replace.x(), replace.y(), replace.width(), replace.height()}));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view, &leave);
    EXPECT_EQ(model.cursor(), std::nullopt);
}

// Two lines that fit show no scroll bar; a text past 200 points scrolls on the design system's bar; the
// read-only text shows no caret but stays selectable; a card shown again has no hover left over.
TEST_F(PolishPreviewViewTest, TheTextAreaScrollsOnlyWhenItOverflowsAndShowsNoCaret) {
    view.show();
    QApplication::processEvents();
    auto* bar = view.textArea().verticalScrollBar();
    ASSERT_NE(dynamic_cast<InkScrollBar*>(bar), nullptr);
    EXPECT_EQ(bar->maximum(), 0) << "the text fits its area";
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(dynamic_cast<InkScrollBar*>(bar)->scheme(), ColorScheme::dark) << "on the dark card in either scheme";

    std::string tall;
    for (int i = 0; i < 40; ++i) tall += "A line of the rewritten text, long enough to wrap onto a second line. ";
    model.setText(tall);
    QApplication::processEvents();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_TRUE(bar->isVisible());

    EXPECT_FALSE(view.textArea().textInteractionFlags() & Qt::TextSelectableByKeyboard) << "no caret";
    EXPECT_TRUE(view.textArea().textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST_F(PolishPreviewViewTest, ACardShownAgainKeepsNoHoverFromTheLastOne) {
    view.show();
    const auto discard = view.buttonRect(PreviewAction::discard);
    moveTo(view, discard.center());
    ASSERT_TRUE(model.hovered({discard.x(), discard.y(), discard.width(), discard.height()}));
    view.hide(); // Discard pressed: the panel goes without a leave
    model.setText("The next result.");
    view.show();
    EXPECT_EQ(model.cursor(), std::nullopt);
    EXPECT_FALSE(model.hovered({discard.x(), discard.y(), discard.width(), discard.height()}));
}

TEST_F(PolishPreviewViewTest, ReferenceRenderingsOfThePreviewCard) {
    moveTo(view, view.buttonRect(PreviewAction::replace).center());
    expectLook(view, appearance, "preview-replace-hovered");
    moveTo(view, view.buttonRect(PreviewAction::copy).center());
    model.setBusy(true);
    expectLook(view, appearance, "preview-busy");
}

} // namespace
} // namespace scrivet
