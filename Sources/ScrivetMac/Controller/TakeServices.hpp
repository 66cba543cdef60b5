#pragma once
// What the take controller uses of its neighbours, each behind a narrow interface: the take pipeline
// and its backend's warm-ups, the durable take coordinator and its capture session, the realtime take
// coordinator and routing cache, the destination lease, and the finishing of a take (insertion,
// history, latency line). The application wires the real ones; tests use fakes.

#include "Platform/Accessibility/Accessibility.hpp"

#include "ScrivetMac/Audio/CaptureEvents.hpp"

#include "ScrivetCore/Durability/CaptureJournalWriter.hpp"
#include "ScrivetCore/Durability/DurableTakeIdentity.hpp"
#include "ScrivetCore/Durability/DurableTakeRequestSnapshot.hpp"
#include "ScrivetCore/Model/ASRRequestIdentity.hpp"
#include "ScrivetCore/Model/ASRTakeRequestContext.hpp"
#include "ScrivetCore/Model/DestinationContext.hpp"
#include "ScrivetCore/Model/DurableOutbox.hpp"
#include "ScrivetCore/Model/Models.hpp"
#include "ScrivetCore/Model/SonioxRouting.hpp"
#include "ScrivetCore/Model/TakeLatency.hpp"
#include "ScrivetCore/Pipeline/ChunkedTranscriptionSession.hpp"
#include "ScrivetCore/Pipeline/PipelineEvent.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxContextSelector.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/Date.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

class SyncEngine;

class OwnerBoundTokenProvider;
class TokenProvider;
struct HistoryItem;
class Workspace;
class TakeLatencyMarks;
struct ChunkedTranscriptionParameters;
struct SonioxSessionRef;

// --- Take pipeline ------------------------------------------------------------------------------

// One account's take pipeline: the runs the controller starts, the post stage the realtime delivery
// runs over a streamed transcript, and the warm-ups of its backend.
// Thread safety: runs may be started from any thread; the warm-ups return at once.
class TakePipeline {
public:
    virtual ~TakePipeline() = default;

    struct RunInput {
        std::string wav;
        std::shared_ptr<const DictionarySnapshot> snapshot;
        std::string lastPartial;
        bool enhanceEnabled = false;
        FormattingMode mode = FormattingMode::clean;
        TranscriptionEngine engine = TranscriptionEngine::groq;
        std::optional<DestinationContext> context;
        std::vector<std::string> languages;
        bool romanize = false;
        std::optional<ASRTakeRequestContext> requestContext;
    };

    virtual AsyncStream<PipelineEvent> run(RunInput input, std::string operationNamespace) = 0;
    virtual AsyncStream<PipelineEvent> runChunked(std::shared_ptr<ChunkedTranscriptionSession> session,
                                                  RunInput input, bool allowWholeFileFallback) = 0;
    virtual std::shared_ptr<ChunkedTranscriptionSession> makeChunkedSession(
        const DictionarySnapshot& snapshot, TranscriptionEngine engine, const ChunkedTranscriptionParameters& parameters,
        const std::vector<std::string>& languages, bool romanize, std::optional<ASRTakeRequestContext> requestContext,
        std::int64_t chunkingPolicyVersion) = 0;
    // The post stage over a transcript the realtime route streamed, with the input's snapshot, clean-up
    // choice, mode, destination and romanization. With a session reference the clean-up request
    // carries the take's completion, and `onSonioxComplete(state, winnerFingerprint)` hears each
    // answer the clean-up reply reports.
    using SonioxCompletionReport =
        std::function<void(const std::string& state, const std::optional<std::string>& winnerFingerprint)>;
    virtual AsyncStream<PipelineEvent> runPretranscribed(std::string raw, RunInput input, std::string effectiveLanguage,
                                                         std::optional<std::string> takeId,
                                                         std::shared_ptr<const SonioxSessionRef> sonioxSession,
                                                         SonioxCompletionReport onSonioxComplete,
                                                         std::shared_ptr<TakeLatencyMarks> latencyMarks,
                                                         std::vector<std::string> reinforcementExcludedTerms) = 0;

