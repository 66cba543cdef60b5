// The take's text where the user dictates it, end to end through the tray application (Scripts/desktop-
// session, with trayer for the tray): the Qt test window, with accessibility always on, answers the
// application's accessibility reads on its own main thread and so takes its paste keys late. Five takes
// of different lengths, each with a text of the user's own on the clipboard (xclip): every take's text
// lands, the user's text never does, and the user's clipboard is theirs again after each take. "Undo
// last dictation" from the tray's menu swaps the last take's cleaned text for the raw one in that field.
// Two takes into a GTK field read as sentences, as in the Qt one.

#include "TrayAppFixture.hpp"

#include "Support/GtkTestWindow.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using namespace traytest;

class TrayPasteDesktopTest : public TrayAppDesktopTest {
protected:
    // The focused field of the test window, once it holds `expected` (or after 15 s).
    testing::ToolRun fieldHolding(int windowPid, const std::string& expected) {
        return tool(SCRIVET_SYSTEM_PYTHON, {SCRIVET_READ_FOCUSED_TEXT, QString::number(windowPid),
                                            QString::fromStdString(expected), "15"});
    }
    // One take by the shortcut into the focused window: the backend answers `recognized` and cleans it
    // up to `cleanedText`; speech of the cleaned text is fed while it records.
    void dictate(const std::string& recognizedText, const std::string& cleanedText) {
        functions.scriptTranscribe({test::FunctionReply::transcript(recognizedText, "en", 3.0)});
        cleanup.scriptEnhance({test::CleanupReply::stream({cleanedText})});
        const auto speech = SpokenTake::speak(cleanedText, home.path());
        ASSERT_FALSE(speech.pcm.empty()) << "espeak-ng made no speech";
        const std::size_t starts = occurrences(log(), "start trigger=");
        PacedFifoFeed feed(speech.pcm);
        tool("xdotool", {"key", "ctrl+shift+d"});
        ASSERT_TRUE(pump([&] { return occurrences(log(), "start trigger=") > starts; })) << log();
        ASSERT_TRUE(pump([&] { return feed.spoke(); }, 30s)) << "the speech was never fed\n" << log();
        pump([] { return false; }, 600ms); // the last words reach the capture
        tool("xdotool", {"key", "ctrl+shift+d"});
    }
};

TEST_F(TrayPasteDesktopTest, EveryTakeLandsItsOwnTextAndTheUsersClipboardComesBack) {
    if (testsupport::runCommand("command -v xclip").status != 0) GTEST_SKIP() << "xclip is not installed";
    ASSERT_NO_FATAL_FAILURE(launchAndSignIn());
    testing::TestWindowProcess window(mainQueue);
    int windowPid = 0;
    ASSERT_NO_FATAL_FAILURE(openTestWindow(window, windowPid));

    const std::vector<std::pair<std::string, std::string>> takes{
        {"see you all tomorrow", "See you all tomorrow."},
        {"meet zoe at the cafe at noon", "Meet Zoë at the café at noon."},
        {"the numbers look good so lets ship version four point nine on friday",
         "The numbers look good, so let's ship version 4.9 on Friday."},
        {"thanks for the quick reply", "Thanks for the quick reply!"},
        {"please send the signed contract the revised budget and the list of attendees to zoe muller before "
         "the end of the week and copy the whole team so that nobody is surprised on monday morning",
         "Please send the signed contract, the revised budget and the list of attendees to Zoë Müller before "
         "the end of the week, and copy the whole team so that nobody is surprised on Monday morning."},
    };
    std::string field = "Note: ";
    for (std::size_t i = 0; i < takes.size(); ++i) {
        const auto& [recognizedText, cleanedText] = takes[i];
        SCOPED_TRACE(cleanedText);
        const std::string mine = "the user's own words #" + std::to_string(i + 1);
        ASSERT_NO_FATAL_FAILURE(copyAsTheUser(mine));
        ASSERT_NO_FATAL_FAILURE(dictate(recognizedText, cleanedText));
        // A take after text that ends a sentence starts one space on.
        if (i > 0) field += ' ';
        field += cleanedText;
        const auto read = fieldHolding(windowPid, field);
        ASSERT_EQ(read.exitCode, 0) << "the take's text did not land: " << read.output << "\n" << log();
        EXPECT_EQ(read.output, field + "\n");
        ASSERT_TRUE(pump([&] { return clipboardText() == mine; }, 10s))
            << "the user's clipboard did not come back: " << clipboardText() << "\n" << log();
        // A paste that came late would show the user's words now.
        pump([] { return false; }, 1s);
        EXPECT_EQ(fieldHolding(windowPid, field).output, field + "\n");
    }
    EXPECT_EQ(functions.transcribeCalls().size(), takes.size());
    EXPECT_EQ(log().find("outcome=changedWithoutText"), std::string::npos) << log();
    EXPECT_EQ(log().find("outcome=phantom"), std::string::npos) << log();
}

