/*
 * Checks, converts and stores the values that pass between recognition requests, the durable
 * outbox and the server. A request snapshot goes to JSON and back under its field names, and
 * validate recomputes its hashes and identifiers from the upload and the other fields before the
 * outbox takes it. The server's list of operations is read by DurableOperationDiscovery::decode
 * through the file-local decoders, with snake-case keys and strict types. DurableASRBeginTask runs
 * the recording of a request and hands its outcome to any number of waiters.
 */
#include "ScrivetCore/Model/DurableOutbox.hpp"

#include "ScrivetCore/Model/ASRRequestIdentity.hpp"
#include "ScrivetCore/Model/ASRSemanticOperation.hpp"
#include "ScrivetCore/Support/Hashing.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <limits>

namespace scrivet {

namespace {

// The JSON library keeps signed and unsigned integers apart, and a value built in memory from a
// signed integer stays signed even when it is not negative. The second test accepts those, so 5
// passes in either form, while -1 and 5.0 are refused.
std::uint64_t requireUnsigned(const Json& object, std::string_view key) {
    const Json& value = JsonField::require(object, key);
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    throw ScrivetError::decoding(std::string(key) + ": expected an unsigned integer");
}

// A number of the JSON text as a double: integers and floating-point values alike.
double requireNumber(const Json& object, std::string_view key) {
    const Json& value = JsonField::require(object, key);
    if (!value.is_number()) throw ScrivetError::decoding(std::string(key) + ": expected a number");
    return value.get<double>();
}

// Absent and null both give nullopt, which stays distinct from an empty array. Callers rely on
// that difference: decodeRecipe refuses the first and accepts the second.
std::optional<std::vector<std::string>> optionalStrings(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_array()) throw ScrivetError::decoding(std::string(key) + ": expected an array of strings");
    std::vector<std::string> out;
    for (const Json& element : *it) {
        if (!element.is_string()) throw ScrivetError::decoding(std::string(key) + ": expected an array of strings");
        out.push_back(element.get<std::string>());
    }
    return out;
}

// The one table for both directions: toRaw searches it by value and decodeOperation by name. A new
// state needs a row here, or it is written as "in_progress" and its name is refused on reading.
constexpr std::array<std::pair<DurableDiscoveredOperationState, std::string_view>, 5> discoveredStateNames{{
    {DurableDiscoveredOperationState::inProgress, "in_progress"},
    {DurableDiscoveredOperationState::retryable, "retryable"},
    {DurableDiscoveredOperationState::completed, "completed"},
    {DurableDiscoveredOperationState::permanentFailed, "permanent_failed"},
    {DurableDiscoveredOperationState::cancelled, "cancelled"},
}};

} // namespace

void to_json(Json& j, const DurableASRChunkRange& range) {
    j = Json{{"sequence", range.sequence}, {"startFrame", range.startFrame}, {"frameCount", range.frameCount}};
}

void from_json(const Json& j, DurableASRChunkRange& range) {
    JsonField::requireObject(j, "chunkRange");
    range.sequence = JsonField::integer(j, "sequence");
    range.startFrame = requireUnsigned(j, "startFrame");
    range.frameCount = requireUnsigned(j, "frameCount");
}

void to_json(Json& j, const DurableASRRequestSnapshot& r) {
    j = Json::object();
    j["takeID"] = r.takeID;
    j["operationKind"] = r.operationKind;
    j["operationID"] = r.operationID;
    j["inputDigest"] = r.inputDigest;
    j["uploadRelativePath"] = r.uploadRelativePath;
    j["uploadSHA256"] = r.uploadSHA256;
    j["contentType"] = r.contentType;
    j["engine"] = r.engine;
    if (r.language) j["language"] = *r.language;
    if (r.prompt) j["prompt"] = *r.prompt;
    // An empty list is written as [] and a missing one is left out, so the two stay different
    // after a round trip and the snapshots still compare equal.
    if (r.promptTerms) j["promptTerms"] = *r.promptTerms;
    j["temperature"] = r.temperature; // a non-finite value is refused when the document is written
    j["durationMs"] = r.durationMs;
    j["localDay"] = r.localDay;
    if (r.chunkRange) j["chunkRange"] = *r.chunkRange;
}

