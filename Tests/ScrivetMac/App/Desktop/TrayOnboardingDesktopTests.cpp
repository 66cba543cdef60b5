// Onboarding's practice take end to end on a real desktop (Scripts/desktop-session, with trayer for the
// tray): signed in through its window, "Restart setup" from the tray menu opens onboarding at its
// welcome screen; "Set up Velmora" skips both granted permissions to the practice screen, where a take
// toggled by the shortcut records espeak-ng's speech fed into the sound server, its cleaned text (from
// the test backend) lands in the sandbox field and not in another application, and the practice's
// success moves onboarding to its last step. A first launch from a fresh home opens onboarding at its
// welcome screen by itself, a user who signs in meanwhile makes the same practice take, and the command
// bar comes once onboarding is done. Skipped without the pieces of the session it needs.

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

// A new user's first launch: onboarding opens at its welcome screen although signed out (this desktop
// grants both permissions, so "never onboarded" is what makes the launch not ready). The user signs
// in from the tray menu meanwhile, by the code the backend printed, and onboarding stays. "Set up
// Velmora" skips both granted permissions to the practice screen, where a practice take of spoken
// words, its recording overlay clear of the window, lands its cleaned text in the sandbox and moves
// on; the done screen points at the tray; "Finish" ends onboarding and the command bar appears. The
// next launch shows no onboarding.
TEST_F(TrayAppDesktopTest, AFirstLaunchWalksANewUserThroughOnboardingToTheCommandBar) {
    onboarded = false;
    launch();
    ASSERT_TRUE(waitForLog("event=tray_shown")) << log();
    ASSERT_TRUE(waitForLog("event=onboarding_opened window=1 step=welcome")) << log();
    std::vector<std::string> shown;
    ASSERT_TRUE(pump([&] { return (shown = velmoraWindows()).size() == 1; }))
        << "onboarding's window alone should show; windows: " << boxes();
    const std::string onboarding = shown.front();

    // From the bottom of the signed-out tray menu: Quit, Restart setup, Settings, Dashboard, Sign in.
    ASSERT_NO_FATAL_FAILURE(chooseFromTheTrayMenu({"Up", "Up", "Up", "Up", "Up", "Return"}));
    std::string signIn;
    ASSERT_TRUE(pump([&] {
        for (const auto& id : velmoraWindows())
            if (id != onboarding) signIn = id;
        return !signIn.empty();
    })) << "the sign-in window never opened; windows: " << boxes();
    ASSERT_NO_FATAL_FAILURE(signInThroughTheWindow(signIn));
    ASSERT_TRUE(pump([&] { return velmoraWindows() == std::vector<std::string>{onboarding}; }))
        << "the sign-in window closes, onboarding stays; windows: " << boxes();

    // "Set up Velmora", centred 91 points above the window's bottom edge.
    tool("xdotool", {"windowactivate", "--sync", QString::fromStdString(onboarding)});
    tool("xdotool", {"mousemove", "--window", QString::fromStdString(onboarding), "260", "549", "click", "1"});
    ASSERT_TRUE(waitForLog("event=onboarding_step window=1 step=hotkey")) << "the permissions are granted here\n" << log();

    // The practice take: started by the shortcut, espeak-ng's speech recorded while the recording
    // overlay (224 × 46) stands clear of onboarding's window and its buttons, stopped by the shortcut.
    scriptTake();
    const auto speech = SpokenTake::speak("Meet Zoë at the café on Rue de Rivoli at noon.", home.path());
    ASSERT_FALSE(speech.pcm.empty()) << "espeak-ng made no speech";
    PacedFifoFeed feed(speech.pcm);
    tool("xdotool", {"key", "ctrl+shift+d"});
    ASSERT_TRUE(waitForLog("start trigger=")) << log();
    const auto frameOf = [&](const std::string& id) {
        std::map<std::string, int> values;
        std::istringstream pairs(tool("xdotool", {"getwindowgeometry", "--shell", QString::fromStdString(id)}).output);
        for (std::string pair; std::getline(pairs, pair);)
            if (const auto equals = pair.find('='); equals != std::string::npos)
                values[pair.substr(0, equals)] = std::atoi(pair.c_str() + equals + 1);
        return Box{values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
    };
    const auto overlay = [&]() -> std::optional<Box> {
        for (const auto& box : shownWindows())
            if (box.width == 224 && box.height == 46) return box;
        return std::nullopt;
    };
    ASSERT_TRUE(pump([&] { return overlay().has_value(); })) << "no overlay; windows: " << boxes();
    const Box pill = *overlay(), window = frameOf(onboarding);
    EXPECT_TRUE(pill.x + pill.width <= window.x || window.x + window.width <= pill.x || pill.y + pill.height <= window.y ||
                window.y + window.height <= pill.y)
        << "the overlay covers onboarding; windows: " << boxes() << "\n" << log();
    ASSERT_TRUE(pump([&] { return feed.spoke(); }, 30s))
        << "the speech was never recorded\n" << testsupport::pactl("list short source-outputs") << log();
    pump([] { return false; }, 600ms); // the last words reach the capture
    tool("xdotool", {"key", "ctrl+shift+d"});

    // The cleaned text (46 characters) fills the sandbox, not another application, and the practice's
    // success moves on to the done screen by itself.
    ASSERT_TRUE(waitForLog("event=onboarding_practice_landed window=1 characters=46", 30s)) << log();
    ASSERT_TRUE(waitForLog("event=onboarding_step window=1 step=done")) << log();
    EXPECT_EQ(functions.transcribeCalls().size(), 1u);
    EXPECT_TRUE(waitForLog("event=status_item_pointer")) << "the done screen points at the tray\n" << log();

    // The command bar (420 × 479 at the bottom of the screen) waits for the end of onboarding.
    const auto bar = [&] {
        for (const auto& box : shownWindows())
            if (box.width == 420 && box.height == 479) return true;
        return false;
    };
    EXPECT_FALSE(bar()) << boxes();
    // "Finish", centred 47 points above the window's bottom edge.
    tool("xdotool", {"mousemove", "--window", QString::fromStdString(onboarding), "260", "593", "click", "1"});
    ASSERT_TRUE(pump([&] {
        const auto settings = fileText(dataFolder() / "settings.json");
        return settings.find("\"onboardingCompleted\": true") != std::string::npos ||
               settings.find("\"onboardingCompleted\":true") != std::string::npos;
    })) << "onboarding never ended; windows: " << boxes() << "\n" << log();
    EXPECT_TRUE(pump(bar)) << "no command bar; windows: " << boxes() << "\n" << log();

    // The second launch: no onboarding, the dashboard and the bar.
    scrivet.terminate();
    ASSERT_TRUE(pump([&] { return scrivet.state() == QProcess::NotRunning; })) << log();
    log_.clear();
    launch();
    ASSERT_TRUE(waitForLog("event=tray_shown")) << log();
    EXPECT_TRUE(pump(bar)) << "no command bar; windows: " << boxes() << "\n" << log();
    EXPECT_EQ(log().find("event=onboarding_opened"), std::string::npos) << log();
}

} // namespace
} // namespace scrivet