    // One clean-up of the live preview's raw text, bounded by `deadlineSeconds`; never throws: every
    // failure is `unavailable` (or `rateLimited`).
    virtual PreviewCleanupResult previewCleanup(const std::string& raw, const DictionarySnapshot& snapshot,
                                                FormattingMode mode, const std::optional<DestinationContext>& context,
                                                const std::string& language,
                                                const std::optional<std::string>& scriptMode,
                                                const std::optional<std::string>& takeId, double deadlineSeconds,
                                                CancelToken token) = 0;

    // Best effort; errors are dropped by the backend.
    virtual void prewarmConnection() = 0;
    virtual void prewarmAuth() = 0;
    virtual void warmUp(TranscriptionEngine engine, CancelToken token) = 0;
    virtual void warmEdgeCleanupOnce(const std::shared_ptr<TokenProvider>& tokens, CancelToken token) = 0;
};

// Builds a take pipeline over a token source, with the account its clean-up host is chosen for.
using TakePipelineFactory = std::function<std::shared_ptr<TakePipeline>(
    std::shared_ptr<TokenProvider> tokens, std::function<std::optional<std::string>()> account)>;

// --- Destination lease --------------------------------------------------------------------------

// A focused element's place in its window: its origin relative to the window's origin and its size,
// in points, each rounded.
struct MacDestinationElementFrame {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    // Whether every one of the four differs from `other`'s by at most `tolerance`.
    bool matches(const MacDestinationElementFrame& other, int tolerance) const;
    // A coordinate to the nearest integer, halves away from zero; absent when it is not finite or its
    // magnitude exceeds 10,000,000 (such a coordinate is dropped, never clamped).
    static std::optional<int> roundedAXCoordinate(double value);
    bool operator==(const MacDestinationElementFrame&) const = default;
};

// What a focused element says of itself; an attribute that could not be read is the empty string.
struct MacDestinationElementDescriptor {
    std::string role;
    std::string subrole;
    std::string identifier;
    std::optional<MacDestinationElementFrame> frameInWindow;

    // Whether `current` is the element `captured` describes, found again under another reference: only
    // in the very same window, only when both carry a role, an identifier and a frame, with equal role,
    // subrole and identifier and frames within one point.
    static bool matches(const MacDestinationElementDescriptor& captured, const MacDestinationElementDescriptor& current,
                        bool exactWindowMatch);
    bool operator==(const MacDestinationElementDescriptor&) const = default;
};

// The frontmost application, its focused element and that element's window when a take started, kept
// in memory only. The durable take coordinator's lease reader captures and checks it.
struct MacDestinationLease {
    std::int32_t processID = 0;
    std::optional<std::string> bundleID;
    std::optional<std::string> appName;
    AccessibilityElementRef focusedElement;
    AccessibilityElementRef focusedWindow; // null when the element's window could not be read
    MacDestinationElementDescriptor descriptor;
};

// --- Durable take ---------------------------------------------------------------------------------

struct MacDurableRecipe {
    struct FocusedApp {
        std::optional<std::string> appName;
        std::optional<std::string> bundleID;
        std::optional<std::int32_t> processID;
        bool operator==(const FocusedApp&) const = default;
    };
    struct Slate {
        Uuid noteID;
        bool operator==(const Slate&) const = default;
    };
    std::string dictionarySHA256;
    bool enhanceEnabled = false;
    FormattingMode mode = FormattingMode::clean;
    TranscriptionEngine engine = TranscriptionEngine::groq;
    std::vector<std::string> languages;
    bool romanize = false;
    std::optional<DestinationContext> context;
    std::variant<FocusedApp, Slate> destination;
    // The post-clean-up transform chosen when the take started, applied whatever the setting says later.
    std::optional<DurableTakeRequestSnapshot::PostCleanupTransform> autoApplyTransform;
    bool operator==(const MacDurableRecipe&) const = default;
};

// One durable capture: its journal writer and outbox, fed by the capture thread through the capture
// event sink. A refused admission stops the journal side for good and is reported once.
//
// Thread safety: record, appendAudio, admit and the counters are for the capture thread (one
// producer); the counters and flags are atomics the main thread reads after capture stopped. The two
// callbacks are set and read under callbackLock, which is held only to copy them. installCallbacks,
// stopAndSeal and tombstone are for the main thread.
class MacDurableCaptureSession {
public:
    MacDurableCaptureSession(DurableTakeIdentity identity, std::shared_ptr<CaptureJournalWriter> writer,
                             std::shared_ptr<DurableTakeOutboxHandle> outboxHandle,
                             std::shared_ptr<TakeLatencyClock> latencyClock);
    virtual ~MacDurableCaptureSession() = default;

