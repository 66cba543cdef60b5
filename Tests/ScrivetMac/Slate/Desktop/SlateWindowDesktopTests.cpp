// The Slate window on a real X server with a window manager (Scripts/desktop-session): brought forward
// without activation it leaves the focus where the user works; with activation it takes it, also when
// it is already shown. Skipped without DISPLAY.

#include "../SlateNotebookTesting.hpp"
#include "ScrivetMac/Slate/SlatePageWindow.hpp"

#include "Support/FakeAppearance.hpp"

#include "Support/DesktopApplication.hpp"
#include "Support/DesktopSession.hpp"
#include "Support/QtLeaksAtExit.hpp"

#include "ScrivetCore/Support/Clock.hpp"

#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>

// xdotool starts as a child process; the sanitizer must let Qt's threads stay behind in the fork.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }

namespace scrivet {
namespace {

class SlateWindowDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::desktopApplication(); }

    void SetUp() override {
        SCRIVET_SKIP_WITHOUT_DISPLAY();
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the X11 platform";
        other_ = test::focusedOtherWindow();
        ASSERT_NE(other_, nullptr) << "the window manager never focused the other window";
    }
    // Whether the X server shows the window (mapped and viewable).
    static bool mapped(const QWidget& window) {
        return test::runDesktopCommand("xwininfo -id " + std::to_string(window.winId())).find("IsViewable") !=
               std::string::npos;
    }

    ManualClock clock_;
    slatetest::TestSlateNotebook notebook_{clock_};
    SlateStoreNotebook& store_ = notebook_.notebook;
    std::unique_ptr<QWidget> other_;
};

TEST_F(SlateWindowDesktopTest, WithoutActivationTheFocusStaysWithActivationTheSlateTakesIt) {
    testsupport::FakeAppearance appearance;
    SlatePageWindow window({store_.store(), clock_, notebook_.queue, nullptr, appearance, nullptr, nullptr}, SlateView{});
    window.present(false);
    ASSERT_TRUE(test::pumpUntil([&] { return mapped(*window.widget()); })) << "the Slate never appeared";
    QElapsedTimer settle; // a focus change the window manager would make arrives within this
    settle.start();
    test::pumpUntil([&] { return settle.elapsed() > 300; });
    EXPECT_EQ(test::focusedWindow(), std::to_string(other_->winId()) + "\n") << "the focus stayed in the editor";

    window.present(true);
    EXPECT_TRUE(test::focusReaches(*window.widget())) << "activation brings the shown Slate the focus";

    window.orderOut();
    ASSERT_TRUE(test::pumpUntil([&] { return !mapped(*window.widget()); }));
    window.present(true);
    EXPECT_TRUE(test::focusReaches(*window.widget())) << "a hidden Slate comes back with the focus";
}

} // namespace
} // namespace scrivet
