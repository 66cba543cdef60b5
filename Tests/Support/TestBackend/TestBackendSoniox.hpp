#pragma once
// The backend's realtime session functions on the test backend: "functions/v1/transcription-session"
// (admission without "action", and the actions "claim_fallback", "backfill_issuance",
// "cancel_release", "hint") and "functions/v1/transcription-complete". Replies are scripted per kind
// of call, each call taking the next and the last repeating; a reply may be held until its gate
// opens. Every call is recorded in arrival order, headers and body as received.
//
// With trackTakes() the backend also keeps each take's state, and the unscripted claims, completions
// and releases answer from it: a take admitted to the realtime route is "soniox_result_pending"; the
// first of completion, claim and release settles it ("completed" with the completed text's
// fingerprint and classification as the winner, "groq_fallback_claimed", "cancelled"), and every later
// call answers the settled state (a completion echoes the first winner); an unknown take is "missing".
// A clean-up request carrying "sonioxSession" settles its take like a completion of its
// "rawTranscript", and its reply carries "X-Soniox-Complete" (the state) and, when the take completed,
// "X-Soniox-Winner" (the winner's fingerprint, as a completion echoes it).

#include "Support/TestBackend/TestBackend.hpp"
#include "Support/TestBackend/TestBackendCleanup.hpp"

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
    // The account's routing hint attempts the realtime route (configuration 7, fresh until 2099) and
    // every admission sends the take there with the temporary key "temp-key".
    void routeToRealtime();

    // Keeps the takes' states as above; `cleanup`'s replies then settle piggy-backed completions.
    void trackTakes(TestCleanupBackend* cleanup = nullptr);
    // A take's state, absent for a take the backend never admitted.
    std::optional<std::string> takeState(const std::string& takeID) const;
    // The winner the backend recorded: the fingerprint of the completed text (FNV-1a 64-bit over its
    // UTF-8 bytes, 16 lower-case hexadecimal digits) and its context classification.
    struct Winner {
        std::string fingerprint;
        std::string classification;
        bool operator==(const Winner&) const = default;
    };
    std::optional<Winner> winner(const std::string& takeID) const;
    // Whether a release of the take carried "close_confirmed".
    bool closeConfirmed(const std::string& takeID) const;

private:
    struct State;
    TestBackend& backend_;
    std::shared_ptr<State> state_;
};

} // namespace scrivet::test
