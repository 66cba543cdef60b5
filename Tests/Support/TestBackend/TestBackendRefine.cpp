#include "Support/TestBackend/TestBackendRefine.hpp"

#include <nlohmann/json.hpp>

namespace scrivet::test {

namespace {

ScriptedResponse upperCased(const RecordedRequest& request) {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("text") || !body["text"].is_string())
        return ScriptedResponse::json(400, R"({"error":"text is required"})");
    std::string text = body["text"].get<std::string>();
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return TestRefineBackend::refined(text);
}

} // namespace

TestRefineBackend::TestRefineBackend(TestBackend& backend) : route_(backend, "POST", path, upperCased) {}

ScriptedResponse TestRefineBackend::answer(const nlohmann::json& members) {
    return ScriptedResponse::json(200, members.dump());
}

ScriptedResponse TestRefineBackend::refined(const std::string& text) { return answer({{"text", text}}); }

} // namespace scrivet::test
