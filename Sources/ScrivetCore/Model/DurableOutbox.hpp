#pragma once
// What recognition requests use of the durable take outbox: the frozen request and result values,
// and the outbox handle and store as interfaces. The outbox itself lives in a higher module
// (Durability) and implements these; tests use fakes.

#include "ScrivetCore/Model/Transcription.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/Date.hpp"
#include "ScrivetCore/Support/Json.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

// The frozen frame range of a chunk request; carried through unchanged.
struct DurableASRChunkRange {
    std::int64_t sequence = 0;
    std::uint64_t startFrame = 0;
    std::uint64_t frameCount = 0;
    bool operator==(const DurableASRChunkRange&) const = default;
};
void to_json(Json& j, const DurableASRChunkRange& range);
void from_json(const Json& j, DurableASRChunkRange& range);

// Why a durable operation runs.
enum class DurableRetryTrigger { automatic, manual };

// The frozen recognition request.
struct DurableASRRequestSnapshot {
    std::string takeID;
    std::string operationKind;
    std::string operationID;
    std::string inputDigest;
    std::string uploadRelativePath; // "requests/" + uploadSHA256 + ".upload"
    std::string uploadSHA256;       // lower-case hex SHA-256 of the upload
    std::string contentType;
    std::string engine;
    std::optional<std::string> language;
    std::optional<std::string> prompt;
    std::optional<std::vector<std::string>> promptTerms;
    double temperature = 0.0;
    std::uint64_t durationMs = 0;
    std::string localDay;
    std::optional<DurableASRChunkRange> chunkRange;
    bool operator==(const DurableASRRequestSnapshot&) const = default;

    // At most 16 terms, each of 1 to 256 UTF-8 bytes, together at most 4,096 bytes.
    static bool validPromptTerms(const std::vector<std::string>& terms);
};
// Keys are the field names; absent optionals are left out and read back as absent.
void to_json(Json& j, const DurableASRRequestSnapshot& request);
void from_json(const Json& j, DurableASRRequestSnapshot& request);

// The stored form of a parsed result.
struct DurableASRResultSnapshot {
    std::string text;
    std::vector<TranscribedWord> words;
    std::vector<TranscriptSegment> segments;
    std::string language;
    double duration = 0.0;
    bool operator==(const DurableASRResultSnapshot&) const = default;

    DurableASRResultSnapshot() = default;
    explicit DurableASRResultSnapshot(const Transcription& transcription);
    Transcription transcription() const;
    // JSON with sorted keys and unescaped slashes; the same value always gives the same bytes.
    // Throws when the value cannot be written (a non-finite number).
    std::string encoded() const;
    // Throws ScrivetError decoding naming the field.
    static DurableASRResultSnapshot decode(std::string_view json);
};

// What the outbox holds for one recognition operation.
struct DurableASRReplayArtifacts {
    DurableASRRequestSnapshot request;
    std::string upload;
    std::optional<DurableASRResultSnapshot> checkpointedResult;
    std::optional<std::string> receivedResponse;
    bool operator==(const DurableASRReplayArtifacts&) const = default;
};

// The prepared outbox of one take.
//
// Thread safety: implementations serialize under their own lock; every member may be called from
// any thread.
class DurableTakeOutboxStore {
public:
    virtual ~DurableTakeOutboxStore() = default;
    virtual void beginASR(const DurableASRRequestSnapshot& request, std::string_view upload,
                          DurableRetryTrigger trigger, Date now) = 0;
    virtual void checkpointResponse(const std::string& operationKind, std::string_view response) = 0;
    virtual void checkpointResult(const std::string& operationKind, std::string_view result) = 0;
    virtual void markAuthoritativeResultExpired(const std::string& operationKind) = 0;
    virtual std::optional<DurableASRReplayArtifacts> replayArtifacts(const std::string& operationKind) = 0;

    // Lower-case hex SHA-256.
    static std::string contentHash(std::string_view bytes);
    // The check every recognition request and its upload pass before the outbox takes them; only
    // the take's identifier is read of its identity. Throws ScrivetError invalidAudio with
    // "invalid durable ASR request recipe", "non-chunk ASR recipe cannot carry a chunk range" or
    // "chunk ASR recipe requires its exact frame range".
    static void validate(const DurableASRRequestSnapshot& request, std::string_view identityTakeID,
                         std::string_view upload);
    // 64 characters of 0-9 and a-f.
    static bool isLowercaseHexDigest(std::string_view text);
};

