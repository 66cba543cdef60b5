#pragma once
// One function of the test backend answered from a script: each call gets the next scripted reply
// (the last repeating), or the fallback's answer while nothing is scripted. The backend records the
// calls.

#include "Support/TestBackend/TestBackend.hpp"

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

} // namespace scrivet::test
