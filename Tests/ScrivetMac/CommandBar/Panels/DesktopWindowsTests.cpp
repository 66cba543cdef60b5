// The panels' Qt windows offscreen: each hosts its view at the view's size (and follows it), the bar's
// secondary click opens its two-item menu instead of pressing a control, only the instruction card's
// window accepts the focus, and without a compositor each window is cut to what it paints.

#include "ScrivetMac/CommandBar/Panels/DesktopCommandBarWindows.hpp"

#include "ScrivetMac/CommandBar/CommandBarView.hpp"
#include "ScrivetMac/CommandBar/CommandInputView.hpp"
#include "ScrivetMac/CommandBar/PolishPreviewView.hpp"

#include "Support/FakeAppearance.hpp"
#include "Support/OffscreenRendering.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scrivet {
namespace {

class DesktopWindowsTest : public ::testing::Test {
protected:
    CommandBarCallbacks callbacks() {
        CommandBarCallbacks result;
        result.actions.onDictate = [this] { calls.push_back("dictate"); };
        result.actions.onCommand = [this] { calls.push_back("command"); };
        result.onHide = [this] { calls.push_back("hide"); };
        result.onOpenSettings = [this] { calls.push_back("settings"); };
        return result;
    }
    static void press(QWidget& widget, QPointF at, Qt::MouseButton button) {
        QMouseEvent event(QEvent::MouseButtonPress, at, widget.mapToGlobal(at), button, button, Qt::NoModifier);
        QApplication::sendEvent(&widget, &event);
    }

    QApplication& app = testsupport::offscreenApplication();
    ManualClock clock;
    RunLoop loop;
    testsupport::FakeAppearance appearance;
    std::vector<std::string> calls;
    bool composited = false;
    CompositorProbe compositor = [this] { return composited; };
};

TEST_F(DesktopWindowsTest, TheBarsMenuOffersHideAndSettingsOnASecondaryClick) {
    CommandBarModel model;
    const CommandBarCallbacks both = callbacks();
    auto window = desktopCommandBarWindows(appearance, clock, loop, compositor)(model, both);
    EXPECT_EQ(window->size(), (PanelSize{420, 479}));
    EXPECT_EQ(&window->hosting(), &static_cast<CommandBarView&>(hostedView(*window)).hosting());

    QMenu& menu = commandBarMenu(*window);
    const auto items = menu.actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text().toStdString(), "Hide command bar");
    EXPECT_EQ(items[1]->text().toStdString(), "Command bar settings…");
    items[0]->trigger();
    items[1]->trigger();
    EXPECT_EQ(calls, (std::vector<std::string>{"hide", "settings"}));

    // Open, the row's controls take a left click; the right click opens the menu and presses nothing.
    model.setHovering(true);
    window->orderFront();
    QWidget& view = hostedView(*window);
    const ActionRowLayout row = ActionRowLayout::in({420, 479});
    const QPointF dictate(row.dictatePill.midX(), row.dictatePill.midY());
    calls.clear();
    press(view, dictate, Qt::RightButton);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(menu.isVisible());
    menu.hide();
    press(view, dictate, Qt::LeftButton);
    EXPECT_EQ(calls, (std::vector<std::string>{"dictate"}));
}

// Without a compositor nothing is blended: the window shows only what it cuts to, the rest of its
// 420 × 479 frame would stand black over the applications below.
TEST_F(DesktopWindowsTest, WithoutACompositorTheBarIsCutToItsZoneAtRestAndToWhatItPaintsOpen) {
    CommandBarModel model;
    const CommandBarCallbacks both = callbacks();
    auto window = desktopCommandBarWindows(appearance, clock, loop, compositor)(model, both);
    window->orderFront();
    QWidget& widget = panelWidget(*window);
    const BarRect zone = CommandBarHosting::hoverZone({420, 479});
    EXPECT_EQ(widget.mask().boundingRect(), QRect(int(zone.x), int(zone.y), int(zone.width), int(zone.height)));

    // Busy: the pill with its label, centred on the row's line, and nothing else.
    model.setBusy("Improving…");
    const QRect pill = widget.mask().boundingRect();
    EXPECT_TRUE(widget.mask().contains(QPoint(210, 479 - 30)));
    EXPECT_NEAR(pill.center().x(), 210, 2);
    EXPECT_NEAR(pill.center().y(), 479 - 30, 2);
    EXPECT_LT(pill.height(), 60);
    EXPECT_LT(pill.width(), 300);

    // Open: every control of the row, and not the gaps between them.
    model.setBusy(std::nullopt);
    model.setHovering(true);
    const auto row = ActionRowLayout::in({420, 479});
    for (const BarRect& control : {row.transformMain, row.dictatePill, row.slateButton, row.moreHistory})
        EXPECT_TRUE(widget.mask().contains(QPoint(int(control.midX()), int(control.midY()))));
    EXPECT_FALSE(widget.mask().contains(QPoint(int(row.transformButton.maxX() + row.spacing / 2), int(row.row.midY()))));
    EXPECT_FALSE(widget.mask().contains(QPoint(210, 100))) << "the space above the row stays clear";
    window->orderOut();

    composited = true;
    window->orderFront();
    EXPECT_TRUE(widget.mask().isEmpty()) << "a compositor blends the transparent pixels";
}

TEST_F(DesktopWindowsTest, OnlyTheInstructionCardAcceptsTheFocusAndItsFieldTakesTheKeys) {
    CommandInputModel input;
    auto card = desktopCommandInputWindows(compositor)(input, {});
    PolishPreviewModel preview;
    auto previewWindow = desktopPolishPreviewWindows(appearance, clock, loop, compositor)(preview, {});
    CommandBarModel bar;
    const CommandBarCallbacks both = callbacks();
    auto barWindow = desktopCommandBarWindows(appearance, clock, loop, compositor)(bar, both);

    EXPECT_FALSE(panelWidget(*card).windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(panelWidget(*previewWindow).windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(panelWidget(*barWindow).windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));

    card->moveTo({100, 100});
    card->orderFront();
    card->takeKeyFocus();
    QPlainTextEdit& field = static_cast<CommandInputView&>(hostedView(*card)).field();
    // The offscreen platform activates at once; a few rounds of events deliver it.
    for (int round = 0; round < 20 && QApplication::focusWidget() != &field; ++round) QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), &field);
}

TEST_F(DesktopWindowsTest, ACardsWindowFollowsTheSizeOfItsViewAndIsCutToTheCard) {
    PolishPreviewModel model;
    model.setTitle("Improved");
    model.setText("Short.");
    auto window = desktopPolishPreviewWindows(appearance, clock, loop, compositor)(model, {});
    const PanelSize small = window->size();
    EXPECT_EQ(small.width, 528);

    std::string longer;
    for (int i = 0; i < 40; ++i) longer += "A sentence that wraps across the card's width. ";
    model.setText(longer);
    const PanelSize tall = window->size();
    EXPECT_GT(tall.height, small.height);
    window->moveTo({10, 20});
    window->orderFront();
    QWidget& widget = panelWidget(*window);
    EXPECT_EQ(widget.geometry(), QRect(10, 20, 528, int(tall.height)));
    EXPECT_EQ(widget.mask().boundingRect(), QRect(24, 24, 528 - 48, int(tall.height) - 48));
}

} // namespace
} // namespace scrivet
