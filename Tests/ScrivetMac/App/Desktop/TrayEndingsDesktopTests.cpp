// How a take ends in the tray application, as the overlay tells it (its log of each phase it shows):
// a take of digital silence into the pipe microphone listens once its frames have flowed for a second
// and ends with "no speech", never with an error; with the recognition service frozen (the upload
// accepted and never answered), the take ends with its notice and stays kept for its retry.

#include "TrayAppFixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace scrivet {
namespace {

using namespace traytest;
using namespace std::chrono_literals;

class TrayEndingsDesktopTest : public DurableTrayAppDesktopTest {
protected:
    // The overlay's log lines of the phases it showed, in order ("phase=… text=…").
    std::vector<std::string> shownPhases() {
        std::vector<std::string> phases;
        std::istringstream lines(log());
        for (std::string line; std::getline(lines, line);)
            if (const auto at = line.find("state phase="); at != std::string::npos) phases.push_back(line.substr(at + 6));
        return phases;
    }
    std::string phases() {
        std::string text;
        for (const auto& phase : shownPhases()) text += phase + "\n";
        return text;
    }
    // The phase shown right after the take's transcribing one; empty while there is none.
    std::string endingShown() {
        const auto shown = shownPhases();
        const auto transcribing = std::find(shown.begin(), shown.end(), "phase=transcribing");
        if (transcribing == shown.end() || std::next(transcribing) == shown.end()) return {};
        return *std::next(transcribing);
    }
    // No text the overlay showed is an error's, neither before the take's ending nor after it.
    void expectNoError() {
        for (const auto& phase : shownPhases()) EXPECT_FALSE(phase.starts_with("phase=error")) << phases() << log();
    }
};

TEST_F(TrayEndingsDesktopTest, ATakeOfDigitalSilenceListensAndEndsWithNoSpeech) {
    ASSERT_NO_FATAL_FAILURE(launchDurable());
    testing::TestWindowProcess window(mainQueue);
    int windowPid = 0;
    ASSERT_NO_FATAL_FAILURE(openTestWindow(window, windowPid));
    {
        PacedFifoFeed silence(""); // zeros only, for as long as the take records
        tool("xdotool", {"key", "ctrl+shift+d"});
        ASSERT_TRUE(waitForLog("start trigger=")) << log();
        ASSERT_TRUE(waitForLog("state phase=listening")) << "the take stayed getting ready\n" << phases() << log();
        pump([] { return false; }, 1500ms);
        tool("xdotool", {"key", "ctrl+shift+d"});
        ASSERT_TRUE(waitForLog("stop trigger=")) << log();
    }
    ASSERT_TRUE(pump([&] { return !endingShown().empty(); }, 30s)) << phases() << log();
    EXPECT_EQ(endingShown(), "phase=noSpeech text=\"No speech detected. Check that your microphone isn't muted.\"")
        << phases();
    expectNoError();
    EXPECT_TRUE(functions.transcribeCalls().empty()) << "silence went to recognition";
}

TEST_F(TrayEndingsDesktopTest, AFrozenServiceEndsTheTakeWithItsNoticeAndKeepsIt) {
    // Every upload is accepted and never answered while the test runs.
    auto frozen = test::FunctionReply::transcript(recognized, "en", 3.0);
    frozen.response.headerDelay = 10min;
    functions.scriptTranscribe({frozen});
    // Without the on-device model: with it, a failed recognition completes from the live words instead.
    environment["SCRIVET_SPEECH_MODEL_DIR"] = (home.path() / "no-speech-model").string();
    ASSERT_NO_FATAL_FAILURE(launchDurable());
    testing::TestWindowProcess window(mainQueue);
    int windowPid = 0;
    ASSERT_NO_FATAL_FAILURE(speakIntoTake(window, windowPid));
    tool("xdotool", {"key", "ctrl+shift+d"});
    ASSERT_TRUE(waitForLog("state phase=transcribing")) << phases() << log();

    ASSERT_TRUE(pump([&] { return !endingShown().empty(); }, 120s))
        << "the take stayed on its transcript\n" << phases() << log();
    EXPECT_EQ(endingShown(), "phase=kept text=\"Recording saved — finishing in the background\"") << phases();
    expectNoError();
    EXPECT_FALSE(functions.transcribeCalls().empty()) << "the take was never uploaded\n" << wire();
    // Kept: its history row waits for the next attempt and its recording stays on disk.
    EXPECT_TRUE(pump([&] { return waitingRow(); }, 10s)) << fileText(dataFolder() / "history.json");
    EXPECT_GT(durableFiles(), 0u) << durableListing();
    EXPECT_TRUE(pump([&] { return shownPhases().back() == "phase=idle"; }, 10s)) << "the notice stayed\n" << phases();
}

} // namespace
} // namespace scrivet
