#pragma once
// The fixture of the panels' tests on a real X server with a window manager (Scripts/desktop-session):
// a full-screen window beneath the panels that holds the focus and counts the clicks reaching it, the
// manual clock the panels fade on, and the X server's answers (the focused window, the pointer moved,
// clicks). Skipped without DISPLAY or off the X11 platform.

#include "ScrivetMac/Overlay/Panels/DesktopPanels.hpp"

#include "Support/DesktopApplication.hpp"
#include "Support/DesktopSession.hpp"
#include "Support/FakeAppearance.hpp"
#include "Support/InsertionDesktop.hpp"
#include "Support/OverlayFakes.hpp"

#include <QtCore/QElapsedTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace scrivet::testing {

// The window beneath the panels: it takes the focus and counts the clicks that reach it.
class ClickTarget final : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

class PanelDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::desktopApplication(); }

    void SetUp() override {
        SCRIVET_SKIP_WITHOUT_DISPLAY();
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the X11 platform; run this test on its own";
        screens_ = makeDesktopScreens();
        target_ = std::make_unique<ClickTarget>();
        target_->setGeometry(0, 0, 1280, 800);
        target_->show();
        target_->activateWindow();
        ASSERT_TRUE(pumpUntil([&] { return focusedWindow() == targetWindow(); }))
            << "the window manager never focused the test window (focus: " << focusedWindow() << ")";
    }

    // Runs Qt's events and the main queue until `done`, for at most 10 s of real time (the X server and
    // the window manager answer at their own pace). The manual clock stays where it is.
    bool pumpUntil(const std::function<bool()>& done) {
        return test::pumpUntil(done, [this] { time_.drain(); });
    }
    // Lets the panels' fades run their course on the manual clock, then the desktop catch up.
    void settle() {
        using namespace std::chrono_literals;
        time_.pass(300ms);
        QElapsedTimer real;
        real.start();
        pumpUntil([&] { return real.elapsed() > 300; });
    }
    static std::string focusedWindow() { return test::runDesktopCommand("xdotool getwindowfocus"); }
    std::string targetWindow() const { return std::to_string(target_->winId()) + "\n"; }
    // As a hand on the mouse moves it: the last step is device motion (XTest), which sends the raw motion
    // that wakes a resting pointer watch (a warp alone sends none).
    static void moveTo(QPoint global) {
        test::runDesktopCommand("xdotool mousemove " + std::to_string(global.x() - 1) + " " +
                                std::to_string(global.y()) + " mousemove_relative 1 0");
    }
    static void click(QPoint global) {
        test::runDesktopCommand("xdotool mousemove " + std::to_string(global.x()) + " " +
                                std::to_string(global.y()) + " click 1");
    }

    OverlayClock time_; // first
    testsupport::FakeAppearance appearance_;
    std::unique_ptr<PanelScreens> screens_;
    std::unique_ptr<ClickTarget> target_; // made once the application exists
};

} // namespace scrivet::testing
