// The name prompt's window on a real X server with a window manager (Scripts/desktop-session): present()
// takes the focus into the name field, keys typed by the X server and Ctrl+Return submit the trimmed
// name once, and the window manager's close reaches the owner. Skipped without DISPLAY.

#include "ScrivetMac/Account/NamePromptView.hpp"

#include "Support/DesktopApplication.hpp"
#include "Support/DesktopSession.hpp"
#include "Support/FakeAppearance.hpp"

#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scrivet {
namespace nameprompt_desktop_tests {

class NamePromptDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::desktopApplication(); }

    void SetUp() override {
        SCRIVET_SKIP_WITHOUT_DISPLAY();
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the X11 platform";
        window_ = std::make_unique<QtNamePromptWindow>(
            NamePromptActions{[this](const std::string& name) { calls_.push_back("submit(" + name + ")"); },
                              [this] { calls_.push_back("skip"); }, [this] { calls_.push_back("closed"); }},
            appearance_);
        window_->present();
        const auto id = std::to_string(window_->view()->winId()) + "\n";
        ASSERT_TRUE(test::pumpUntil([&] { return test::runDesktopCommand("xdotool getwindowfocus") == id; }))
            << "the prompt never took the focus";
    }

    testsupport::FakeAppearance appearance_;
    std::vector<std::string> calls_;
    std::unique_ptr<QtNamePromptWindow> window_;
};

TEST_F(NamePromptDesktopTest, TypedNameIsSubmittedTrimmedByCtrlReturn) {
    auto* field = window_->view()->findChild<QLineEdit*>("name");
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(test::pumpUntil([&] { return field->hasFocus(); })) << "the field has the keyboard focus";
    const auto centre = window_->view()->screen()->availableGeometry().center();
    EXPECT_LE((window_->view()->frameGeometry().center() - centre).manhattanLength(), 40);

    test::runDesktopCommand("xdotool type --delay 5 '  Ada  Lovelace '");
    ASSERT_TRUE(test::pumpUntil([&] { return field->text() == "  Ada  Lovelace "; })) << field->text().toStdString();
    test::runDesktopCommand("xdotool key ctrl+Return");
    ASSERT_TRUE(test::pumpUntil([&] { return !calls_.empty(); }));
    QElapsedTimer settle; // a second submit of the same press would arrive within this
    settle.start();
    test::pumpUntil([&] { return settle.elapsed() > 200; });
    EXPECT_EQ(calls_, std::vector<std::string>{"submit(Ada  Lovelace)"});
}

TEST_F(NamePromptDesktopTest, TheWindowManagersCloseReachesTheOwner) {
    test::runDesktopCommand("xdotool key alt+F4");
    ASSERT_TRUE(test::pumpUntil([&] { return !calls_.empty(); }));
    EXPECT_EQ(calls_, std::vector<std::string>{"closed"});
    EXPECT_FALSE(window_->view()->isVisible());
}

} // namespace nameprompt_desktop_tests
} // namespace scrivet
