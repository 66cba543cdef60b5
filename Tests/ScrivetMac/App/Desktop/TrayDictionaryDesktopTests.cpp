// The dictionary end to end through the tray application (Scripts/desktop-session, with trayer for the
// tray): a term typed into the dashboard's dictionary page reaches the recognition request of the next
// take, and did not reach the one made before it.

#include "TrayAppFixture.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using namespace traytest;

class TrayDictionaryDesktopTest : public TrayAppDesktopTest {
protected:
    // A name no recognizer knows, and what one makes of it unprompted: a near, unknown spelling.
    static constexpr const char* term = "Zyqorvex";
    static constexpr const char* heard = "the zycorvex build is green at noon";
    static constexpr const char* landed = "The build is green at noon.";

    // The backend as a recognizer: a request whose prompt names the term hears it, any other the draft.
    void answerAsARecognizer() {
        functions.answerUploads([](const test::TranscribeCall& upload) {
            const auto prompt = upload.field("prompt");
            const bool primed = prompt && prompt->find(term) != std::string::npos;
            return test::FunctionReply::transcript(primed ? "the Zyqorvex build is green at noon" : heard, "en", 2.0);
        });
        cleanup.scriptEnhance({test::CleanupReply::stream({landed})});
    }

    // Whether a recognition request carries the term in its biasing payload: the prompt's text or the
    // list of prompt terms.
    static bool biasedTowardsTheTerm(const test::TranscribeCall& call) {
        const auto prompt = call.field("prompt");
        if (prompt && prompt->find(term) != std::string::npos) return true;
        const auto terms = nlohmann::json::parse(call.field("prompt_terms").value_or("[]"), nullptr, false);
        if (!terms.is_array()) return false;
        for (const auto& listed : terms)
            if (listed.is_string() && listed.get<std::string>() == term) return true;
        return false;
    }

    // The recognition requests' biasing payloads, one line each.
    std::string requests() const {
        std::string out;
        for (const auto& call : functions.transcribeCalls())
            out += "prompt=" + call.field("prompt").value_or("<none>") +
                   " prompt_terms=" + call.field("prompt_terms").value_or("<none>") + "\n";
        return out;
    }

    // The history's rows (objects with a raw transcript), as the store wrote them.
    std::size_t historyRows() const {
        const auto history = nlohmann::json::parse(fileText(dataFolder() / "history.json"), nullptr, false);
        std::size_t rows = 0;
        const std::function<void(const nlohmann::json&)> visit = [&](const nlohmann::json& value) {
            if (value.is_object() && value.contains("raw")) ++rows;
            else if (value.is_structured())
                for (const auto& inner : value) visit(inner);
        };
        if (!history.is_discarded()) visit(history);
        return rows;
    }

    // One take by the shortcut into the test window, until its history row is written.
    void dictateOneTake(std::size_t rowsAfter) {
        testing::TestWindowProcess window(mainQueue);
        int windowPid = 0;
        ASSERT_NO_FATAL_FAILURE(speakIntoTake(window, windowPid));
        tool("xdotool", {"key", "ctrl+shift+d"});
        // The window stays until the text landed in it, else the take goes to the Slate.
        const auto read = tool(SCRIVET_SYSTEM_PYTHON, {SCRIVET_READ_FOCUSED_TEXT, QString::number(windowPid),
                                                       QString::fromStdString(std::string("Note: ") + landed), "30"});
        EXPECT_EQ(read.exitCode, 0) << read.output << "\n" << log();
        ASSERT_TRUE(pump([&] { return historyRows() == rowsAfter; }, 30s))
            << "the take never reached the history\n" << log() << "\n--- requests ---\n" << requests();
    }

    // The dashboard from the tray menu (from the bottom: Quit, Restart setup, Settings, Dashboard), then
    // its dictionary page from the sidebar; returns the window's id.
    std::string openTheDictionaryPage() {
        chooseFromTheTrayMenu({"Up", "Up", "Up", "Up", "Return"});
        std::string id;
        const bool shown = pump([&] {
            id = tool("xdotool", {"search", "--onlyvisible", "--name", "^Dashboard$"}).output;
            if (const auto end = id.find('\n'); end != std::string::npos) id.resize(end);
            return !id.empty();
        });
        EXPECT_TRUE(shown) << "the dashboard never opened; windows: " << boxes() << "\n" << log();
        if (!shown) return {};
        // The sidebar: its header 88 high, then a row per section about 34 high (font metrics); the
        // dictionary's is the third, so its middle stands near 88 + 2.5 rows.
        tool("xdotool", {"mousemove", "--window", QString::fromStdString(id), "100", "173", "click", "1"});
        pump([] { return false; }, 500ms); // the page replaces the overview
        return id;
    }
};

// One take before the term exists, carrying no bias towards it; the term typed into the dictionary
// page's add field (Ctrl+Return adds; Return alone does nothing there) and stored; the next take's
// recognition request names it in its prompt and its prompt terms.
TEST_F(TrayDictionaryDesktopTest, ATermAddedInTheDictionaryPageBiasesTheNextTakesRequest) {
    std::filesystem::create_directories(dataFolder());
    std::ofstream(dataFolder() / "settings.json") << R"({"onboardingCompleted": true})"; // no setup window over the page
    answerAsARecognizer();
    ASSERT_NO_FATAL_FAILURE(launchAndSignIn());

    ASSERT_NO_FATAL_FAILURE(dictateOneTake(1));
    const auto before = functions.transcribeCalls();
    ASSERT_FALSE(before.empty());
    for (const auto& call : before) {
        ASSERT_TRUE(call.parsed && call.file()) << "an upload that is no multipart form with the audio";
        EXPECT_FALSE(biasedTowardsTheTerm(call)) << "a take before the add was biased towards the term";
    }

    const std::string dashboard = openTheDictionaryPage();
    ASSERT_FALSE(dashboard.empty());
    // The add form's term field: the card starts 40 below the window's top and 192 right of its left
    // edge; the page's title takes about 53, the form's padding 16, and the field's plate is 28 high.
    tool("xdotool", {"mousemove", "--window", QString::fromStdString(dashboard), "280", "123", "click", "1"});
    pump([] { return false; }, 300ms);
    tool("xdotool", {"type", "--delay", "40", term});
    tool("xdotool", {"key", "ctrl+Return"});
    ASSERT_TRUE(pump([&] { return fileText(dataFolder() / "dictionary.json").find(term) != std::string::npos; }))
        << "the term never reached the dictionary; windows: " << boxes() << "\n" << log();

    ASSERT_NO_FATAL_FAILURE(dictateOneTake(2));
    const auto calls = functions.transcribeCalls();
    ASSERT_GT(calls.size(), before.size());
    std::size_t biased = 0;
    for (std::size_t i = before.size(); i < calls.size(); ++i) {
        if (!biasedTowardsTheTerm(calls[i])) continue;
        ++biased;
        EXPECT_NE(calls[i].field("prompt").value_or("").find(term), std::string::npos) << "the prompt names it";
        const auto terms = nlohmann::json::parse(calls[i].field("prompt_terms").value_or("[]"), nullptr, false);
        EXPECT_EQ(terms, nlohmann::json::array({term})) << calls[i].field("prompt_terms").value_or("<none>");
    }
    EXPECT_GE(biased, 1u) << "no request of the take after the add was biased towards the term\n"
                          << log() << "\n--- requests ---\n" << requests();
}

} // namespace
} // namespace scrivet