void from_json(const Json& j, DurableASRRequestSnapshot& r) {
    JsonField::requireObject(j, "request");
    r.takeID = JsonField::string(j, "takeID");
    r.operationKind = JsonField::string(j, "operationKind");
    r.operationID = JsonField::string(j, "operationID");
    r.inputDigest = JsonField::string(j, "inputDigest");
    r.uploadRelativePath = JsonField::string(j, "uploadRelativePath");
    r.uploadSHA256 = JsonField::string(j, "uploadSHA256");
    r.contentType = JsonField::string(j, "contentType");
    r.engine = JsonField::string(j, "engine");
    r.language = JsonField::optionalString(j, "language");
    r.prompt = JsonField::optionalString(j, "prompt");
    r.promptTerms = optionalStrings(j, "promptTerms");
    r.temperature = requireNumber(j, "temperature");
    r.durationMs = requireUnsigned(j, "durationMs");
    r.localDay = JsonField::string(j, "localDay");
    // The target may already hold a range from earlier use; without the reset, a document without
    // "chunkRange" would keep it.
    r.chunkRange.reset();
    if (j.contains("chunkRange") && !j.at("chunkRange").is_null()) r.chunkRange = j.at("chunkRange").get<DurableASRChunkRange>();
}

// A SHA-256 is 32 bytes, hence 64 hex digits. Upper case is refused because digests are compared
// as plain text, where "AB" and "ab" would differ.
bool DurableTakeOutboxStore::isLowercaseHexDigest(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Each check throws at once, so later ones can build on earlier ones. The stored values are not
// taken at their word: hash, path, operation identifier and input digest are all derived again and
// compared.
void DurableTakeOutboxStore::validate(const DurableASRRequestSnapshot& request, std::string_view identityTakeID,
                                      std::string_view upload) {
    const auto refuse = [] { throw ScrivetError::invalidAudio("invalid durable ASR request recipe"); };
    if (request.takeID != identityTakeID) refuse();
    const auto kind = ASRRequestIdentity::normalizedOperationKind(request.operationKind);
    // Being convertible is not enough: the kind must already be in its normalized form, since the
    // exact text goes into the operation identifier and the digest below.
    if (!kind || *kind != request.operationKind) refuse();
    if (!isLowercaseHexDigest(request.operationID) || !isLowercaseHexDigest(request.inputDigest) ||
        !isLowercaseHexDigest(request.uploadSHA256))
        refuse();
    if (contentHash(upload) != request.uploadSHA256) refuse();
    // The hash has been found to be 64 hex digits by now, so the only path accepted is one file
    // name directly under "requests/".
    if (request.uploadRelativePath != "requests/" + request.uploadSHA256 + ".upload") refuse();
    // Absent prompt terms count as an empty list, which passes. The temperature must be finite, as
    // NaN and infinity have no form in JSON.
    if (request.contentType.empty() || request.engine.empty() || !std::isfinite(request.temperature) ||
        !DurableASRRequestSnapshot::validPromptTerms(request.promptTerms.value_or(std::vector<std::string>{})))
        refuse();
    const auto operationID = ASRRequestIdentity::operationID(request.takeID, request.operationKind);
    if (!operationID || *operationID != request.operationID) refuse();
    // Binds the upload bytes to the recognition settings, so a change of engine, language, prompt
    // or day needs a new digest. Prompt terms and the chunk range are not passed in; they have
    // checks of their own above and below.
    const auto digest = ASRRequestIdentity::inputDigest(upload, request.contentType, request.engine, request.language,
                                                        request.prompt, request.temperature, request.durationMs,
                                                        request.localDay, request.operationKind);
    if (!digest || *digest != request.inputDigest) refuse();
    // Yields a sequence number for chunk kinds and nothing for the rest, which decides whether a
    // frame range is required or forbidden.
    const auto chunk = ASRSemanticOperation::chunkSequence(request.operationKind);
    if (!chunk) {
        if (request.chunkRange) throw ScrivetError::invalidAudio("non-chunk ASR recipe cannot carry a chunk range");
        return;
    }
    // The range must name the same chunk as the operation kind: a kind with sequence 3 needs a
    // range whose sequence is 3 and which holds at least one frame.
    if (!request.chunkRange || request.chunkRange->sequence != *chunk || request.chunkRange->frameCount == 0)
        throw ScrivetError::invalidAudio("chunk ASR recipe requires its exact frame range");
}

// Lengths are in bytes, not characters, so an accented letter in UTF-8 counts as two or more.
// Sixteen terms of 256 bytes make exactly 4,096, so the total becomes the tighter limit only if
// one of the other two is raised.
bool DurableASRRequestSnapshot::validPromptTerms(const std::vector<std::string>& terms) {
    if (terms.size() > 16) return false;
    std::size_t total = 0;
    for (const auto& term : terms) {
        if (term.empty() || term.size() > 256) return false;
        total += term.size();
    }
    return total <= 4096;
}

DurableASRResultSnapshot::DurableASRResultSnapshot(const Transcription& transcription)
    : text(transcription.text), words(transcription.words), segments(transcription.segments),
      language(transcription.language), duration(transcription.duration) {}

// The values are matched by position, so their order has to follow that of Transcription.
Transcription DurableASRResultSnapshot::transcription() const { return {text, words, segments, language, duration}; }

// Goes through Transcription's own JSON conversion, as decode does on the way back, so a change to
// that format also changes stored results.
std::string DurableASRResultSnapshot::encoded() const {
    Json document = transcription();
    return dumpJson(document);
}

DurableASRResultSnapshot DurableASRResultSnapshot::decode(std::string_view json) {
    return DurableASRResultSnapshot(parseJson(json).get<Transcription>());
}

std::string DurableTakeOutboxStore::contentHash(std::string_view bytes) { return Sha256::hex(bytes); }

// The body takes no cancel token, so the one given by the task is dropped and a cancellation is
// not passed on to the recording.
DurableASRBeginTask::DurableASRBeginTask(std::function<std::shared_ptr<DurableTakeOutboxStore>()> body)
    : task_([body = std::move(body)](CancelToken) { return body(); }) {}

// The outer optional tells whether the task has been asked, the inner pointer what came of it, so
// a failure is remembered as null and not tried again. The lock is held during the wait: the first
// caller collects the task's value, and the others block until they can read the kept result.
std::shared_ptr<DurableTakeOutboxStore> DurableASRBeginTask::store() {
    std::lock_guard lock(mutex_);
    if (!result_) {
        try {
            result_ = task_.value();
        } catch (...) {
            // The error ends here: waiters see only null, so the log is where its cause can be
            // found.
            detail::logUnreceivedError("durable outbox begin", std::current_exception());
            result_ = nullptr;
        }
    }
    return *result_;
}

std::string_view toRaw(DurableDiscoveredOperationState state) {
    for (const auto& [value, name] : discoveredStateNames)
        if (value == state) return name;
    return "in_progress";
}

// Looks at the metadata alone; neither the state nor the body is consulted, and the hash need only
// be present. The content type is matched without regard to case, so "Application/JSON;
// charset=utf-8" passes.
bool DurableDiscoveredOperation::hasValidResponseMetadata() const {
    return responseStatus && *responseStatus >= 200 && *responseStatus <= 299 && responseSHA256 &&
           responseContentType && Text::lowercased(*responseContentType).find("json") != std::string::npos;
}

namespace {

std::optional<double> optionalNumberOf(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_number()) throw ScrivetError::decoding(std::string(key) + ": expected a number");
    return it->get<double>();
}

std::optional<std::int64_t> optionalSignedOf(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    // Has to come before the general integer test, which unsigned values pass too:
    // 9223372036854775808 is one above the signed maximum, and converting it would give a negative
    // number.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        throw ScrivetError::decoding(std::string(key) + ": integer out of range");
    if (!it->is_number_integer()) throw ScrivetError::decoding(std::string(key) + ": expected an integer");
    return it->get<std::int64_t>();
}

DurableDiscoveredASRRecipe decodeRecipe(const Json& j) {
    JsonField::requireObject(j, "recipe");
    DurableDiscoveredASRRecipe recipe;
    recipe.contentType = JsonField::string(j, "content_type");
    recipe.engine = JsonField::string(j, "engine");
    recipe.language = JsonField::optionalString(j, "language");
    recipe.prompt = JsonField::optionalString(j, "prompt");
    auto terms = optionalStrings(j, "prompt_terms");
    // optionalStrings treats a missing key and null alike, so the requirement is enforced here; an
    // empty array is accepted.
    if (!terms) throw ScrivetError::decoding("prompt_terms: missing");
    recipe.promptTerms = std::move(*terms);
    recipe.temperature = requireNumber(j, "temperature");
    recipe.durationMs = requireUnsigned(j, "duration_ms");
    recipe.localDay = JsonField::string(j, "local_day");
    recipe.audioSHA256 = JsonField::string(j, "audio_sha256");
    return recipe;
}

DurableDiscoveredOperation decodeOperation(const Json& j) {
    JsonField::requireObject(j, "operations");
    DurableDiscoveredOperation operation;
    operation.operationKind = JsonField::string(j, "operation_kind");
    operation.operationID = JsonField::string(j, "operation_id");
    operation.inputDigest = JsonField::string(j, "input_digest");
    const std::string state = JsonField::string(j, "state");
    // The flag is needed because operation.state starts as inProgress, so an unmatched name would
    // otherwise look like a running operation.
    bool known = false;
    for (const auto& [value, name] : discoveredStateNames)
        if (name == state) {
            operation.state = value;
            known = true;
        }
    if (!known) throw ScrivetError::decoding("state: unknown operation state");
    operation.authorizedAt = JsonField::optionalString(j, "authorized_at");
    operation.expiresAt = JsonField::optionalString(j, "expires_at");
    operation.retryAfterSeconds = optionalNumberOf(j, "retry_after_seconds");
    operation.errorCode = JsonField::optionalString(j, "error_code");
    if (const auto it = j.find("recipe"); it != j.end() && !it->is_null()) operation.recipe = decodeRecipe(*it);
    operation.responseStatus = optionalSignedOf(j, "response_status");
    operation.responseContentType = JsonField::optionalString(j, "response_content_type");
    operation.responseBody = JsonField::optionalString(j, "response_body");
    operation.responseSHA256 = JsonField::optionalString(j, "response_sha256");
    return operation;
}

} // namespace

