#include "Support/TestBackend/TestBackendHostedStandIn.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "Support/TestBackend/TestBackendCleanup.hpp"
#include "Support/TestBackend/TestBackendRefine.hpp"
#include "Support/TestBackend/TestBackendStandIn.hpp"
#include "Support/TestBackend/TestBackendTables.hpp"
#include "Support/TestBackend/TestBackendTitle.hpp"

#include <nlohmann/json.hpp>

#include <chrono>

namespace scrivet::test {
namespace {

ScriptedResponse answer(int status, const nlohmann::json& body) { return ScriptedResponse::json(status, body.dump()); }

// A client's JSON object; an empty object for anything else.
nlohmann::json objectOf(std::string_view body) {
    auto json = nlohmann::json::parse(body, nullptr, false);
    return json.is_object() ? json : nlohmann::json::object();
}

// Clean-up on the enhance function or the edge host: the tidy-up of "rawTranscript"; a warm-up
// ({"action":"warm"}) gets a plain acknowledgement.
ScriptedResponse cleanup(const RecordedRequest& request) {
    const auto body = objectOf(request.body);
    if (jsonText(body, "action") == "warm") return answer(200, {{"ok", true}});
    if (!body.contains("rawTranscript") || !body["rawTranscript"].is_string())
        return answer(400, {{"error", "rawTranscript required"}});
    return BatchStandIn::tidyStream(body["rawTranscript"].get<std::string>());
}

// The realtime session functions: the routing hint says the realtime engine is not to be tried
// (every take stays on the batch routes) and holds for an hour; admission routes to the batch API
// and every other action is acknowledged.
ScriptedResponse session(const RecordedRequest& request) {
    const auto body = objectOf(request.body);
    if (request.path.ends_with("/transcription-session") && !body.contains("action"))
        return answer(200, {{"route", "groq_batch"}, {"reason", "stand-in"}});
    if (jsonText(body, "action") == "hint") {
        const Date expires = SystemClock().now() + std::chrono::hours(1);
        return answer(200, {{"should_attempt_soniox", false},
                               {"config_version", 1},
                               {"expires_at", Iso8601::format(expires)},
                               {"cohort_eligible", false},
                               {"platform_eligible", false},
                               {"cleanup_host", "supabase"},
                               {"context_skip", nlohmann::json::array()}});
    }
    return answer(200, {{"ok", true}, {"state", "completed"}});
}

// Note refinement and titles, for the account's access token only; no language model stands behind
// them. A refinement answers the tidy-up of the text whatever transform or instruction it asks for,
// a title is the text's first five words.
ScriptedResponse refineNote(const RecordedRequest& request) {
    return answerRequestText(request,
                             [](const std::string& text) { return TestRefineBackend::refined(BatchStandIn::tidyUp(text)); });
}

// Remote procedures nobody scripted: nothing to report.
ScriptedResponse procedure(const RecordedRequest&) { return ScriptedResponse::json(200, "null"); }

} // namespace

const std::map<std::string, std::string>& accountTableKeys() {
    static const std::map<std::string, std::string> keys = {{"dictionary_entries", "entry_key"},
                                                            {"dictation_history", "id"},
                                                            {"dictation_clips", "id"},
                                                            {"user_settings", "user_id"},
                                                            {"user_dictation_language", "user_id"},
                                                            {"slate_notes", "id"},
                                                            {"slate_collections", "id"},
                                                            {"slate_note_meta", "note_id"},
                                                            {"usage_daily", "day"},
                                                            {"user_profile", "user_id"},
                                                            {"user_facts", "id"},
                                                            {"user_insights", "user_id"},
                                                            {"user_vocabulary", "word"},
                                                            {"user_vocab_progress", "user_id"},
                                                            {"dictionary_fix_suggestions", "id"},
                                                            {"user_transforms", "id"}};
    return keys;
}

HostedStandIn::HostedStandIn(TestBackend& backend, CodeSink onCode, BatchStandIn::Hearing hear)
    : auth_(backend), rest_(backend, auth_, accountTableKeys()), storage_(backend, auth_, {"clips"}),
      realtime_(backend, rest_), functions_(backend), terms_(backend), vocabulary_(backend, auth_, rest_, true),
      facts_(backend, auth_, rest_) {
    facts_.seedNewAccounts();
    auth_.issueCodes(std::move(onCode));
    functions_.answerUploads([hear = std::move(hear)](const TranscribeCall& upload) {
        const MultipartPart* file = upload.parsed ? upload.file() : nullptr;
        if (!file) return FunctionReply::status(400, R"({"error":"a multipart upload with an audio file was expected"})");
        return BatchStandIn::lengthAnswer(file->data, hear);
    });
    for (const auto path : {TestCleanupBackend::enhancePath, TestCleanupBackend::edgePath})
        backend.route("POST", std::string(path), RouteHandler(cleanup));
    for (const char* path : {"/functions/v1/transcription-session", "/functions/v1/transcription-complete"})
        backend.route("POST", path, RouteHandler(session));
    auto resolve = auth_.resolver();
    backend.route("POST", "/rest/v1/rpc/*", [resolve](const RecordedRequest& request) {
        if (!resolve(request)) return answer(401, {{"code", "PGRST301"}, {"message", "JWT expired"}});
        return procedure(request);
    });
    for (const auto& [path, handler] : {std::pair{TestRefineBackend::path, RouteHandler(refineNote)},
                                        std::pair{TestTitleBackend::path, RouteHandler(TestTitleBackend::firstWords)}})
        backend.route("POST", path, [resolve, answerCall = handler](const RecordedRequest& request) {
            if (!resolve(request)) return answer(401, {{"error", "Invalid JWT"}});
            return answerCall(request);
        });
    routeClipTombstone(backend, auth_, rest_); // exact: wins over the prefix route
}

std::string HostedStandIn::baseURL() const { return auth_.baseURL(); }

std::optional<std::string> HostedStandIn::pendingCode(std::string_view email) const { return auth_.pendingCode(email); }

} // namespace scrivet::test
