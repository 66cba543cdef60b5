// The panels on a real X server with a window manager (Scripts/desktop-session): showing them leaves
// the focus where it was, clicks pass through them to the window beneath, the overlay's buttons take
// clicks only while the take is listening, and without a compositor the pill's window is cut to its
// outline. Skipped without DISPLAY.

#include "ScrivetMac/Overlay/Panels/DesktopPanels.hpp"

#include "ScrivetMac/Overlay/OverlayPanel.hpp"
#include "ScrivetMac/Overlay/OverlayViewModel.hpp"

#include "Support/PanelDesktopFixture.hpp"
#include "Support/InsertionTestWindow.hpp"
#include "Support/OverlayFakes.hpp"
#include "Support/QtLeaksAtExit.hpp"

#include <QtCore/QElapsedTimer>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <string>

// xdotool starts as a child process; the sanitizer must let Qt's threads stay behind in the fork.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using Phase = OverlayTakeState::Phase;

class DesktopPanelTest : public testing::PanelDesktopTest {
protected:
    // The colour the X server shows at `global` (the root window's contents: without a compositor,
    // what is on screen).
    static QRgb screenPixel(QPoint global) {
        return QGuiApplication::primaryScreen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage().pixel(0, 0);
    }

    testing::FakeTake take_;
};

TEST_F(DesktopPanelTest, ShowingAnyPanelLeavesTheFocusInAnotherApplicationsWindow) {
    // Another application's window takes the focus, as the one the user dictates into.
    testing::TestWindowProcess other(time_.mainQueue);
    ASSERT_NE(other.open(SCRIVET_INSERTION_TEST_WINDOW, {"--focus", "text"}), 0) << "the test window never became ready";
    std::string focused;
    ASSERT_TRUE(pumpUntil([&] {
        focused = focusedWindow();
        return focused != targetWindow();
    }));
    OverlayViewModel view(take_, time_.clock, time_.mainQueue);
    auto overlayWindow = makeOverlayWindow(view, time_.clock, time_.mainQueue, appearance_);
    OverlayPanel overlay(*overlayWindow, *screens_, take_, time_.clock, time_.mainQueue);
    auto toastWindow = makeToastWindow(appearance_);
    ToastPanel toast(*toastWindow, *screens_, time_.clock, time_.mainQueue);
    auto chipWindow = makeLearnedChipWindow(appearance_);
    LearnedChipPanel chip(*chipWindow, *screens_, time_.clock, time_.mainQueue);
    auto previewWindow = makeLivePreviewWindow();
    LivePreviewPanel preview(*previewWindow, *screens_, take_);
    std::string tapped;

    const struct {
        const char* panel;
        std::function<void()> show;
        PanelWindow* window;
    } cases[] = {
        {"overlay", [&] { take_.set(Phase::listening); overlay.show(); }, overlayWindow.get()},
        {"toast", [&] { toast.show("Copied — press Ctrl+V", "doc.on.clipboard"); }, toastWindow.get()},
        {"chip", [&] { chip.show({"kanban"}, {"kanban"}, [&](const std::string& term) { tapped = term; },
                                 [](const std::vector<std::string>&) {}); },
         chipWindow.get()},
        {"preview", [&] { take_.setDisplay(OverlayPreviewDisplay{"Hello", "world"}); }, previewWindow.get()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.panel);
        c.show();
        ASSERT_TRUE(pumpUntil([&] { return panelWidget(*c.window).isVisible(); }));
        settle();
        EXPECT_EQ(focusedWindow(), focused);
        EXPECT_FALSE(panelWidget(*c.window).isActiveWindow());
    }
    // The chip takes clicks, and a click on it still leaves the focus where it was.
    const auto& chipWidget = panelWidget(*chipWindow);
    click(chipWidget.mapToGlobal(QPoint(60, chipWidget.height() / 2)));
    EXPECT_TRUE(pumpUntil([&] { return tapped == "kanban"; })) << "the click on the chip did not reach it";
    settle();
    EXPECT_EQ(focusedWindow(), focused);
    EXPECT_EQ(target_->presses, 0);
}

