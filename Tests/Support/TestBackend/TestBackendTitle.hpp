#pragma once
// Note titles on the test backend: "functions/v1/title-note" (POST) answers each call with the next
// scripted reply (the last repeating); by default it answers the first five words of the request's
// "text" as the "title", and a request without a string "text" with 400. The backend records the calls.

#include "Support/TestBackend/TestBackendScriptedRoute.hpp"

#include <string>
#include <vector>

namespace scrivet::test {

// Thread safety: scripting and reading may happen from any thread while the backend serves.
class TestTitleBackend {
public:
    static constexpr const char* path = "/functions/v1/title-note";

    explicit TestTitleBackend(TestBackend& backend);

    void script(std::vector<ScriptedResponse> replies) { route_.script(std::move(replies)); }
    std::vector<RecordedRequest> calls() const { return route_.calls(); }

    // A 200 reply whose "title" is `title`.
    static ScriptedResponse titled(const std::string& title);
    // The default answer: the first five words of the request's "text", joined by one blank (400
    // without a string "text").
    static ScriptedResponse firstWords(const RecordedRequest& request);

private:
    ScriptedRoute route_;
};

} // namespace scrivet::test
