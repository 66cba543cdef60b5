/*
 * Checks and converts the data of durable requests and gives access to the outbox store being
 * opened. The parts are independent of one another: limits for prompt terms, results to and from
 * JSON, a content hash, the begin task and the decoding of discovered operations. Unparsable JSON
 * is thrown to the caller, whereas a store that fails to open is reported as null.
 */
#include "ScrivetCore/Backend/DurableOutbox.hpp"

#include "ScrivetCore/Support/Hashing.hpp"
#include "ScrivetCore/Support/Json.hpp"

#include <nlohmann/json.hpp>

namespace scrivet {

// Sizes are in bytes, not characters, so a non-ASCII letter in UTF-8 counts more than once. An
// empty list is valid, and 16 terms of 256 bytes come to exactly 4096 and still pass.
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

Transcription DurableASRResultSnapshot::transcription() const { return {text, words, segments, language, duration}; }

std::string DurableASRResultSnapshot::encoded() const {
    // Goes through Transcription, as decode does, so both directions share one JSON mapping.
    Json document = transcription();
    return dumpJson(document);
}

DurableASRResultSnapshot DurableASRResultSnapshot::decode(std::string_view json) {
    return DurableASRResultSnapshot(parseJson(json).get<Transcription>());
}

std::string DurableTakeOutboxStore::contentHash(std::string_view bytes) { return Sha256::hex(bytes); }

// The body is not given the cancel token, so a cancellation cannot interrupt it once it runs.
DurableASRBeginTask::DurableASRBeginTask(std::function<std::shared_ptr<DurableTakeOutboxStore>()> body)
    : task_([body = std::move(body)](CancelToken) { return body(); }) {}

// Blocks until the task has ended, holding the mutex so that concurrent callers wait for the same
// result. A failure is logged and stored as a null pointer, which counts as a result: later calls
// return null at once and do not try again.
std::shared_ptr<DurableTakeOutboxStore> DurableASRBeginTask::store() {
    std::lock_guard lock(mutex_);
    if (!result_) {
        try {
            result_ = task_.value();
        } catch (...) {
            detail::logUnreceivedError("durable outbox begin", std::current_exception());
            result_ = nullptr;
        }
    }
    return *result_;
}

DurableOperationDiscovery DurableOperationDiscovery::decode(std::string_view json) {
    const Json document = parseJson(json);
    JsonField::requireObject(document, "operation discovery");
    DurableOperationDiscovery discovery;
    discovery.takeID = JsonField::string(document, "take_id");
    const Json& operations = JsonField::require(document, "operations");
    if (!operations.is_array()) throw ScrivetError::decoding("operations: expected an array");
    discovery.operations.reserve(operations.size());
    for (const Json& element : operations) {
        JsonField::requireObject(element, "operations");
        DurableDiscoveredOperation operation;
        operation.operationKind = JsonField::string(element, "operation_kind");
        operation.operationID = JsonField::string(element, "operation_id");
        // Keeps the whole element as text, so fields not read here stay available to the caller.
        operation.json = element.dump();
        discovery.operations.push_back(std::move(operation));
    }
    return discovery;
}

} // namespace scrivet
