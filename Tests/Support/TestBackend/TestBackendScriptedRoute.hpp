#pragma once
// One function of the test backend answered from a script: each call gets the next scripted reply
// (the last repeating), or the fallback's answer while nothing is scripted. The backend records the
// calls.

#include "Support/TestBackend/TestBackend.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace scrivet::test {

// Thread safety: scripting and reading may happen from any thread while the backend serves.
class ScriptedRoute {
public:
    ScriptedRoute(TestBackend& backend, std::string method, std::string path, RouteHandler fallback);

    void script(std::vector<ScriptedResponse> replies);
    std::vector<RecordedRequest> calls() const;

private:
    struct State;
    TestBackend& backend_;
    std::string path_;
    std::shared_ptr<State> state_;
};

// The answer of a function that works on its request's "text": `answer` of that text, or 400 when the
// body is not a JSON object with a string "text".
ScriptedResponse answerRequestText(const RecordedRequest& request,
                                   const std::function<ScriptedResponse(const std::string& text)>& answer);

} // namespace scrivet::test