    const DurableTakeIdentity identity;
    const std::shared_ptr<CaptureJournalWriter> writer;
    const std::shared_ptr<DurableTakeOutboxHandle> outboxHandle;
    const std::shared_ptr<TakeLatencyClock> latencyClock;

    std::atomic<bool> accepting{true};
    std::atomic<bool> overflowed{false};
    // The first refused admission (CaptureHandoffAdmission's value), 0 while none; set once.
    std::atomic<int> admissionFailureCode{0};
    std::atomic<std::uint64_t> composedFrames{0};

    // The sequence number of the last audio block admitted, none before the first.
    std::optional<std::uint64_t> lastSequence() const;
    // Numbers a block of the "main" stream and admits it; the admission's code (0 accepted).
    virtual int appendAudio(std::span<const float> samples, std::uint64_t nanos);
    // Admits one record; the admission's code.
    virtual int admit(CaptureJournalRecord&& record);

    // The capture thread's entry for one capture event: audio is numbered and admitted; a splice
    // truncates the stream after the last block, records the cut-over and admits the composed audio.
    // The first refusal stops the session and posts the failure callback to `reports`. Never blocks.
    void record(const CaptureDurabilityEvent& event, WorkQueue& reports);
    // The first refused admission, none while every admission was accepted.
    std::optional<CaptureHandoffAdmission> admissionFailure() const;
    // The failure message of a refusal code.
    static std::string refusalMessage(int code);

    // Replaces both callbacks and returns the writer's status of that moment.
    CaptureJournalWriter::Status installCallbacks(std::function<void(const std::string& message)> onFailure,
                                                  std::function<void()> onRecordedLocal);
    // Hands a recorded-local or failed status of the writer to its callback, each at most once: the
    // writer's status handler and the check right after installCallbacks may both see the same change.
    void reportStatus(const CaptureJournalWriter::Status& status);
    // Ends the capture: fails the writer when an admission was refused, else writes the stop with the
    // last accepted block and seals the composition. A refused stop is reported to the failure callback.
    void stopAndSeal();
    // Waits until the journal has written and synced what stopAndSeal queued, or failed; at once
    // without a writer. Worker threads only: a take's outcome is recorded only once it is sealed.
    virtual void awaitJournalSealed();
    // Waits until a killed app would find on disk every audio record of the take (the stop is written,
    // the seal's last syncs may still run), or the journal failed; at once without a writer. Worker
    // threads only: a take's audio goes to the server only once the disk holds it.
    virtual void awaitStopWritten();
    // Asks the writer to delete the take, with the delete generation of `now` in milliseconds.
    void tombstone(const std::string& reason, Date now);

    std::mutex callbackLock;
    std::function<void(const std::string& message)> failureCallback;
    std::function<void()> recordedLocalCallback;

private:
    void refuse(int code, WorkQueue& reports);

    bool reportedRecordedLocal_ = false; // under callbackLock
    bool reportedFailure_ = false;       // under callbackLock

    std::atomic<std::uint64_t> nextSequence_{0};
};

// --- Controller wiring: the handlers the durable coordinator calls ----------------------------------
struct MacDurableWork; // what a retry or a recovered result hands over (below)
struct MacDurableResult;

// The take controller's handlers, installed into the durable coordinator once, when the controller is
// built. The coordinator calls them on the main thread, except the two backend requests, which it
// makes from a worker: they block until the request ends and throw its error (CancellationError once
// `token` stops or the controller is gone).
struct MacDurabilityHandlers {
    std::function<void(const MacDurableWork& work)> onRetry;
    // Whether the result was delivered (or needs no delivery).
    std::function<bool(const MacDurableWork& work, const MacDurableResult& result)> onRecoveredResult;
    std::function<void(const std::shared_ptr<TokenProvider>& tokens, const ASRRequestIdentityHeaders& headers,
                       CancelToken token)>
        onAcknowledgeOperation;
    std::function<void(const std::string& ownerID, const std::string& takeID,
                       const std::shared_ptr<TokenProvider>& tokens, CancelToken token)>
        onDeleteTake;
    std::function<void(const std::string& takeID)> onCancelTake;
    // Whether the controller runs the take again in the foreground.
    std::function<bool(const std::string& takeID, bool committedManifest, const std::string& message)>
        onCaptureFailure;
    std::function<void(const std::string& message)> onStorageFailure;
};
// --- end of controller wiring ---------------------------------------------------------------------

