/*
 * Answers the POST calls of the two session routes from one shared State: each request is
 * classified, recorded and given a reply under a single mutex. A scripted reply comes first, then
 * one from the tracked takes, then a fixed default. With tracking on, an admission answered with
 * the realtime route creates a take, and the first completion, claim or release moves it out of
 * pending for good. Clean-up replies reach the same completion step through a decorator, so both
 * ways of completing compete for one winner. The public readers copy out of State under the same
 * lock.
 */
#include "Support/TestBackend/TestBackendSoniox.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>

namespace scrivet::test {

namespace {
constexpr std::string_view sessionPath = "/functions/v1/transcription-session";
constexpr std::string_view completePath = "/functions/v1/transcription-complete";

// The path is tested first, so a completion is recognized whatever its body holds. On the session
// route an object without "action" is an admission; a body that is no object, an action that is no
// string and an unlisted action are all unknown, which answer() turns into a 400.
SonioxCallKind kindOf(const RecordedRequest& request) {
    if (request.path == completePath) return SonioxCallKind::complete;
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object()) return SonioxCallKind::unknown;
    const auto action = body.find("action");
    if (action == body.end()) return SonioxCallKind::admission;
    if (!action->is_string()) return SonioxCallKind::unknown;
    const auto& name = action->get_ref<const std::string&>();
    if (name == "claim_fallback") return SonioxCallKind::claimFallback;
    if (name == "backfill_issuance") return SonioxCallKind::backfillIssuance;
    if (name == "cancel_release") return SonioxCallKind::cancelRelease;
    if (name == "hint") return SonioxCallKind::hint;
    return SonioxCallKind::unknown;
}
// FNV-1a: the byte is XORed in before the multiplication, and the product wraps modulo 2^64 as
// unsigned arithmetic does. Reading the text as unsigned char matters, since a sign-extended byte
// of 0x80 or above would also flip the upper bits and change every non-ASCII fingerprint.
std::string fingerprint(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const unsigned char byte : text) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    // Sixteen digits and the terminating null. The zero padding keeps the length fixed, so a hash
    // with leading zeros still compares equal as text.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

// An absent key and a value of another type both read as empty, so callers pass request bodies
// without checking each field first.
std::string textOf(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string stateBody(const std::string& state) { return nlohmann::json{{"ok", true}, {"state", state}}.dump(); }

} // namespace

// Held by shared pointer and captured by the handlers, so it lives on while a route or decorator
// still refers to it. complete() and tracked() expect the mutex to be held already and must not
// lock it, because std::mutex is not recursive.
struct TestSonioxBackend::State {
    // The state leaves "soniox_result_pending" once and then stays. A winner exists only when a
    // completion settled the take, not after a claim or a cancellation; closeConfirmed is
    // independent of the state.
    struct Take {
        std::string state = "soniox_result_pending";
        std::optional<Winner> winner;
        bool closeConfirmed = false;
    };
    bool tracking = false;
    std::map<std::string, Take> takes;

    // A completion of `rawText` (the first settles the take); the state it leaves. Under the lock.
    std::string complete(const std::string& takeID, const std::string& rawText, const std::string& classification) {
        const auto found = takes.find(takeID);
        if (found == takes.end()) return "missing";
        auto& take = found->second;
        // Only a pending take is changed. If "a" completes first and "b" later, both calls return
        // "completed" but the winner keeps the fingerprint of "a"; after a claim, a completion
        // returns "groq_fallback_claimed" and records no winner.
        if (take.state == "soniox_result_pending") {
            take.state = "completed";
            take.winner = Winner{fingerprint(rawText), classification.empty() ? "context_free" : classification};
        }
        return take.state;
    }

