#pragma once
// Text refinement on the test backend: "functions/v1/refine-note" (POST) answers each call with the
// next scripted reply (the last repeating); by default it answers the request's "text" upper-cased
// in ASCII. The backend records the calls.

#include "Support/TestBackend/TestBackend.hpp"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <vector>

namespace scrivet::test {

// Thread safety: scripting and reading may happen from any thread while the backend serves.
class TestRefineBackend {
public:
    static constexpr const char* path = "/functions/v1/refine-note";

    explicit TestRefineBackend(TestBackend& backend);

    void script(std::vector<ScriptedResponse> replies);
    std::vector<RecordedRequest> calls() const;

    // A 200 JSON reply with the given members.
    static ScriptedResponse answer(const nlohmann::json& members);
    // A 200 reply whose "text" is `text`.
    static ScriptedResponse refined(const std::string& text);

private:
    struct State;
    TestBackend& backend_;
    std::shared_ptr<State> state_;
};

} // namespace scrivet::test
