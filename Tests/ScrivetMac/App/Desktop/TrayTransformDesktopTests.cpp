// The transforms end to end through the tray application (Scripts/desktop-session, with trayer for the
// tray): text selected in the Qt test window is rewritten from the command bar and replaced in place,
// and a saved transform chosen to apply itself rewrites a dictated take before its text lands.

#include "TrayAppFixture.hpp"

#include "ScrivetMac/CommandBar/BarControls.hpp"
#include "ScrivetMac/CommandBar/CardPainting.hpp"

#include "Support/TestBackend/TestBackendRefine.hpp"
#include "Support/TestBackend/TestBackendTransforms.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using namespace traytest;

class TrayTransformDesktopTest : public TrayAppDesktopTest {
protected:
    test::TestTransformsBackend transforms{backend};
    test::TestRefineBackend refine{backend};

    // The desktop is 1280 × 800; the bar's window (420 × 479) stands at its bottom centre, 6 above the
    // bottom edge. A point of the bar's view on the desktop:
    static QStringList onDesktop(BarPoint inBar) {
        return {QString::number(int(640 - 210 + inBar.x)), QString::number(int(800 - 6 - 479 + inBar.y))};
    }
    // As a hand on the mouse moves it: the last step is device motion (XTest), which sends the raw motion
    // that wakes the bar's resting pointer watch (a warp alone sends none).
    void moveTo(const QStringList& at) {
        tool("xdotool", {"mousemove", QString::number(at[0].toInt() - 1), at[1], "mousemove_relative", "1", "0"});
    }
    void moveThenClick(const QStringList& at) {
        moveTo(at);
        pump([] { return false; }, 300ms); // the bar's pointer watch sees the move
        tool("xdotool", {"click", "1"});
    }
    int activeWindowPid() { return std::atoi(tool("xdotool", {"getactivewindow", "getwindowpid"}).output.c_str()); }
};

// Text selected in the Qt window with accessibility on; the pointer opens the resting bar and its
// transform button runs "Improve" against the backend; the preview card's Replace pastes the rewrite over
// the selection. The window's text is the rewrite (read over AT-SPI), the user's clipboard is theirs
// again, and the window kept the focus throughout: neither the bar nor the card takes it.
TEST_F(TrayTransformDesktopTest, ABarTransformReplacesTheSelectionInTheFocusedWindow) {
    const std::string typed = "meet zoe at the cafe on rue de rivoli at noon";
    const std::string improved = "Meet Zoë at the café on Rue de Rivoli at noon.";
    const std::string users = "the user's own words";
    refine.script({test::TestRefineBackend::refined(improved)});
    std::filesystem::create_directories(dataFolder());
    std::ofstream(dataFolder() / "settings.json") << R"({"onboardingCompleted": true, "showCommandBar": true})";
    ASSERT_NO_FATAL_FAILURE(launchAndSignIn());

    testing::TestWindowProcess window(mainQueue);
    const int windowPid = window.open(SCRIVET_INSERTION_TEST_WINDOW, {"--focus", "line", "--text", QString::fromStdString(typed)});
    ASSERT_NE(windowPid, 0) << "the test window never became ready";
    ASSERT_TRUE(pump([&] { return activeWindowPid() == windowPid; })) << "the test window never became the active one";
    ASSERT_NO_FATAL_FAILURE(copyAsTheUser(users));
    tool("xdotool", {"key", "ctrl+a"});

    const auto row = ActionRowLayout::in({420, 479});
    moveTo(onDesktop({210, 479 - 20})); // onto the resting bar
    pump([] { return false; }, 500ms);
    moveThenClick(onDesktop({row.transformMain.midX(), row.transformMain.midY()}));
    ASSERT_TRUE(pump([&] { return refine.calls().size() == 1; })) << "no transform was asked for\n" << log();
    const auto body = nlohmann::json::parse(refine.calls()[0].body);
    EXPECT_EQ(body.value("text", ""), typed);
    EXPECT_EQ(body.value("transform", ""), "polish");

    // The card: the application's window 528 wide; Replace is the first button of its last row.
    std::optional<Box> card;
    ASSERT_TRUE(pump([&] {
        for (const auto& box : shownWindows())
            if (box.width == 528) card = box;
        return card.has_value();
    })) << "no preview card; windows: " << boxes() << "\n" << log();
    EXPECT_EQ(activeWindowPid(), windowPid) << "the bar or the card took the focus";
    const double replaceY = card->y + card->height - CardMetrics::margin - CardMetrics::padding - CardMetrics::buttonHeight / 2;
    moveThenClick({QString::number(card->x + int(CardMetrics::margin + CardMetrics::padding) + 20),
                   QString::number(int(replaceY))});
    const auto read = tool(SCRIVET_SYSTEM_PYTHON, {SCRIVET_READ_FOCUSED_TEXT, QString::number(windowPid),
                                                   QString::fromStdString(improved), "20"});
    EXPECT_EQ(read.exitCode, 0) << read.output << "\n" << log();
    EXPECT_TRUE(pump([&] { return clipboardText() == users; }, 10s)) << "the clipboard holds: " << clipboardText();
    EXPECT_EQ(activeWindowPid(), windowPid) << "the window lost the focus";
}

// The settings name the account's saved transform: the session's start loads it, the take is cleaned,
// then rewritten by the refine function with the transform's prompt, and the rewrite is what lands.
TEST_F(TrayTransformDesktopTest, AnAutoAppliedCustomTransformRewritesTheTakeBeforeItLands) {
    const std::string id = "6f1c2a9e-1b7d-4c3e-9a5f-2d8e7b6c5a41";
    const std::string prompt = "Make it a polite invitation";
    const std::string rewritten = "Dear Zoë, would you meet me at the café on Rue de Rivoli at noon?";
    transforms.seed({{{"id", id}, {"name", "Invitation"}, {"prompt", prompt}, {"sort_order", 0}}});
    refine.script({test::TestRefineBackend::refined(rewritten)});
    std::filesystem::create_directories(dataFolder());
    std::ofstream(dataFolder() / "settings.json") << nlohmann::json{{"autoApplyTransform", "custom:" + id}}.dump();
    ASSERT_NO_FATAL_FAILURE(launchAndSignIn());
    ASSERT_TRUE(pump([&] { return !transforms.calls().empty(); })) << "the session never loaded the transforms\n"
                                                                    << log();
    pump([] { return false; }, 500ms); // the reply reaches the store

    scriptTake();
    testing::TestWindowProcess window(mainQueue);
    int windowPid = 0;
    ASSERT_NO_FATAL_FAILURE(speakIntoTake(window, windowPid));
    tool("xdotool", {"key", "ctrl+shift+d"});
    const auto read = tool(SCRIVET_SYSTEM_PYTHON, {SCRIVET_READ_FOCUSED_TEXT, QString::number(windowPid),
                                                   QString::fromStdString("Note: " + rewritten), "30"});
    EXPECT_EQ(read.exitCode, 0) << read.output << "\n" << log();
    const auto calls = refine.calls();
    ASSERT_EQ(calls.size(), 1u) << log();
    const auto body = nlohmann::json::parse(calls[0].body);
    EXPECT_EQ(body.value("text", ""), cleaned);
    EXPECT_EQ(body.value("transform", ""), "custom");
    EXPECT_EQ(body.value("instruction", ""), prompt);
}

} // namespace
} // namespace scrivet
