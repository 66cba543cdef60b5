// Onboarding's practice take end to end on a real desktop (Scripts/desktop-session, with trayer for the
// tray): signed in through its window, "Restart setup" from the tray menu opens onboarding at its
// welcome screen; "Set up Velmora" skips both granted permissions to the practice screen, where a take
// toggled by the shortcut records espeak-ng's speech fed into the sound server, its cleaned text (from
// the test backend) lands in the sandbox field and not in another application, and the practice's
// success moves onboarding to its last step. Skipped without the pieces of the session it needs.

#include "TrayAppFixture.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using namespace traytest;

TEST_F(TrayAppDesktopTest, ThePracticeTakeOfOnboardingFillsTheSandboxField) {
    ASSERT_NO_FATAL_FAILURE(launchAndSignIn());
    scriptTake();

    // From the bottom of the tray menu: Quit, then Restart setup.
    ASSERT_NO_FATAL_FAILURE(chooseFromTheTrayMenu({"Up", "Up", "Return"}));
    ASSERT_TRUE(waitForLog("event=onboarding_opened window=1 step=welcome")) << log();
    std::string window;
    ASSERT_TRUE(pump([&] {
        const auto found = tool("xdotool", {"search", "--onlyvisible", "--name", "^Velmora$"}).output;
        window = found.substr(0, found.find('\n'));
        return !window.empty();
    })) << "the onboarding window never showed; windows: " << boxes();

    // "Set up Velmora", centred 91 points above the window's bottom edge.
    tool("xdotool", {"mousemove", "--window", QString::fromStdString(window), "260", "549", "click", "1"});
    ASSERT_TRUE(waitForLog("event=onboarding_step window=1 step=hotkey")) << "the permissions are granted here\n" << log();

    const auto speech = SpokenTake::speak("Meet Zoë at the café on Rue de Rivoli at noon.", home.path());
    ASSERT_FALSE(speech.pcm.empty()) << "espeak-ng made no speech";
    PacedFifoFeed feed(speech.pcm);
    tool("xdotool", {"key", "ctrl+shift+d"});
    ASSERT_TRUE(waitForLog("start trigger=")) << log();
    ASSERT_TRUE(pump([&] { return feed.spoke(); }, 30s)) << "the speech was never fed\n" << log();
    pump([] { return false; }, 600ms); // the last words reach the capture
    tool("xdotool", {"key", "ctrl+shift+d"});

    // The cleaned text filled the sandbox (46 characters) and the success moved on to the last step.
    EXPECT_TRUE(waitForLog("event=onboarding_practice_landed window=1 characters=46", 30s)) << log();
    EXPECT_TRUE(waitForLog("event=onboarding_step window=1 step=done")) << log();
    ASSERT_EQ(functions.transcribeCalls().size(), 1u);
}

} // namespace
} // namespace scrivet
