// The placeholder onboarding window offscreen: its frame, one page per step driven by Back and
// Continue, the permission shown from the host, the practice text, Continue on the last page ending
// onboarding, and the close button reporting once while a replacement's close reports nothing. Also
// the sign-in window as the onboarding windows hold it.

#include "ScrivetMac/Onboarding/OnboardingFakes.hpp"
#include "ScrivetMac/Onboarding/OnboardingPlaceholderWindow.hpp"
#include "ScrivetMac/Account/FakeSignInAuth.hpp"

#include "Support/FakeAppearance.hpp"
#include "Support/OffscreenRendering.hpp"

#include <QtGui/QScreen>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace scrivet::onboardingtest {
namespace {

// The sign-in state and the appearance outlive the windows that hold them.
struct SignInPieces {
    test::FakeSignInAuth auth;
    testsupport::FakeAppearance appearance;
};

class PlaceholderWorld : public SignInPieces, public OnboardingWorld {
public:
    PlaceholderWorld() {
        testsupport::offscreenApplication();
        build(nullptr, [this] { return makeSignInWindowHandle(auth, appearance); },
              [this](OnboardingViewInputs inputs) {
                  auto made = std::make_unique<OnboardingPlaceholderWindow>(std::move(inputs));
                  widget = made->widget();
                  return made;
              });
    }

    std::string text(const char* name) const {
        auto* label = widget->findChild<QLabel*>(QString::fromLatin1(name));
        return label && label->isVisibleTo(widget) ? label->text().toStdString() : "(hidden)";
    }
    QPushButton* button(const char* name) const { return widget->findChild<QPushButton*>(QString::fromLatin1(name)); }
    // The view shows published changes on the next turn of Qt's loop.
    static void settle() { QCoreApplication::processEvents(); }

    QWidget* widget = nullptr;
};

class OnboardingPlaceholderWindowTest : public ::testing::Test, protected PlaceholderWorld {};

TEST_F(OnboardingPlaceholderWindowTest, PagesFollowContinueAndTheLastPageFinishes) {
    permissions.microphone = false;
    windows->openOnboarding(OnboardingStep::welcome);
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(widget->isVisible());
    EXPECT_EQ(widget->windowTitle().toStdString(), "Velmora");
    EXPECT_EQ(widget->size(), QSize(520, 640));
    // Centred on the screen, give or take the frame the platform adds once the window is shown.
    const QPoint offCentre = widget->geometry().center() - QGuiApplication::primaryScreen()->availableGeometry().center();
    EXPECT_LE(offCentre.manhattanLength(), 4);
    EXPECT_EQ(text("title"), "Welcome to Velmora");
    EXPECT_EQ(text("granted"), "(hidden)");

    button("continue")->click();
    EXPECT_EQ(text("title"), "Microphone");
    EXPECT_EQ(text("granted"), "Not granted");
    // The poll sees the permission arrive; the page follows.
    permissions.microphone = true;
    clock.advance(OnboardingModel::pollInterval);
    mainQueue.runUntilIdle();
    settle();
    EXPECT_EQ(text("granted"), "Granted");
    clock.advance(OnboardingModel::grantPause);
    mainQueue.runUntilIdle();
    settle();
    EXPECT_EQ(text("title"), "Try it") << "trusted already: the accessibility page is skipped";
    EXPECT_EQ(text("line"), "Press Ctrl+Shift+D, say a sentence, and press it again. Or hold Right Ctrl while you speak.");
    practice.sink("Zoë's <b>first</b> take");
    settle();
    EXPECT_EQ(text("line"), "Zoë's <b>first</b> take");

    button("continue")->click();
    EXPECT_EQ(text("title"), "You're all set");
    EXPECT_EQ(button("continue")->text().toStdString(), "Finish");

    events.clear();
    QWidget* finished = widget;
    button("continue")->click();
    EXPECT_FALSE(finished->isVisible());
    EXPECT_FALSE(windows->isOnboardingOpen());
    EXPECT_EQ(events, (Events{"saveSettings", "saveSettings", "rebuildMenu", "openDashboard"}))
        << "no close handling for a window onboarding closed itself";
    mainQueue.runUntilIdle();
}

TEST_F(OnboardingPlaceholderWindowTest, TheCloseButtonReportsOnceAndAReplacedWindowNever) {
    windows->openOnboarding(OnboardingStep::welcome);
    QWidget* first = widget;
    windows->openOnboarding(OnboardingStep::microphone);
    EXPECT_FALSE(first->isVisible());
    EXPECT_TRUE(widget->isVisible());
    EXPECT_EQ(text("title"), "Microphone");
    mainQueue.runUntilIdle(); // the first window is destroyed here
    EXPECT_EQ(events, Events{});

    widget->close(); // the user's close button
    EXPECT_EQ(events, (Events{"windowWillClose"}));
    EXPECT_FALSE(windows->isOnboardingOpen());
    mainQueue.runUntilIdle();
}

TEST_F(OnboardingPlaceholderWindowTest, TheSignInWindowIsTheSameWindowShownAgain) {
    windows->openSignIn();
    EXPECT_TRUE(windows->isSignInWindowVisible());
    windows->closeSignIn();
    EXPECT_FALSE(windows->isSignInWindowVisible());
    windows->openSignIn();
    EXPECT_TRUE(windows->isSignInWindowVisible());
}

} // namespace
} // namespace scrivet::onboardingtest