// The durable take coordinator as the account's sync session uses it. Main thread.
class SyncDurableTakes {
public:
    virtual ~SyncDurableTakes() = default;
    virtual void attachSyncEngine(std::weak_ptr<SyncEngine> engine) = 0;
    virtual void detachSyncEngine() = 0;
    // Opens the account's durable takes: a fresh account session when `rotate`, else the stored one.
    virtual void activate(const std::string& ownerID, bool rotate) = 0;
};

// The durable take coordinator as the take road uses it.
// Thread safety: main thread, except where a member says otherwise.
class MacWeakConnectivityDurability {
public:
    virtual ~MacWeakConnectivityDurability() = default;
    virtual bool isEnabled() const = 0;
    virtual bool isDrainEnabled() const = 0;
    // The take's durable capture, or none for an ephemeral take; throws when it cannot begin.
    virtual std::shared_ptr<MacDurableCaptureSession> beginCapture(const MacDurableRecipe& recipe,
                                                                   const std::string& dictionaryData,
                                                                   const std::string& takeID,
                                                                   std::shared_ptr<TakeLatencyClock> latencyClock) = 0;
    virtual void discard(const std::shared_ptr<MacDurableCaptureSession>& session, const std::string& reason) = 0;
    virtual void stopped(const std::shared_ptr<MacDurableCaptureSession>& session, const std::string& wav) = 0;
    virtual void recordResult(const std::string& takeID, const struct MacDurableResult& result) = 0;
    virtual void recordFailure(const std::string& takeID, std::exception_ptr error) = 0;
    virtual void recordProvisionalFallback(const std::string& takeID) = 0;
    // The user's deletion of the take; false at once for a take ID that is not a UUID.
    virtual bool deleteTake(const std::string& takeID) = 0;
    virtual void foregroundFallbackFinished(const std::string& takeID, const std::string& wav,
                                            bool preservedResult) = 0;
    // Asks for the take's clip to be encoded, uploaded and linked to its history row.
    virtual void requestClip(const std::string& takeID, const Uuid& historyID, const std::string& wav) = 0;
    // The take's history row is complete: marks the entry registered under `takeID` (lower case), when
    // there is one, and writes the take's history checkpoint once its other preconditions hold.
    virtual void historyFinalized(const std::string& takeID) = 0;

    // --- Controller wiring ---------------------------------------------------------------------------
    // Installs the controller's handlers, replacing those installed before.
    virtual void installHandlers(MacDurabilityHandlers handlers) = 0;
    // The user asked to retry the take of a history row.
    virtual void retryNow(const std::string& takeID) = 0;
    // A playable WAV file of the take's audio, or none.
    virtual std::optional<std::filesystem::path> materializeAudio(const std::string& takeID) = 0;
    // --- end of controller wiring --------------------------------------------------------------------
    // --- Durable retry and recovered results ---
    // Whether the controller may still commit the outcome of the work it was handed (the very take,
    // still valid for its account).
    virtual bool canCommit(const struct MacDurableWork& work) = 0;
    // --- end of durable retry and recovered results ---
    // --- Sign-out fence and account upkeep -----------------------------------------------------------
    // Invalidates the account's durable writers, handles and leases and purges its durable data.
    virtual void invalidateAndPurge() = 0;
    // When the prewarmed storage admission was assessed; none while none is held.
    virtual std::optional<Date> storageAdmissionAssessedAt() const = 0;
    // Starts one background assessment of the storage admission when nothing blocks it; returns at once.
    virtual void scheduleStorageAdmissionRefreshIfQuiescent(bool replacingAged) = 0;
    // The durable takes root ("durable-takes-v1").
    virtual std::filesystem::path rootURL() const = 0;
};

struct MacDurableResult {
    std::string raw;
    std::string cleaned;
    bool usedLLM = false;
    std::optional<std::string> language;
    std::vector<std::string> promptTerms;
    std::vector<std::string> hintTerms;
    bool operator==(const MacDurableResult&) const = default;
};

