/*
 * Builds title replies, by default from the opening words of the request's text.
 */
#include "Support/TestBackend/TestBackendTitle.hpp"

#include <nlohmann/json.hpp>

namespace scrivet::test {

TestTitleBackend::TestTitleBackend(TestBackend& backend) : route_(backend, "POST", path, firstWords) {}

ScriptedResponse TestTitleBackend::firstWords(const RecordedRequest& request) {
    return answerRequestText(request, [](const std::string& text) {
        std::string title;
        int words = 0;
        bool inWord = false;
        for (const char c : text) {
            const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
            // A word counts once the blank after it arrives: "a b c d e f" stops after "e", giving
            // "a b c d e". Shorter text simply runs out, and runs of blanks count once.
            if (space && inWord && ++words == 5) break;
            if (!space && !inWord && !title.empty()) title += ' ';
            if (!space) title += c;
            inWord = !space;
        }
        return titled(title);
    });
}

ScriptedResponse TestTitleBackend::titled(const std::string& title) {
    return ScriptedResponse::json(200, nlohmann::json{{"title", title}}.dump());
}

} // namespace scrivet::test
