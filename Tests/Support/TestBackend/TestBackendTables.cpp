/*
 * Plays the call that marks a dictation clip as deleted and answers with the storage path of its
 * audio. The user and "p_id" are checked first, then the path is looked up in the user's rows, and
 * only then is the deletion written.
 */
#include "Support/TestBackend/TestBackendTables.hpp"

#include <nlohmann/json.hpp>

namespace scrivet::test {

void routeClipTombstone(TestBackend& backend, TestAuthBackend& auth, TestRestBackend& rest) {
    auto resolve = auth.resolver();
    // `rest` is captured by reference, so it must outlive the route.
    backend.route("POST", "/rest/v1/rpc/tombstone_dictation_clip", [resolve, &rest](const RecordedRequest& request) {
        auto user = resolve(request);
        if (!user) return ScriptedResponse::json(401, R"({"code":"PGRST301","message":"JWT expired"})");
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("p_id") || !body["p_id"].is_string())
            return ScriptedResponse::json(400, R"({"code":"PGRST202","message":"missing p_id"})");
        const std::string id = body["p_id"].get<std::string>();
        // The caller's fallback stands unless a row with this id has a non-empty path of its own.
        std::string path = body.value("p_fallback_storage_path", std::string());
        for (const auto& row : rest.rows("dictation_clips", *user))
            if (row.value("id", std::string()) == id && row.contains("storage_path") && row["storage_path"].is_string() &&
                !row["storage_path"].get<std::string>().empty())
                path = row["storage_path"].get<std::string>();
        // Written even when no row matched the id.
        rest.write("dictation_clips", *user, {{"id", id}, {"deleted", true}});
        // The answer is a bare JSON string, quotes included, and "" when neither source gave a
        // path.
        return ScriptedResponse::json(200, nlohmann::json(path).dump());
    });
}

} // namespace scrivet::test
