/*
 * Keeps the durable uploads a test backend received and renders them as a discovery document.
 * `record` turns an upload's headers and multipart parts into an operation with its recipe and
 * reply, `script` stores the state to report for an operation kind, and `document` joins the two
 * for one take. The join happens on reading, so a script also affects uploads recorded before it.
 */
#include "Support/TestBackend/TestBackendDiscovery.hpp"

#include "ScrivetCore/Support/Hashing.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace scrivet::test {

void DurableOperationLedger::record(const RecordedRequest& request, const ScriptedResponse& reply) {
    const auto operationID = request.header("X-Operation-Id");
    const auto takeID = request.header("X-Take-Id");
    const auto kind = request.header("X-Operation-Kind");
    const auto digest = request.header("X-Input-Digest");
    if (!operationID || !takeID || !kind || !digest) return;
    const auto boundary = multipartBoundary(request.header("Content-Type").value_or(""));
    if (!boundary) return;
    const auto parts = parseMultipart(request.body, *boundary);
    if (!parts) return;
    // These values stand when the upload says nothing else; no part below overwrites the
    // temperature.
    nlohmann::json recipe = {{"temperature", 0.0}, {"prompt_terms", nlohmann::json::array()}};
    for (const auto& part : *parts) {
        // A part with a filename counts as the audio whatever its name is, and the recipe holds
        // its SHA-256 instead of its bytes. Text parts with a name not handled below leave no
        // trace in the recipe.
        if (part.filename) {
            recipe["content_type"] = part.contentType.value_or("");
            recipe["audio_sha256"] = Sha256::hex(part.data);
        } else if (part.name == "provider") {
            recipe["engine"] = part.data;
        } else if (part.name == "language" || part.name == "prompt" || part.name == "local_day") {
            recipe[part.name] = part.data;
        } else if (part.name == "duration_ms") {
            // Throws when the text does not begin with a number, as the parse of the terms does on
            // malformed JSON; the ledger is still unchanged at that point.
            recipe["duration_ms"] = std::stoull(part.data);
        } else if (part.name == "prompt_terms") {
            recipe["prompt_terms"] = nlohmann::json::parse(part.data);
        }
    }
    Operation operation{*takeID, *kind, *operationID, *digest, recipe.dump(), reply.status, reply.body, "application/json"};
    for (const auto& header : reply.headers)
        if (header.name == "Content-Type") operation.replyContentType = header.value;
    // The server keeps one record per operation: a later upload of the same kind replaces it.
    const auto same = std::find_if(operations_.begin(), operations_.end(), [&](const Operation& o) {
        return o.takeID == operation.takeID && o.kind == operation.kind;
    });
    if (same != operations_.end())
        *same = std::move(operation);
    else
        operations_.push_back(std::move(operation));
}

void DurableOperationLedger::script(std::string operationKind, DiscoveredOperationScript script) {
    scripts_[std::move(operationKind)] = std::move(script);
}

std::string DurableOperationLedger::document(std::string_view takeID) const {
    nlohmann::json operations = nlohmann::json::array();
    for (const auto& o : operations_) {
        if (o.takeID != takeID) continue;
        const auto scripted = scripts_.find(o.kind);
        // A kind without a script gets the default one: completed, with the recorded reply
        // included.
        const DiscoveredOperationScript script = scripted == scripts_.end() ? DiscoveredOperationScript{} : scripted->second;
        nlohmann::json entry = {{"operation_kind", o.kind},         {"operation_id", o.operationID},
                                {"input_digest", o.inputDigest},    {"state", script.state},
                                {"recipe", nlohmann::json::parse(o.recipeJSON)}, {"authorized_at", "2026-12-12T10:00:00Z"}};
        if (script.retryAfterSeconds) entry["retry_after_seconds"] = *script.retryAfterSeconds;
        if (script.errorCode) entry["error_code"] = *script.errorCode;
        if (script.state == "completed" && script.includeReply) {
            entry["response_status"] = o.replyStatus;
            entry["response_content_type"] = o.replyContentType;
            entry["response_body"] = o.replyBody;
            // Hashed from the same stored body that is sent as `response_body`, so a client's
            // check of the two agrees.
            entry["response_sha256"] = Sha256::hex(o.replyBody);
        }
        operations.push_back(std::move(entry));
    }
    return nlohmann::json{{"take_id", std::string(takeID)}, {"operations", operations}}.dump();
}

} // namespace scrivet::test