// The outbox begin record of one request, run on the executor beside the exchange: its value is
// the store once the request is recorded, or null when there is no store or recording failed.
// Copies share it through shared_ptr; the last owner waits for the record to end, which is why the
// outbox handle keeps one (DurableTakeOutboxHandle::retainBeginTask).
//
// Thread safety: store() may be called from any thread, by several waiters.
class DurableASRBeginTask {
public:
    explicit DurableASRBeginTask(std::function<std::shared_ptr<DurableTakeOutboxStore>()> body);
    std::shared_ptr<DurableTakeOutboxStore> store();

private:
    std::mutex mutex_;
    Task<std::shared_ptr<DurableTakeOutboxStore>> task_;
    std::optional<std::shared_ptr<DurableTakeOutboxStore>> result_;
};

// The asynchronous handle of one take's outbox.
//
// Thread safety: every member may be called from any thread.
class DurableTakeOutboxHandle {
public:
    virtual ~DurableTakeOutboxHandle() = default;
    // Waits for preparation; null when it failed or the handle was invalidated.
    virtual std::shared_ptr<DurableTakeOutboxStore> storeIfPrepared(CancelToken token) = 0;
    // Records the request and its upload blob; null when there is no store or recording failed.
    virtual std::shared_ptr<DurableTakeOutboxStore> beginASR(const DurableASRRequestSnapshot& request,
                                                             std::string_view upload, DurableRetryTrigger trigger) = 0;
    // Keeps `begin` among the handle's pending tasks until it has ended, so that the request that
    // started it never waits for the record, whichever way the request ends.
    virtual void retainBeginTask(std::shared_ptr<DurableASRBeginTask> begin) = 0;
    // Starts a checkpoint task among the handle's pending ones: once `begin` yields a store it writes
    // the response and, when that succeeded, the result.
    virtual void checkpointResponse(std::shared_ptr<DurableASRBeginTask> begin, const std::string& operationKind,
                                    std::string response, std::string result) = 0;
    // Throws ScrivetError invalidAudio "durable outbox is unavailable" without a prepared store.
    virtual std::optional<DurableASRReplayArtifacts> replayArtifacts(const std::string& operationKind,
                                                                     CancelToken token) = 0;
    virtual std::map<std::string, std::string> operationKindOverrides(bool advancingAuthoritativeExpiry,
                                                                      CancelToken token) = 0;
};

// Where a durable operation stands on the server.
enum class DurableDiscoveredOperationState { inProgress, retryable, completed, permanentFailed, cancelled };
std::string_view toRaw(DurableDiscoveredOperationState state);

// The recognition request as the server recorded it ("recipe").
struct DurableDiscoveredASRRecipe {
    std::string contentType;             // "content_type"
    std::string engine;                  // "engine"
    std::optional<std::string> language; // "language"
    std::optional<std::string> prompt;   // "prompt"
    std::vector<std::string> promptTerms; // "prompt_terms", required, may be empty
    double temperature = 0.0;            // "temperature"
    std::uint64_t durationMs = 0;        // "duration_ms"
    std::string localDay;                // "local_day"
    std::string audioSHA256;             // "audio_sha256"
    bool operator==(const DurableDiscoveredASRRecipe&) const = default;
};

// One operation the server holds for a take.
struct DurableDiscoveredOperation {
    std::string operationKind; // "operation_kind"
    std::string operationID;   // "operation_id"
    std::string inputDigest;   // "input_digest"
    DurableDiscoveredOperationState state = DurableDiscoveredOperationState::inProgress;
    std::optional<std::string> authorizedAt; // kept as the server's text
    std::optional<std::string> expiresAt;
    std::optional<double> retryAfterSeconds;
    std::optional<std::string> errorCode;
    std::optional<DurableDiscoveredASRRecipe> recipe;
    std::optional<std::int64_t> responseStatus;
    std::optional<std::string> responseContentType;
    std::optional<std::string> responseBody;
    std::optional<std::string> responseSHA256;
    bool operator==(const DurableDiscoveredOperation&) const = default;

    // A completed reply is usable: status 200-299, a hash, and a content type holding "json".
    bool hasValidResponseMetadata() const;
};

// The server's list of operations of one take ("take_id", "operations"; both required).
struct DurableOperationDiscovery {
    std::string takeID;
    std::vector<DurableDiscoveredOperation> operations;
    bool operator==(const DurableOperationDiscovery&) const = default;

    // Throws ScrivetError decoding naming the field: a missing or null required key, a wrong type,
    // an unknown state or an integer that does not fit.
    static DurableOperationDiscovery decode(std::string_view json);
};
// Snake-case keys; absent optionals are left out.
void to_json(Json& j, const DurableDiscoveredASRRecipe& recipe);
void to_json(Json& j, const DurableDiscoveredOperation& operation);
void to_json(Json& j, const DurableOperationDiscovery& discovery);

class DurableOperationDiscoveryProvider {
public:
    virtual ~DurableOperationDiscoveryProvider() = default;
    virtual DurableOperationDiscovery discoverDurableOperations(const std::string& takeID, CancelToken token) = 0;
};

} // namespace scrivet
