// The status item in a real tray: trayer on the private X server of Scripts/desktop-session embeds the
// icon, a right click opens the status menu and choosing an item reaches the handler, a left click
// reopens. Skipped without DISPLAY or without trayer.

#include "ScrivetMac/Tray/StatusItem.hpp"
#include "ScrivetMac/Tray/StatusItemPointerWindow.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include "Support/DesktopApplication.hpp"
#include "Support/DesktopSession.hpp"
#include "Support/FakeAppearance.hpp"
#include "Support/QtLeaksAtExit.hpp"

#include <QtCore/QElapsedTimer>
#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>

// xdotool starts as a child process; the sanitizer must let Qt's threads stay behind in the fork.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }

extern char** environ;

namespace scrivet {
namespace {

void click(QPoint global, int button) {
    test::runDesktopCommand("xdotool mousemove " + std::to_string(global.x()) + " " + std::to_string(global.y()) +
                            " click " + std::to_string(button));
}

// Clicks the icon until `done` (at most five times, a second apart), each time where the icon is then:
// the tray may still move or map it after it first reports its place.
bool clickUntil(const QSystemTrayIcon& tray, int button, const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        click(tray.geometry().center(), button);
        QElapsedTimer real;
        real.start();
        while (real.elapsed() < 1000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (done()) return true;
        }
    }
    return false;
}

// trayer along the top edge, stopped at the end of the scope.
class TrayHost {
public:
    TrayHost() {
        const char* argv[] = {"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                              "--height", "24", "--SetDockType", "true", nullptr};
        if (posix_spawnp(&pid_, "trayer", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
    }
    ~TrayHost() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

private:
    pid_t pid_ = 0;
};

class TrayDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::desktopApplication(); }
    void SetUp() override {
        SCRIVET_SKIP_WITHOUT_DISPLAY();
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the X11 platform";
        if (testsupport::runCommand("command -v trayer").status != 0) GTEST_SKIP() << "trayer is not installed";
        host_ = std::make_unique<TrayHost>();
        ASSERT_TRUE(test::pumpUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) << "no tray came up";
    }

    std::unique_ptr<TrayHost> host_;
    testsupport::FakeAppearance appearance_;
};

TEST_F(TrayDesktopTest, TheTrayEmbedsTheIconAndItsMenuAndClicksReachTheApplication) {
    ManualClock clock; // outlives the status item's flashes
    RunLoop mainQueue;
    std::vector<StatusMenuAction> chosen;
    int reopened = 0;
    StatusItem item(appearance_, [&](StatusMenuAction action, const std::string&) { chosen.push_back(action); },
                    [&] { ++reopened; });
    item.setupStatusItem(buildStatusMenu(StatusMenuState{}, nullptr));
    // Until trayer embeds it, the icon's window sits unmapped at the origin; the tray is at the top right.
    const auto inTray = [&] {
        const QRect icon = item.trayIcon().geometry();
        return !icon.isEmpty() && icon.right() > 1200 && icon.top() < 30;
    };
    ASSERT_TRUE(test::pumpUntil(inTray)) << "the icon was never embedded in the tray";

    ASSERT_TRUE(clickUntil(item.trayIcon(), 1, [&] { return reopened > 0; })) << "a left click did not reopen";
    QMenu* menu = item.menu();
    EXPECT_FALSE(menu->isVisible());
    ASSERT_TRUE(clickUntil(item.trayIcon(), 3, [&] { return menu->isVisible(); })) << "a right click did not open the menu";
    QAction* dashboard = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == "Dashboard") dashboard = action;
    ASSERT_NE(dashboard, nullptr);
    click(menu->mapToGlobal(menu->actionGeometry(dashboard).center()), 1);
    ASSERT_TRUE(test::pumpUntil([&] { return !chosen.empty(); })) << "choosing Dashboard reached nothing";
    EXPECT_EQ(chosen, std::vector<StatusMenuAction>{StatusMenuAction::openDashboardMenu});

    // The pointer flash stands just under the icon, on screen.
    PanelWindow* pointer = nullptr;
    item.flashStatusItemPointer(
        [&] {
            auto window = makeStatusItemPointerWindow(appearance_);
            pointer = window.get();
            return window;
        },
        clock, mainQueue);
    ASSERT_NE(pointer, nullptr);
    const QRect icon = item.trayIcon().geometry();
    EXPECT_EQ(pointer->origin().y, icon.y() + icon.height() + 2);
    // The tray sits at the right edge: the panel keeps to the screen, its right edge on the screen's.
    EXPECT_EQ(pointer->origin().x + pointer->size().width, 1280);
    EXPECT_TRUE(pointer->isOnScreen());
}

} // namespace
} // namespace scrivet