// All or nothing: an exception from any operation leaves the loop, so a caller never receives a
// partial list. The operations keep the server's order.
DurableOperationDiscovery DurableOperationDiscovery::decode(std::string_view json) {
    const Json document = parseJson(json);
    JsonField::requireObject(document, "operation discovery");
    DurableOperationDiscovery discovery;
    discovery.takeID = JsonField::string(document, "take_id");
    const Json& operations = JsonField::require(document, "operations");
    if (!operations.is_array()) throw ScrivetError::decoding("operations: expected an array");
    discovery.operations.reserve(operations.size());
    for (const Json& element : operations) discovery.operations.push_back(decodeOperation(element));
    return discovery;
}

// "prompt_terms" is written even when empty, because decodeRecipe insists on the key; language and
// prompt may be left out.
void to_json(Json& j, const DurableDiscoveredASRRecipe& r) {
    j = Json{{"content_type", r.contentType}, {"engine", r.engine}, {"prompt_terms", r.promptTerms},
             {"temperature", r.temperature}, {"duration_ms", r.durationMs},
             {"local_day", r.localDay}, {"audio_sha256", r.audioSHA256}};
    if (r.language) j["language"] = *r.language;
    if (r.prompt) j["prompt"] = *r.prompt;
}

void to_json(Json& j, const DurableDiscoveredOperation& o) {
    j = Json{{"operation_kind", o.operationKind}, {"operation_id", o.operationID}, {"input_digest", o.inputDigest},
             {"state", std::string(toRaw(o.state))}};
    if (o.authorizedAt) j["authorized_at"] = *o.authorizedAt;
    if (o.expiresAt) j["expires_at"] = *o.expiresAt;
    if (o.retryAfterSeconds) j["retry_after_seconds"] = *o.retryAfterSeconds;
    if (o.errorCode) j["error_code"] = *o.errorCode;
    if (o.recipe) j["recipe"] = *o.recipe;
    if (o.responseStatus) j["response_status"] = *o.responseStatus;
    if (o.responseContentType) j["response_content_type"] = *o.responseContentType;
    if (o.responseBody) j["response_body"] = *o.responseBody;
    if (o.responseSHA256) j["response_sha256"] = *o.responseSHA256;
}

void to_json(Json& j, const DurableOperationDiscovery& d) {
    // Starts with an empty array so that a take without operations gives [], which decode accepts,
    // where null would be refused.
    j = Json{{"take_id", d.takeID}, {"operations", Json::array()}};
    for (const auto& operation : d.operations) j["operations"].push_back(operation);
}

} // namespace scrivet
