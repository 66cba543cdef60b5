#pragma once
// The backend's term arbiter on the test backend: "functions/v1/propose-terms" (POST) answers each
// call with the next scripted reply (the last repeating); by default it acknowledges the request's
// learning contract with no proposals. The backend records the calls.

#include "Support/TestBackend/TestBackendScriptedRoute.hpp"

#include <nlohmann/json_fwd.hpp>

#include <vector>

namespace scrivet::test {

// Thread safety: scripting and reading may happen from any thread while the backend serves.
class TestTermsBackend {
public:
    static constexpr const char* path = "/functions/v1/propose-terms";

    explicit TestTermsBackend(TestBackend& backend);

    void script(std::vector<ScriptedResponse> replies) { route_.script(std::move(replies)); }
    std::vector<RecordedRequest> calls() const { return route_.calls(); }

    // A 200 JSON reply with the given members.
    static ScriptedResponse answer(const nlohmann::json& members);

private:
    ScriptedRoute route_;
};

} // namespace scrivet::test
