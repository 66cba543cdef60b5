#pragma once
// Text refinement on the test backend: "functions/v1/refine-note" (POST) answers each call with the
// next scripted reply (the last repeating); by default it answers the request's "text" with its ASCII
// letters upper-cased, and a request without a string "text" with 400. The backend records the calls.

#include "Support/TestBackend/TestBackendScriptedRoute.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace scrivet::test {

// Thread safety: scripting and reading may happen from any thread while the backend serves.
class TestRefineBackend {
public:
    static constexpr const char* path = "/functions/v1/refine-note";

    explicit TestRefineBackend(TestBackend& backend);

    void script(std::vector<ScriptedResponse> replies) { route_.script(std::move(replies)); }
    std::vector<RecordedRequest> calls() const { return route_.calls(); }

    // A 200 JSON reply with the given members.
    static ScriptedResponse answer(const nlohmann::json& members);
    // A 200 reply whose "text" is `text`.
    static ScriptedResponse refined(const std::string& text);

private:
    ScriptedRoute route_;
};

} // namespace scrivet::test
