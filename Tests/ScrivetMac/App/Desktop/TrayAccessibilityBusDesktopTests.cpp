// The tray application against accessibility buses that fail it, on a real desktop (Scripts/desktop-session,
// with trayer for the tray): on a session bus of the test's own, org.a11y.Bus (or the X root window's
// AT_SPI_BUS) names a bus that takes the connection and never answers, with the screen reader off and on;
// every launch shows the tray icon and ends cleanly on SIGTERM, and none aborts. A bus that answers 3 s
// late is used once it answers: a take's paste check reads the field through it. Skipped without the
// pieces of the session they need.

#include "TrayAppFixture.hpp"

#include "Platform/Linux/Accessibility/AccessibilityBus.hpp"
#include "Platform/Linux/Accessibility/AccessibilityBusStandIns.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using namespace traytest;

// The X root window's AT_SPI_BUS, where the accessibility bus's launcher publishes the address; set or
// removed by the test, and put back as it was at the end.
class RootWindowBusAddress {
public:
    RootWindowBusAddress() {
        const auto shown = testsupport::runCommand("xprop -root AT_SPI_BUS").out;
        const auto open = shown.find('"');
        const auto close = shown.rfind('"');
        if (open != std::string::npos && close > open) saved_ = shown.substr(open + 1, close - open - 1);
    }
    ~RootWindowBusAddress() {
        if (saved_) set(*saved_);
        else remove();
    }
    RootWindowBusAddress(const RootWindowBusAddress&) = delete;
    RootWindowBusAddress& operator=(const RootWindowBusAddress&) = delete;

    void set(const std::string& address) {
        testsupport::runCommand("xprop -root -f AT_SPI_BUS 8s -set AT_SPI_BUS " + testsupport::shellWord(address));
    }
    void remove() { testsupport::runCommand("xprop -root -remove AT_SPI_BUS"); }

private:
    std::optional<std::string> saved_;
};

class TrayAccessibilityBusDesktopTest : public TrayAppDesktopTest {
protected:
    void SetUp() override {
        TrayAppDesktopTest::SetUp();
        if (IsSkipped()) return;
        if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon does not start";
        // The application's session bus is the test's, where the test plays org.a11y.Bus.
        environment["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    }

    // One launch: the tray icon shows, and SIGTERM ends the application cleanly.
    void launchSeeTheTrayAndQuit(const std::string& what) {
        log_.clear();
        launch();
        ASSERT_TRUE(waitForLog("event=tray_shown", 30s)) << what << ": no tray icon\n" << log();
        scrivet.terminate();
        ASSERT_TRUE(pump([&] { return scrivet.state() == QProcess::NotRunning; }, 15s))
            << what << ": SIGTERM did not end it\n" << log();
        EXPECT_EQ(scrivet.exitStatus(), QProcess::NormalExit) << what << "\n" << log();
        EXPECT_EQ(scrivet.exitCode(), 0) << what << "\n" << log();
    }

    test::PrivateBus bus;
    RootWindowBusAddress root;
};

// Twenty launches against an accessibility bus that never answers, named three ways: by org.a11y.Bus
// with the screen reader off (libatspi's road) and on (Qt's own bridge asks for the address too), and by
// the root window (where Qt's bridge looks first, screen reader or not).
TEST_F(TrayAccessibilityBusDesktopTest, EveryLaunchAgainstASilentBusShowsTheTrayAndEndsCleanly) {
    test::SilentSocket silent;
    struct Naming {
        const char* what;
        bool screenReader;
        bool rootWindow;
    };
    const Naming namings[] = {{"org.a11y.Bus, screen reader off", false, false},
                              {"org.a11y.Bus, screen reader on", true, false},
                              {"the root window", false, true}};
    for (int launchNumber = 1; launchNumber <= 20; ++launchNumber) {
        const Naming& naming = namings[launchNumber % 3];
        const std::string what = "launch " + std::to_string(launchNumber) + " (" + naming.what + ")";
        test::AccessibilityBusService launcher(bus.address(), silent.address(), naming.screenReader);
        ASSERT_TRUE(launcher.ready());
        if (naming.rootWindow) root.set(silent.address());
        else root.remove();
        const std::size_t before = silent.connections();
        ASSERT_NO_FATAL_FAILURE(launchSeeTheTrayAndQuit(what));
        EXPECT_GT(silent.connections(), before) << what << ": the silent bus was never tried";
        EXPECT_NE(log().find("Qt's accessibility bridge kept off a silent accessibility bus"), std::string::npos)
            << what << "\n" << log();
    }
}

// A bus that answers 3 s after the launch is used once it answers: the take's paste check reads the
// field it pasted into through it.
TEST_F(TrayAccessibilityBusDesktopTest, ABusThatAnswersThreeSecondsLateIsUsedForTheTake) {
    SystemClock clock;
    const auto session = probeAccessibilityBus(AccessibilityBusEnvironment::ofProcess(), clock, 5s);
    if (session.state != AccessibilityBusState::reachable)
        GTEST_SKIP() << "no accessibility bus on this session (" << session.detail << ")";
    root.remove();
    test::GatedRelay late(session.address, 3s);
    test::AccessibilityBusService launcher(bus.address(), late.address());
    ASSERT_TRUE(launcher.ready());

    ASSERT_NO_FATAL_FAILURE(launchAndSignIn());
    // Usable at the first probe, or at the next one 30 s on.
    ASSERT_TRUE(waitForLog("accessibility bus usable", 45s)) << log();
    EXPECT_NE(log().find(Log::kv("address", late.address())), std::string::npos) << log();

    scriptTake();
    ASSERT_NO_FATAL_FAILURE(dictateAndExpectLanded());
    ASSERT_TRUE(waitForLog("slate: verify")) << log();
    const std::string& text = log();
    const auto verify = text.find("slate: verify");
    const std::string line = text.substr(verify, text.find('\n', verify) - verify);
    EXPECT_NE(line.find(" value=readable"), std::string::npos) << line;
}

} // namespace
} // namespace scrivet
