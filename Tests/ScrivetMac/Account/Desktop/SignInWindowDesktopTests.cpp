// The sign-in window on a real X server with a window manager (Scripts/desktop-session): open() takes
// the focus from another window, every open() brings it back to the front, and keys typed into the
// code field by the X server keep only the digits. Skipped without DISPLAY.

#include "ScrivetMac/Account/SignInView.hpp"
#include "ScrivetMac/Account/SignInWindow.hpp"

#include "ScrivetMac/Account/FakeSignInAuth.hpp"
#include "Support/DesktopApplication.hpp"
#include "Support/DesktopSession.hpp"
#include "Support/FakeAppearance.hpp"
#include "Support/QtLeaksAtExit.hpp"

#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>

#include <gtest/gtest.h>

#include <functional>
#include <string>

// xdotool starts as a child process; the sanitizer must let Qt's threads stay behind in the fork.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }

namespace scrivet {
namespace {

class SignInWindowDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::desktopApplication(); }

    void SetUp() override {
        SCRIVET_SKIP_WITHOUT_DISPLAY();
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the X11 platform";
        other_ = test::focusedOtherWindow();
        ASSERT_NE(other_, nullptr) << "the window manager never focused the other window";
    }

    // The user switching to another window.
    void activateOther() {
        ASSERT_TRUE(test::activateAsUser(*other_)) << "the window manager never focused the other window";
    }
    static bool focusReaches(const QWidget& window) { return test::focusReaches(window); }

    test::FakeSignInAuth auth_;
    testsupport::FakeAppearance appearance_;
    std::unique_ptr<QWidget> other_; // made once the application exists
};

TEST_F(SignInWindowDesktopTest, EveryOpenBringsTheWindowForwardWithTheFocus) {
    SignInWindow window(auth_, appearance_);
    window.open();
    ASSERT_NE(window.window(), nullptr);
    EXPECT_TRUE(focusReaches(*window.window()));
    const auto centre = window.window()->screen()->availableGeometry().center();
    EXPECT_LE((window.window()->frameGeometry().center() - centre).manhattanLength(), 40);

    activateOther();
    window.open();
    EXPECT_TRUE(focusReaches(*window.window())) << "a second open re-fronts the same window";

    window.close();
    ASSERT_TRUE(test::pumpUntil([&] { return !window.window()->isVisible(); }));
    window.open();
    EXPECT_TRUE(focusReaches(*window.window())) << "a closed window opens again";
}

TEST_F(SignInWindowDesktopTest, TypedCodeKeepsOnlyItsDigits) {
    auth_.setPhase(AuthPhaseCodeSent{"ada@example.com"});
    SignInWindow window(auth_, appearance_);
    window.open();
    ASSERT_TRUE(focusReaches(*window.window()));
    auto* code = window.window()->findChild<QLineEdit*>("code");
    ASSERT_NE(code, nullptr);
    code->setFocus();
    ASSERT_TRUE(test::pumpUntil([&] { return code->hasFocus(); }));
    test::runDesktopCommand("xdotool type --delay 5 '12 34-56'");
    ASSERT_TRUE(test::pumpUntil([&] { return code->text() == "123456"; })) << code->text().toStdString();
    test::runDesktopCommand("xdotool key Return");
    ASSERT_TRUE(test::pumpUntil([&] { return !auth_.calls.empty(); }));
    EXPECT_EQ(auth_.calls, std::vector<std::string>{"verify(123456)"});
}

TEST_F(SignInWindowDesktopTest, EachStepsFieldTakesTheKeysWhenTheStepAppears) {
    SignInWindow window(auth_, appearance_);
    window.open();
    ASSERT_TRUE(focusReaches(*window.window()));
    auto* email = window.window()->findChild<QLineEdit*>("email");
    auto* code = window.window()->findChild<QLineEdit*>("code");
    ASSERT_TRUE(email && code);
    ASSERT_TRUE(test::pumpUntil([&] { return email->hasFocus(); }));
    // The code is sent: what the user types next is the code, without a click into its field.
    auth_.setPhase(AuthPhaseCodeSent{"ada@example.com"});
    ASSERT_TRUE(test::pumpUntil([&] { return code->hasFocus(); }));
    test::runDesktopCommand("xdotool type --delay 5 123456");
    ASSERT_TRUE(test::pumpUntil([&] { return code->text() == "123456"; })) << code->text().toStdString();
    auth_.setPhase(AuthPhaseSignedOut{});
    EXPECT_TRUE(test::pumpUntil([&] { return email->hasFocus(); }));
}

} // namespace
} // namespace scrivet
