/*
 * Builds the default refinement, the text with its letters upper-cased, through the same refined
 * and answer helpers that a test can use to script its replies.
 */
#include "Support/TestBackend/TestBackendRefine.hpp"

#include <nlohmann/json.hpp>

namespace scrivet::test {

namespace {

ScriptedResponse upperCased(const RecordedRequest& request) {
    return answerRequestText(request, [](std::string text) {
        // Bytes outside a to z stay as they are, so multi-byte UTF-8 characters come through
        // whole.
        for (char& c : text)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return TestRefineBackend::refined(text);
    });
}

} // namespace

TestRefineBackend::TestRefineBackend(TestBackend& backend) : route_(backend, "POST", path, upperCased) {}

ScriptedResponse TestRefineBackend::answer(const nlohmann::json& members) {
    return ScriptedResponse::json(200, members.dump());
}

ScriptedResponse TestRefineBackend::refined(const std::string& text) { return answer({{"text", text}}); }

} // namespace scrivet::test
