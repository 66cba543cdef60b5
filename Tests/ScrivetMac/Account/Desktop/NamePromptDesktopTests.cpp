// The name prompt's window on a real X server with a window manager (Scripts/desktop-session): present()
// takes the focus into the name field, keys typed by the X server and Ctrl+Return submit the trimmed
// name once, and the window manager's close reaches the owner; a prompt that opens while the user types
// in another window of ours leaves the focus and the keys there. Skipped without DISPLAY.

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

// The user types a fact into a field of another window of ours when the prompt opens: it shows, the
// focus and every key typed stay in that field, nothing lands in the prompt.
TEST_F(NamePromptDesktopTest, APromptOpenedWhileTheUserTypesInOurWindowTakesNoFocus) {
    window_->close();
    QWidget settings;
    settings.setWindowTitle(QStringLiteral("Settings"));
    settings.setGeometry(0, 0, 400, 120);
    auto* fact = new QLineEdit(&settings);
    fact->setGeometry(10, 10, 380, 30);
    settings.show();
    ASSERT_TRUE(test::pumpUntil([&] { return settings.isVisible(); }));
    ASSERT_TRUE(test::activateAsUser(settings)) << "the settings window never got the focus";
    fact->setFocus();
    test::runDesktopCommand("xdotool type --delay 5 'Lives in '");
    ASSERT_TRUE(test::pumpUntil([&] { return fact->text() == "Lives in "; })) << fact->text().toStdString();

    QtNamePromptWindow prompt(NamePromptActions{[this](const std::string& name) { calls_.push_back("submit(" + name + ")"); },
                                                [] {}, [] {}},
                              appearance_);
    prompt.present();
    ASSERT_TRUE(test::pumpUntil([&] { return prompt.view()->isVisible(); }));
    test::runDesktopCommand("xdotool type --delay 5 'Lyon'");
    test::runDesktopCommand("xdotool key Return");
    ASSERT_TRUE(test::pumpUntil([&] { return fact->text() == "Lives in Lyon"; })) << fact->text().toStdString();
    const auto* name = prompt.view()->findChild<QLineEdit*>("name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), "");
    EXPECT_EQ(test::focusedWindow(), std::to_string(settings.winId()) + "\n");
    EXPECT_TRUE(calls_.empty());
}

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
