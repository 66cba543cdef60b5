// The account's transforms end to end through the tray application (Scripts/desktop-session, with
// trayer for the tray): a saved transform chosen to apply itself rewrites a dictated take before its text
// lands in the Qt test window.

#include "TrayAppFixture.hpp"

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
};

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