    // The tracked answer of an unscripted call; none when the call is not one the takes answer.
    std::optional<SonioxScriptedReply> tracked(SonioxCallKind kind, const nlohmann::json& body) {
        const std::string takeID = textOf(body, "take_id");
        const auto found = takes.find(takeID);
        if (kind == SonioxCallKind::complete) {
            const std::string state = complete(takeID, textOf(body, "raw_text"), textOf(body, "context_classification"));
            nlohmann::json reply{{"ok", true}, {"state", state}};
            // The state test has to come first: operator[] would insert a new pending take for an
            // unknown id, but "completed" is returned only for a take that exists.
            if (state == "completed" && takes[takeID].winner) {
                reply["raw_fingerprint"] = takes[takeID].winner->fingerprint;
                reply["context_classification"] = takes[takeID].winner->classification;
            }
            return SonioxScriptedReply::json(200, reply.dump());
        }
        // Hints, admissions and backfills are not answered from the takes; the empty result sends
        // answer() on to its default reply.
        if (kind != SonioxCallKind::claimFallback && kind != SonioxCallKind::cancelRelease) return std::nullopt;
        if (found == takes.end()) return SonioxScriptedReply::json(200, stateBody("missing"));
        auto& take = found->second;
        if (take.state == "soniox_result_pending")
            take.state = kind == SonioxCallKind::claimFallback ? "groq_fallback_claimed" : "cancelled";
        // Kept outside the pending test, so a release arriving after the take was completed or
        // claimed still records its confirmation while the state stays as it was.
        if (kind == SonioxCallKind::cancelRelease && body.value("close_confirmed", false) == true) take.closeConfirmed = true;
        return SonioxScriptedReply::json(200, stateBody(take.state));
    }

    // A clean-up reply of a request that carries a realtime take: its completion headers.
    void settleCleanup(const RecordedRequest& request, ScriptedResponse& reply) {
        // A body without a "sonioxSession" object leaves the reply untouched. Otherwise the take
        // is settled whatever status the reply has.
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("sonioxSession") || !body["sonioxSession"].is_object()) return;
        const auto& session = body["sonioxSession"];
        // This runs from the clean-up decorator, not from answer(), so it takes the lock itself
        // before calling complete().
        std::lock_guard lock(mutex);
        const std::string state =
            complete(textOf(session, "take_id"), textOf(body, "rawTranscript"), textOf(session, "context_classification"));
        // Added for an unknown take too, with the value "missing"; only the winner header depends
        // on completion.
        reply.headers.push_back({"X-Soniox-Complete", state});
        // The winner is the recorded text's fingerprint, which the client checks its own texts against;
        // a take the batch route claimed has no realtime winner.
        const auto take = takes.find(textOf(session, "take_id"));
        if (state == "completed" && take != takes.end() && take->second.winner)
            reply.headers.push_back({"X-Soniox-Winner", take->second.winner->fingerprint});
    }

    // `next` counts the calls served and may run past the end; the index is clamped where it is
    // read. An empty list means the kind is unscripted.
    struct Script {
        std::vector<SonioxScriptedReply> replies;
        std::size_t next = 0;
    };
    mutable std::mutex mutex;
    std::map<SonioxCallKind, Script> scripts;
    std::vector<SonioxCall> calls;

    ScriptedResponse answer(const RecordedRequest& request) {
        const auto kind = kindOf(request);
        SonioxScriptedReply reply;
        {
            std::lock_guard lock(mutex);
            // Recorded before the unknown kind is refused, so calls() also shows the requests that
            // got a 400.
            calls.push_back({kind, request});
            if (kind == SonioxCallKind::unknown) return ScriptedResponse::json(400, R"({"error":"bad_request"})");
            auto& script = scripts[kind];
            const auto body = nlohmann::json::parse(request.body, nullptr, false);
            std::optional<SonioxScriptedReply> fromTakes;
            // A script for the kind takes precedence over the takes, so a scripted claim,
            // completion or release does not settle its take.
            if (tracking && script.replies.empty() && body.is_object()) fromTakes = tracked(kind, body);
            if (fromTakes) {
                reply = *fromTakes;
            } else if (script.replies.empty()) {
                // The default admission names a batch route, so it creates no take even while
                // tracking.
                reply = kind == SonioxCallKind::admission
                            ? SonioxScriptedReply::json(200, R"({"route":"groq_batch","reason":"unscripted"})")
                            : SonioxScriptedReply::json(200, R"({"ok":true,"state":"completed"})");
            } else {
                // With replies A and B, `next` runs 0, 1, 2 and the index is 0, 1, min(2, 1) = 1,
                // which gives A, B, B.
                reply = script.replies[std::min(script.next, script.replies.size() - 1)];
                ++script.next;
            }
            // Judged by the reply about to be sent, scripted or default, so only a 200 naming the
            // realtime route admits a take. try_emplace leaves a take that is already known as it
            // is, so a repeated admission does not reopen a settled one.
            if (tracking && kind == SonioxCallKind::admission && reply.status == 200 && body.is_object()) {
                const auto answer = nlohmann::json::parse(reply.body, nullptr, false);
                if (answer.is_object() && textOf(answer, "route") == "soniox_realtime")
                    takes.try_emplace(textOf(body, "take_id"));
            }
        }
        ScriptedResponse response = ScriptedResponse::json(reply.status, reply.body);
        if (reply.retryAfter) response.headers.push_back({"Retry-After", *reply.retryAfter});
        // The body moves into a single piece that waits for the gate, while contentLength still
        // gives its full size.
        if (reply.hold) {
            response.body.clear();
            response.contentLength = reply.body.size();
            response.pieces.push_back({reply.body, Millis{0}, reply.hold});
        }
        return response;
    }
};

