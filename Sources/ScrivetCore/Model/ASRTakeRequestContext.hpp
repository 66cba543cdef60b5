#pragma once
// The per-take request context of recognition calls: the take's identity and day, its durability
// and outbox, retry state, recipe coordinates and one-shot notifications. A value: copies share the
// reference members (registry, notifiers, clock, outbox).

#include "ScrivetCore/Model/ASRRequestIdentity.hpp"
#include "ScrivetCore/Model/ASRSemanticOperation.hpp"
#include "ScrivetCore/Model/DurableOutbox.hpp"
#include "ScrivetCore/Model/TakeLatencyMarks.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/Date.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace scrivet {

// The latest live partial transcript of a take made durable by the capture journal.
struct DurableASRPartialCheckpoint {
    std::uint64_t generation = 0;
    std::string text;
    bool operator==(const DurableASRPartialCheckpoint&) const = default;
};
void to_json(Json& j, const DurableASRPartialCheckpoint& checkpoint);
void from_json(const Json& j, DurableASRPartialCheckpoint& checkpoint);

// Thread safety: implementations answer from any thread.
class DurableASRPartialCheckpointSource {
public:
    virtual ~DurableASRPartialCheckpointSource() = default;
    virtual std::optional<DurableASRPartialCheckpoint> latestDurableASRPartialCheckpoint() const = 0;
};

class FixedDurableASRPartialCheckpointSource final : public DurableASRPartialCheckpointSource {
public:
    explicit FixedDurableASRPartialCheckpointSource(std::optional<DurableASRPartialCheckpoint> checkpoint)
        : checkpoint_(std::move(checkpoint)) {}
    std::optional<DurableASRPartialCheckpoint> latestDurableASRPartialCheckpoint() const override { return checkpoint_; }

private:
    std::optional<DurableASRPartialCheckpoint> checkpoint_;
};

// One-shot: the callback runs at most once, after the lock is released, on the notifying thread.
// Thread safety: every member may be called from any thread.
class ASRTaskStartNotifier {
public:
    explicit ASRTaskStartNotifier(std::function<void()> callback) : callback_(std::move(callback)) {}
    void notify();

private:
    std::mutex mutex_;
    std::function<void()> callback_;
};

// Idle → armed → finished, never back. A notify before arming changes nothing.
// Thread safety: every member may be called from any thread.
class ASRStopReadinessNotifier {
public:
    bool arm(std::function<void()> callback);
    void notify();

private:
    std::mutex mutex_;
    std::function<void()> callback_;
    bool finished_ = false;
};

// What a take request context is created with besides its take ID and local day.
struct ASRTakeRequestContextOptions {
    std::shared_ptr<TakeLatencyClock> latencyClock;
    bool durabilityEnabled = false;
    std::shared_ptr<DurableTakeOutboxHandle> outbox;
    DurableRetryTrigger retryTrigger = DurableRetryTrigger::automatic;
    std::shared_ptr<const DurableASRPartialCheckpointSource> partialCheckpointSource;
    std::function<void()> onASRTaskStarted;
    bool stopReadinessEnabled = false;
    std::shared_ptr<TakeLatencyMarks> latencyMarks;
};

// Thread safety: a context is a value; its shared members (registry, notifiers) are thread-safe,
// so copies may be used on several threads at once. Do not change one copy from two threads.
struct ASRTakeRequestContext {
    std::string takeID; // lower-cased
    std::string localDay;
    std::shared_ptr<TakeLatencyClock> latencyClock;
    std::shared_ptr<TakeLatencyMarks> latencyMarks;
    bool durabilityEnabled = false;
    std::shared_ptr<DurableTakeOutboxHandle> outbox;
    DurableRetryTrigger retryTrigger = DurableRetryTrigger::automatic;
    bool isRetryReplay = false;
    std::map<std::string, std::string> operationKindOverrides;
    std::shared_ptr<const DurableASRPartialCheckpointSource> partialCheckpointSource;
    std::shared_ptr<ASRRecipeCoordinateRegistry> recipeCoordinates;
    std::shared_ptr<ASRTaskStartNotifier> asrTaskStartNotifier;
    std::shared_ptr<ASRStopReadinessNotifier> stopReadinessNotifier;
    // Waits until a killed app would find on disk the take's audio; a live durable take sets it, so
    // that its upload may be prepared while the capture is still being made durable.
    std::function<void()> audioOnDisk;

    using Options = ASRTakeRequestContextOptions;
    ASRTakeRequestContext(std::string_view takeID, std::string localDay, Options options = {});

    // "%04d-%02d-%02d" of the date in the process's local time zone.
    static std::string currentLocalDay(Date now);

    // An override of the exact kind, else the kind carrying its namespace's registered coordinate.
    std::optional<std::string> resolvedOperationKind(const std::optional<std::string>& kind) const;
    // True without recording on a non-durable take; false for an invalid namespace or a conflict.
    bool registerRecipeCoordinate(std::string_view ns, const ASRRecipeCoordinate& coordinate) const;
    std::optional<DurableASRPartialCheckpoint> latestDurablePartialCheckpoint() const;
    std::optional<DurableASRReplayArtifacts> replayArtifacts(const std::string& kind, CancelToken token) const;
    // Throws ScrivetError invalidAudio "recovered chunk has competing primary ASR recipes" when both
    // primaries of the chunk are persisted.
    std::optional<DurableASRReplayArtifacts> persistedPrimaryChunkArtifacts(std::int64_t sequence,
                                                                            CancelToken token) const;
    ASRTakeRequestContext preparingForRetryReplay(CancelToken token) const;
    ASRTakeRequestContext preparingExplicitRetry(CancelToken token) const;
    bool armStopASRReady(std::function<void()> callback) const;
    // Every request that sends the take's audio calls it before its first byte: returns once the audio
    // is on disk (at once without a wait set).
    void awaitAudioOnDisk() const {
        if (audioOnDisk) audioOnDisk();
    }
};

} // namespace scrivet