TEST_F(DesktopPanelTest, AClickOnTheToastReachesTheWindowBeneath) {
    auto window = makeToastWindow(appearance_);
    ToastPanel toast(*window, *screens_, time_.clock, time_.mainQueue);
    toast.show("Added to dictionary", "checkmark");
    ASSERT_TRUE(pumpUntil([&] { return panelWidget(*window).isVisible(); }));
    settle();
    const auto& widget = panelWidget(*window);
    click(widget.geometry().center());
    EXPECT_TRUE(pumpUntil([&] { return target_->presses == 1; })) << "the click never reached the window beneath";
    EXPECT_TRUE(window->isOnScreen());
}

TEST_F(DesktopPanelTest, TheOverlaysButtonsAnswerOnlyWhileListening) {
    OverlayViewModel view(take_, time_.clock, time_.mainQueue);
    auto window = makeOverlayWindow(view, time_.clock, time_.mainQueue, appearance_);
    OverlayPanel overlay(*window, *screens_, take_, time_.clock, time_.mainQueue);
    take_.set(Phase::transcribing);
    overlay.show();
    ASSERT_TRUE(pumpUntil([&] { return panelWidget(*window).isVisible(); }));
    settle();
    // The done button's centre: (333, 36) of the 360 × 72 design, scaled by 0.62 about the centre.
    const QPoint done = panelWidget(*window).mapToGlobal(QPoint(207, 23));
    const QPoint discard = panelWidget(*window).mapToGlobal(QPoint(188, 23));

    click(done);
    ASSERT_TRUE(pumpUntil([&] { return target_->presses == 1; })) << "a click while transcribing went to the overlay";
    EXPECT_TRUE(take_.calls.empty());

    take_.set(Phase::listening);
    settle();
    click(done);
    EXPECT_TRUE(pumpUntil([&] { return take_.calls.size() == 1; }));
    click(discard);
    EXPECT_TRUE(pumpUntil([&] { return take_.calls.size() == 2; }));
    EXPECT_EQ(take_.calls, (std::vector<std::string>{"stop hud-done", "cancel hud-discard"}));
    EXPECT_EQ(target_->presses, 1);
    EXPECT_EQ(focusedWindow(), targetWindow()) << "clicking the overlay took the focus";

    take_.set(Phase::cleaning, "words");
    settle();
    click(done);
    EXPECT_TRUE(pumpUntil([&] { return target_->presses == 2; }));
    EXPECT_EQ(take_.calls.size(), 2u);
}

TEST_F(DesktopPanelTest, WithoutACompositorThePillsWindowIsCutToItsOutline) {
    bool composited = true; // the session runs none; the panel takes the probe's word
    OverlayViewModel view(take_, time_.clock, time_.mainQueue);
    auto window = makeOverlayWindow(view, time_.clock, time_.mainQueue, appearance_, [&] { return composited; });
    OverlayPanel overlay(*window, *screens_, take_, time_.clock, time_.mainQueue);
    const QWidget& widget = panelWidget(*window);
    // Outside the pill's rounded corner (its outline runs from 0.4, 0.68 to 223.6, 45.32), and its middle.
    const QPoint corner(0, 1), middle(112, 23);
    take_.set(Phase::listening);

    overlay.show();
    ASSERT_TRUE(pumpUntil([&] { return widget.isVisible(); }));
    settle();
    EXPECT_TRUE(widget.mask().isEmpty()) << "a composited pill was cut";
    const QRgb uncut = screenPixel(widget.mapToGlobal(corner));
    overlay.hide();
    settle(); // the fade-out runs on the manual clock
    ASSERT_FALSE(widget.isVisible());
    const QRgb beneath = screenPixel(widget.mapToGlobal(corner));
    EXPECT_NE(uncut, beneath) << "the whole window's transparent corner covered the window beneath";

    // The probe is asked again at the next showing.
    composited = false;
    overlay.show();
    ASSERT_TRUE(pumpUntil([&] { return widget.isVisible(); }));
    settle();
    const QRegion mask = widget.mask();
    EXPECT_FALSE(mask.isEmpty());
    EXPECT_FALSE(mask.contains(corner));
    EXPECT_TRUE(mask.contains(middle));
    EXPECT_TRUE(pumpUntil([&] { return screenPixel(widget.mapToGlobal(corner)) == beneath; }))
        << "the cut corner does not show the window beneath";
    EXPECT_NE(screenPixel(widget.mapToGlobal(middle)), beneath);
}

} // namespace
} // namespace scrivet