// --- Durable retry and recovered results ---
// What the durable take coordinator hands the controller for a retry or a recovered result.
struct MacDurableWork {
    DurableTakeIdentity identity;
    std::string commitSessionGeneration;
    MacDurableRecipe recipe;
    DurableTakeRequestSnapshot request;
    std::string dictionaryData;
    std::shared_ptr<DurableTakeOutboxHandle> outboxHandle;
    DurableRetryTrigger retryTrigger = DurableRetryTrigger::automatic;
    std::string wav;
    std::optional<DurableASRPartialCheckpoint> partialCheckpoint;
    std::filesystem::path takeDirectory;
};
// --- end of durable retry and recovered results ---

// Whether a durable take's completion is provisional: clean-up was unavailable before any final
// transcript, so the raw text stands in.
struct MacDurableOfflineFallbackPolicy {
    bool finalTranscriptSeen = false;
    bool offlineFallbackBeforeFinal = false;
    enum class Completion { normal, provisional };
    Completion completion(bool durabilityEnabled) const {
        return durabilityEnabled && !finalTranscriptSeen && offlineFallbackBeforeFinal ? Completion::provisional
                                                                                       : Completion::normal;
    }
};

// What a completed run did, as eight effect flags in a fixed order that the controller fills in. The
// first and the last flag do not commit a stable state; any of the six between does.
struct MacDurableCompletionEffects {
    std::array<bool, 8> flags{};
    bool commitsStableState() const {
        for (std::size_t i = 1; i + 1 < flags.size(); ++i)
            if (flags[i]) return true;
        return false;
    }
    bool operator==(const MacDurableCompletionEffects&) const = default;
};

// --- Realtime route -------------------------------------------------------------------------------

// The realtime coordinator of one streamed take.
// Thread safety: the consume* members are for the capture thread and never block; the rest main thread.
class RealtimeTake {
public:
    virtual ~RealtimeTake() = default;
    virtual void begin() = 0;
    virtual void cancelTake(bool startServerRelease) = 0;
    virtual void consumeAudio(std::span<const float> samples, std::uint64_t captureStartNanos) = 0;
    virtual void consumeSeamSplice(std::uint64_t toFrame, std::int64_t cutoverNanos,
                                   std::span<const float> composedSamples) = 0;
    virtual void resolveBridge() = 0;
    virtual void recordingStopped(const std::string& wav) = 0;
    // The take's events: the realtime completion resolved and the text stages run on the accepted
    // transcript (or the batch fallback). Throws SonioxTakeDiscarded when the take was discarded.
    virtual AsyncStream<PipelineEvent> pipelineEvents(std::shared_ptr<TakePipeline> pipeline,
                                                      TakePipeline::RunInput input) = 0;
};

// The error of a realtime take that was discarded.
struct SonioxTakeDiscarded : std::exception {
    const char* what() const noexcept override { return "realtime take discarded"; }
};

// A realtime take whose text is saved but not settled: durable recovery finishes it.
struct SonioxTakeParked : std::exception {
    explicit SonioxTakeParked(std::string detail) : detail(std::move(detail)) {}
    std::string detail;
    static constexpr const char* errorDescription = "Recording saved — finishing in the background";
    const char* what() const noexcept override { return errorDescription; }
};

// What a realtime coordinator is built with.
struct MacSonioxTakeArguments {
    std::string takeID;
    std::string localDay;
    std::shared_ptr<OwnerBoundTokenProvider> tokens; // the provider's token source
    std::vector<std::string> languages;
    bool bridged = false;
    std::int64_t appBuild = 0;
    std::string platform;
    SonioxContextSelection firstStream;
    bool legacyBackfillEnabled = false;
    double ringMaxLagSeconds = 8.0;
    double resolutionWallSeconds = 45.0;
    std::shared_ptr<TakeLatencyMarks> latencyMarks;
    std::string releaseOwner;
    std::function<void(const std::string& text)> onLiveText;
    std::function<void(const std::string& providerErrorType)> onProviderTerminal;
};

using MacSonioxTakeCoordinatorFactory =
    std::function<std::shared_ptr<RealtimeTake>(MacSonioxTakeArguments arguments)>;

// The cached realtime routing hints and the provider breaker.
// Thread safety: every member may be called from any thread (the cache locks itself).
class MacSonioxRoutingCache {
public:
    virtual ~MacSonioxRoutingCache() = default;
    struct BreakerSession {
        std::string account;
        std::string generation;
        std::uint64_t epoch = 0;
    };
    virtual std::optional<SonioxRoutingHint> hint(const std::string& account) const = 0;
    virtual bool providerDegraded(const std::string& account, const std::string& generation, Date now) const = 0;
    virtual std::optional<BreakerSession> beginBreakerSession(const std::string& account,
                                                              const std::string& generation) = 0;
    virtual void recordProviderTerminal(const std::string& providerErrorType, const BreakerSession& session,
                                        Date now) = 0;
};

