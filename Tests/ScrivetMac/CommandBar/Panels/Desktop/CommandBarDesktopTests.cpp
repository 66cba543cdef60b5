// The command bar's panels on a real X server with a window manager (Scripts/desktop-session): the bar
// and the preview card leave the focus in the window the user works in, clicks pass the resting bar to
// that window, the pointer reaching the bar opens it (the X server's pointer, followed on the manual
// clock), the instruction card takes typing, and the selection of a Qt window in another process is
// found on the screen over AT-SPI. Skipped without DISPLAY.

#include "ScrivetMac/CommandBar/Panels/AccessibilitySelectionLocator.hpp"
#include "ScrivetMac/CommandBar/Panels/DesktopCommandBarWindows.hpp"

#include "ScrivetMac/CommandBar/PolishPreviewView.hpp"

#include "Platform/Linux/Accessibility/AtspiAccessibility.hpp"
#include "Platform/Linux/X11/X11PointerMonitor.hpp"

#include "Support/PanelDesktopFixture.hpp"
#include "Support/QtLeaksAtExit.hpp"

#include <QtCore/QElapsedTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

// xdotool starts as a child process; the sanitizer must let Qt's threads stay behind in the fork.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }

namespace scrivet {
namespace {

using namespace std::chrono_literals;

using CommandBarDesktopTest = testing::PanelDesktopTest;

TEST_F(CommandBarDesktopTest, TheBarKeepsTheFocusAwayLetsClicksThroughAtRestAndOpensUnderThePointer) {
    X11PointerMonitor pointer(time_.clock, time_.mainQueue);
    std::vector<std::string> calls;
    CommandBarCallbacks callbacks;
    callbacks.actions.onDictate = [&] { calls.push_back("dictate"); };
    moveTo({40, 40});
    CommandBarPanel bar(callbacks, desktopCommandBarWindows(appearance_, time_.clock, time_.mainQueue), *screens_,
                        pointer, time_.clock, time_.mainQueue);
    bar.show();
    settle();
    QWidget& window = panelWidget(bar.window());
    ASSERT_TRUE(window.isVisible());
    EXPECT_EQ(window.geometry(), QRect(430, 800 - 6 - 479, 420, 479));
    EXPECT_EQ(focusedWindow(), targetWindow()) << "showing the bar took the focus";

    // At rest a click on the panel's window, even beside the resting bar, reaches the window beneath.
    const QPoint beside = window.geometry().bottomLeft() + QPoint(40, -20);
    click(beside);
    ASSERT_TRUE(pumpUntil([&] { return target_->presses == 1; })) << "the click did not pass through the bar";

    // The pointer on the bar opens it; the row's Dictate pill then takes the click.
    const BarRect zone = CommandBarHosting::hoverZone({420, 479});
    moveTo(window.geometry().topLeft() + QPoint(int(zone.midX()), int(zone.midY())));
    ASSERT_TRUE(pumpUntil([&] {
        time_.pass(20ms);
        return bar.model().hovering();
    })) << "the pointer on the bar never opened it";
    settle();
    const ActionRowLayout row = ActionRowLayout::in({420, 479});
    click(window.geometry().topLeft() + QPoint(int(row.dictatePill.midX()), int(row.dictatePill.midY())));
    ASSERT_TRUE(pumpUntil([&] { return !calls.empty(); })) << "the open bar did not take the click";
    EXPECT_EQ(target_->presses, 1);
    EXPECT_EQ(focusedWindow(), targetWindow()) << "a click on the bar took the focus";

    // Away from the window's frame the bar rests and lets clicks through again.
    moveTo({40, 40});
    ASSERT_TRUE(pumpUntil([&] {
        time_.pass(20ms);
        return !bar.model().hovering();
    }));
    bar.hide();
    settle();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(pointer.isRunning());
}

TEST_F(CommandBarDesktopTest, ThePreviewCardNeverTakesTheFocusAndItsButtonsTakeClicks) {
    PolishPreviewPanel preview(desktopPolishPreviewWindows(appearance_, time_.clock, time_.mainQueue), *screens_, time_.clock, time_.mainQueue);
    std::vector<std::string> calls;
    preview.show("Improved", "A clearer text.", ScreenRect{400, 200, 200, 20},
                 {[&] { calls.push_back("replace"); }, [&] { calls.push_back("copy"); }, {}, {}});
    settle();
    ASSERT_NE(preview.window(), nullptr);
    QWidget& window = panelWidget(*preview.window());
    ASSERT_TRUE(window.isVisible());
    EXPECT_EQ(focusedWindow(), targetWindow()) << "showing the card took the focus";

    auto& view = static_cast<PolishPreviewView&>(hostedView(*preview.window()));
    const QRectF copy = view.buttonRect(PreviewAction::copy);
    click(window.geometry().topLeft() + copy.center().toPoint());
    ASSERT_TRUE(pumpUntil([&] { return !calls.empty(); })) << "the card did not take the click";
    EXPECT_EQ(calls, (std::vector<std::string>{"copy"}));
    EXPECT_EQ(focusedWindow(), targetWindow()) << "a click on the card took the focus";
    EXPECT_EQ(target_->presses, 0);

    preview.dismiss();
    settle();
    EXPECT_EQ(preview.window(), nullptr);
}

TEST_F(CommandBarDesktopTest, TheInstructionCardTakesTyping) {
    CommandInputPanel input(desktopCommandInputWindows(), *screens_, time_.clock, time_.mainQueue);
    input.show(std::nullopt, "Custom", "Tell me", {}, {}, {});
    settle();
    ASSERT_NE(input.window(), nullptr);
    const std::string card = std::to_string(panelWidget(*input.window()).winId()) + "\n";
    ASSERT_TRUE(pumpUntil([&] { return focusedWindow() == card; })) << "the card never took the keys";
    // The window manager manages this card (it activates it) but leaves it where the panel put it.
    const PanelPoint placed = input.window()->origin();
    EXPECT_EQ(panelWidget(*input.window()).frameGeometry().topLeft(), QPoint(int(placed.x), int(placed.y)));
    EXPECT_EQ(placed.x, 640 - 234) << "centred on the screen without a selection";
    test::runDesktopCommand("xdotool type --delay 20 'make it formal'");
    EXPECT_TRUE(pumpUntil([&] { return input.model().instruction() == "make it formal"; }))
        << "typed: " << input.model().instruction();
    input.dismiss();
    time_.drain();
    EXPECT_EQ(input.window(), nullptr);
}

// The selection of a line in the insertion test window, another Qt process with accessibility on.
TEST_F(CommandBarDesktopTest, TheSelectionOfAQtWindowIsFoundWithinItsWindowOverAtSpi) {
    SystemClock clock;
    AtspiAccessibility accessibility(clock, 5s);
    if (!accessibility.isAvailable()) GTEST_SKIP() << "no accessibility bus: run inside Scripts/desktop-session";
    testing::TestWindowProcess other(time_.mainQueue);
    ASSERT_NE(other.open(SCRIVET_INSERTION_TEST_WINDOW, {"--focus", "line", "--text", "select these words", "--select-all"}), 0)
        << "the test window never became ready";
    // xwininfo's absolute corner is the client's own (xdotool's geometry counts the frame's title bar).
    const std::string focused = test::runDesktopCommand("xdotool getwindowfocus");
    std::istringstream info(test::runDesktopCommand("xwininfo -id " + focused));
    std::map<std::string, int> values;
    for (std::string line; std::getline(info, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const auto key = line.find_first_not_of(' ');
        values[line.substr(key, colon - key)] = std::atoi(line.c_str() + colon + 1);
    }
    const QRect frame(values["Absolute upper-left X"], values["Absolute upper-left Y"], values["Width"], values["Height"]);
    ASSERT_FALSE(frame.isEmpty());

    AccessibilitySelectionLocator locator(accessibility, clock, 2s);
    std::optional<ScreenRect> bounds;
    ASSERT_TRUE(pumpUntil([&] { return (bounds = locator.selectionScreenRect()).has_value(); }))
        << "no selection bounds were read";
    EXPECT_GT(bounds->width, 0);
    EXPECT_GT(bounds->height, 0);
    const QRectF selection(bounds->x, bounds->y, bounds->width, bounds->height);
    EXPECT_TRUE(QRectF(frame).contains(selection))
        << "selection " << bounds->x << "," << bounds->y << " " << bounds->width << "x" << bounds->height
        << " outside the window " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
}

} // namespace
} // namespace scrivet
