#pragma once
// The backend's realtime session functions on the test backend: "functions/v1/transcription-session"
// (admission without "action", and the actions "claim_fallback", "backfill_issuance",
// "cancel_release", "hint") and "functions/v1/transcription-complete". Replies are scripted per kind
// of call, each call taking the next and the last repeating; a reply may be held until its gate
// opens. Every call is recorded in arrival order, headers and body as received.

#include "Support/TestBackend/TestBackend.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scrivet::test {

enum class SonioxCallKind { admission, claimFallback, backfillIssuance, cancelRelease, hint, complete, unknown };

struct SonioxScriptedReply {
    int status = 200;
    std::string body;
    std::optional<std::string> retryAfter;
    // When given, the reply's body is held until the gate opens (the client waits for it).
    std::optional<Gate> hold;

    static SonioxScriptedReply json(int status, std::string body) { return {status, std::move(body), std::nullopt, std::nullopt}; }
};

struct SonioxCall {
    SonioxCallKind kind = SonioxCallKind::unknown;
    RecordedRequest request;
};

// Thread safety: scripting and reading may happen from any thread while the backend serves.
class TestSonioxBackend {
public:
    explicit TestSonioxBackend(TestBackend& backend);

    std::string baseURL() const;
    // Unscripted calls get 200 {"ok":true,"state":"completed"} (admission: a batch route).
    void script(SonioxCallKind kind, std::vector<SonioxScriptedReply> replies);
    std::vector<SonioxCall> calls() const;

private:
    struct State;
    TestBackend& backend_;
    std::shared_ptr<State> state_;
};

} // namespace scrivet::test