// The handlers capture the shared state rather than `this`, so they do not depend on this object's
// lifetime.
TestSonioxBackend::TestSonioxBackend(TestBackend& backend) : backend_(backend), state_(std::make_shared<State>()) {
    for (const auto path : {sessionPath, completePath}) {
        backend_.route("POST", std::string(path), [state = state_](const RecordedRequest& request) { return state->answer(request); });
    }
}

std::string TestSonioxBackend::baseURL() const { return backend_.httpUrl("/"); }

// Replaces the kind's script and starts again at its first reply. An empty list makes the kind
// unscripted again, which hands claims, completions and releases back to the takes when tracking
// is on.
void TestSonioxBackend::script(SonioxCallKind kind, std::vector<SonioxScriptedReply> replies) {
    std::lock_guard lock(state_->mutex);
    state_->scripts[kind] = {std::move(replies), 0};
}

void TestSonioxBackend::routeToRealtime() {
    script(SonioxCallKind::hint,
           {SonioxScriptedReply::json(200, R"({"should_attempt_soniox":true,"config_version":7,)"
                                           R"("expires_at":"2099-01-01T00:00:00Z","cohort_eligible":true,)"
                                           R"("platform_eligible":true,"cleanup_host":"supabase"})")});
    // The "soniox_realtime" route is also what answer() looks for when tracking, so each admission
    // carrying a new take id then creates a pending take.
    script(SonioxCallKind::admission,
           {SonioxScriptedReply::json(200, R"({"route":"soniox_realtime","temp_api_key":"temp-key",)"
                                           R"("session":{"reference_id":"ref-1","config_version":7,)"
                                           R"("max_session_duration_seconds":3600}})")});
}

std::vector<SonioxCall> TestSonioxBackend::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

} // namespace scrivet::test

namespace scrivet::test {

// The lock is released before decorate() is called, so this mutex is not held while the clean-up
// backend runs its own code. Admissions answered before tracking was switched on have left no take
// behind.
void TestSonioxBackend::trackTakes(TestCleanupBackend* cleanup) {
    {
        std::lock_guard lock(state_->mutex);
        state_->tracking = true;
    }
    if (cleanup)
        cleanup->decorate([state = state_](const RecordedRequest& request, ScriptedResponse& reply) {
            state->settleCleanup(request, reply);
        });
}

std::optional<std::string> TestSonioxBackend::takeState(const std::string& takeID) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->takes.find(takeID);
    if (found == state_->takes.end()) return std::nullopt;
    return found->second.state;
}

// Empty both for an unknown take and for one that is pending, claimed or cancelled; takeState()
// tells these apart.
std::optional<TestSonioxBackend::Winner> TestSonioxBackend::winner(const std::string& takeID) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->takes.find(takeID);
    if (found == state_->takes.end()) return std::nullopt;
    return found->second.winner;
}

bool TestSonioxBackend::closeConfirmed(const std::string& takeID) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->takes.find(takeID);
    return found != state_->takes.end() && found->second.closeConfirmed;
}

} // namespace scrivet::test