// The notices of text that reached the Slate instead of (or besides) an application. User info:
// "object", the caught text or the note's identifier; "silent" = "true" when the application should
// bring the Slate forward without a toast of its own.
namespace AppNotification {
inline constexpr std::string_view scrivetSlateCaught = "scrivetSlateCaught";
inline constexpr std::string_view scrivetSlateDictated = "scrivetSlateDictated";
} // namespace AppNotification

// --- Slate and history ------------------------------------------------------------------------------

// The Slate's notes as a take's text reaches them. Main thread.
class SlateNotes {
public:
    virtual ~SlateNotes() = default;
    // The note the Slate shows now.
    virtual std::optional<Uuid> activeNoteID() const = 0;
    // Keeps a text the user could not get elsewhere as a caught note; its identifier.
    virtual std::optional<Uuid> capture(const std::string& text) = 0;
    // Writes dictated text into the target note (a new one without a target); its identifier.
    virtual std::optional<Uuid> applyDictation(const std::string& cleaned, const std::string& raw,
                                               const std::optional<Uuid>& target) = 0;
    // Writes a durable take into its note once per take; none when the note cannot be written.
    virtual std::optional<Uuid> applyDurableDictation(const std::string& cleaned, const std::string& raw,
                                                      const Uuid& target, const std::string& takeID) = 0;
};

// The history row of a finished take and its clip. Main thread.
class TakeHistoryService {
public:
    virtual ~TakeHistoryService() = default;
    struct Commit {
        Uuid id;
        bool firstCompletion = false;
    };
    // The row written or completed; none only when a durable completion failed.
    virtual std::optional<Commit> commitHistory(const std::optional<std::string>& durableTakeID, const std::string& raw,
                                                const std::string& cleaned, bool usedLLM, const std::string& wav,
                                                const std::optional<std::vector<std::string>>& promptTerms,
                                                const std::optional<std::vector<std::string>>& hintTerms,
                                                const std::optional<std::string>& appName, const std::string& mode,
                                                const std::optional<std::string>& language) = 0;
    // Encodes, uploads and links the clip of an ephemeral take in the background.
    virtual void archiveClip(const Uuid& historyID, const std::string& wav) = 0;
    // A playable local file of a history row's audio: its archived WAV, its cached clip, or its clip
    // downloaded from the account's storage into the cache; none when there is none. `done` runs on
    // the main thread.
    virtual void ensureClipCached(const HistoryItem& item,
                                  std::function<void(std::optional<std::filesystem::path>)> done) = 0;
};

// --- Finishing --------------------------------------------------------------------------------------

// The end of a take's road: delivering the text, the history row, the statistics and the latency
// line. Main thread.
class TakeFinishing {
public:
    virtual ~TakeFinishing() = default;

    struct Insertion {
        std::int64_t generation = 0;
        std::string raw;
        std::string cleaned;
        bool usedLLM = false;
        std::string wav;
        std::optional<BiasTrace> biasTrace;
        std::optional<std::string> language;
        struct Destination {
            bool focusedApp = true;
            bool handsFree = false;
            std::optional<Uuid> noteID;
            bool operator==(const Destination&) const = default;
        } destination;
        std::string preTransformCleaned;
        std::optional<std::string> durableTakeID;
        std::optional<MacDestinationLease> destinationLease;
        std::optional<bool> destinationLeaseStillCurrent;
        bool recovered = false;
        std::string modeOverride;
        std::shared_ptr<TakeLatencyMarks> takeMarks;
    };
    // True when the text was delivered or kept for the user.
    virtual bool finishInsertion(const Insertion& insertion) = 0;
    virtual void finishProvisionalInsertion(std::int64_t generation, const std::string& cleaned,
                                            const Insertion::Destination& destination,
                                            bool destinationLeaseStillCurrent,
                                            const std::shared_ptr<TakeLatencyMarks>& takeMarks) = 0;
    virtual void emitLatencyLine(const std::shared_ptr<TakeLatencyMarks>& takeMarks) = 0;
};

} // namespace scrivet