// Consecutive takes into a GTK 3 text view (the GTK test window) read as sentences too: the second take
// starts one space after the first one's full stop, which the application read before the caret over
// the accessibility bus from GTK's own bridge.
TEST_F(TrayPasteDesktopTest, TwoTakesIntoAGtkFieldReadAsSentences) {
    if (const auto missing = testing::gtkCannotBeLoaded(mainQueue)) GTEST_SKIP() << *missing;
    ASSERT_NO_FATAL_FAILURE(launchAndSignIn());
    testing::TestWindowProcess window(mainQueue);
    int windowPid = 0;
    ASSERT_NO_FATAL_FAILURE(openTestWindow(window, windowPid, testing::gtkTestWindowProgram,
                                           testing::gtkTestWindowArguments({"--focus", "text"})));
    // GTK's bridge may join the accessibility bus a moment after its window is active: the take starts
    // once the focused field shows there, as it would for a user who sees the window first.
    ASSERT_EQ(fieldHolding(windowPid, "").exitCode, 0) << "the GTK field never showed on the accessibility bus";
    ASSERT_NO_FATAL_FAILURE(dictate("it was the ordeal", "It was the ordeal."));
    const auto first = fieldHolding(windowPid, "It was the ordeal.");
    ASSERT_EQ(first.exitCode, 0) << "the first take did not land: " << first.output << "\n" << log();
    EXPECT_EQ(first.output, "It was the ordeal.\n");
    ASSERT_NO_FATAL_FAILURE(dictate("we will go on", "We will go on."));
    const auto both = fieldHolding(windowPid, "It was the ordeal. We will go on.");
    EXPECT_EQ(both.exitCode, 0) << "the second take did not land: " << both.output << "\n" << log();
    EXPECT_EQ(both.output, "It was the ordeal. We will go on.\n");
    EXPECT_EQ(functions.transcribeCalls().size(), 2u);
}

TEST_F(TrayPasteDesktopTest, UndoFromTheTrayMenuGivesTheFieldTheRawTranscriptBack) {
    ASSERT_NO_FATAL_FAILURE(launchAndSignIn());
    testing::TestWindowProcess window(mainQueue);
    int windowPid = 0;
    ASSERT_NO_FATAL_FAILURE(openTestWindow(window, windowPid));
    ASSERT_NO_FATAL_FAILURE(dictate(recognized, cleaned));
    ASSERT_EQ(fieldHolding(windowPid, std::string("Note: ") + cleaned).exitCode, 0) << log();

    // The menu's second item, below "Start / stop dictation".
    ASSERT_NO_FATAL_FAILURE(chooseFromTheTrayMenu({"Down", "Down", "Return"}));
    const auto read = fieldHolding(windowPid, std::string("Note: ") + recognized);
    EXPECT_EQ(read.output, std::string("Note: ") + recognized + "\n") << log();
    EXPECT_NE(log().find("undo result=swapped field=inserted-into"), std::string::npos) << log();
}

} // namespace
} // namespace scrivet
