#pragma once
// One take on the realtime route, from the controller's decision to stream until the take's outcome
// is known: the "attempted" marker, admission with the backend, the claim of the batch route when
// streaming cannot start, the stream transport over a websocket channel and the answers to its
// callbacks, the session deadline, the user's cancel with the release of the provider session, the
// checkpoint files of the take and its trace line. Every decisive outcome is handed to the take's
// delivery as a ControlSignal, which pipelineEvents reads.
//
// Durable before accepted: a streamed text counts only once its sidecar and the checkpoint naming it
// are on stable storage in the take's folder.
//
// Thread safety: consumeAudio, consumeSeamSplice and resolveBridge run on the capture thread, take
// only the feed lock (and the hand-off lock for a latch) and never wait. begin, recordingStopped and
// cancelTake take short locks and write at most the small marker file; the rest runs as tasks of the
// coordinator's TaskScope that hold it weakly across their waits, so that the controller may drop it
// at any time; its destructor cancels them and waits for them. The provider session's release and
// the proof of the stream's close outlive the take: they are tasks of the release scope. The
// transport's callbacks run on its queue; the destructor ends them before the coordinator goes. Lock
// order: checkpointIO before any state lock; state locks are never nested and never held across a
// wait.

#include "ScrivetCore/Model/SonioxProviderErrorType.hpp"
#include "ScrivetCore/Model/TakeLatencyMarks.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxCaptureFeed.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxContextSelector.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxPCMRing.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxPlanOnlyRecorder.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxReleaseBarrier.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxTakeTrace.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxTranscriptAssembler.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxTransportMachine.hpp"
#include "ScrivetCore/Pipeline/Soniox/SpeculationProbe.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/TaskGroup.hpp"
#include "ScrivetMac/Controller/TakeServices.hpp"
#include "ScrivetMac/Realtime/MacSonioxCheckpointStore.hpp"
#include "ScrivetMac/Realtime/MacSonioxStreamTransport.hpp"
#include "ScrivetMac/Realtime/SonioxControlBackend.hpp"
#include "ScrivetMac/Realtime/SonioxControlSignalQueue.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace scrivet::net {

// What the delivery of a take waits for.
struct ControlSignal {
    struct GroqRouted { std::string reason; bool operator==(const GroqRouted&) const = default; };
    struct FellBackToGroq { SonioxFailure reason{}; bool operator==(const FellBackToGroq&) const = default; };
    struct DeferredToRecovery { SonioxFailure reason{}; bool operator==(const DeferredToRecovery&) const = default; };
    struct AdmittedCompleted { bool operator==(const AdmittedCompleted&) const = default; };
    struct ReadyForCompletion { bool operator==(const ReadyForCompletion&) const = default; };
    struct Delivered { bool operator==(const Delivered&) const = default; };
    struct Cancelled { bool operator==(const Cancelled&) const = default; };
    std::variant<GroqRouted, FellBackToGroq, DeferredToRecovery, AdmittedCompleted, ReadyForCompletion, Delivered,
                 Cancelled>
        value;
    bool operator==(const ControlSignal&) const = default;
};

// The QA observer's view of a take; description() is its log line.
struct QAEvent {
    struct AdmissionSoniox { std::int64_t configVersion = 0; std::string contextMode; bool operator==(const AdmissionSoniox&) const = default; };
    struct AdmissionGroq { std::string reason; bool operator==(const AdmissionGroq&) const = default; };
    struct ChannelOpening {
        std::int64_t contextTerms = 0;
        std::int64_t languageHints = 0;
        bool languageID = false;
        bool operator==(const ChannelOpening&) const = default;
    };
    struct FinishedAccepted { std::optional<std::string> detectedLanguage; bool operator==(const FinishedAccepted&) const = default; };
    struct FinishedRejected { std::string reason; bool operator==(const FinishedRejected&) const = default; };
    struct FallbackClaim {
        std::string reason;
        std::optional<std::string> state;
        bool operator==(const FallbackClaim&) const = default;
    };
    struct Resolved {
        std::string route;
        std::optional<std::string> reason;
        bool operator==(const Resolved&) const = default;
    };
    struct AttemptBegan { bool operator==(const AttemptBegan&) const = default; };
    struct AdmissionCompleted { bool operator==(const AdmissionCompleted&) const = default; };
    struct Cancelled { bool operator==(const Cancelled&) const = default; };
    std::variant<AdmissionSoniox, AdmissionGroq, ChannelOpening, FinishedAccepted, FinishedRejected, FallbackClaim,
                 Resolved, AttemptBegan, AdmissionCompleted, Cancelled>
        value;
    std::string description() const;
    bool operator==(const QAEvent&) const = default;
};

// The parked take's error stands beside the discarded one's, where the take controller reads it.
using scrivet::SonioxTakeParked;

class MacSonioxTakeCoordinator : public RealtimeTake,
                                 public std::enable_shared_from_this<MacSonioxTakeCoordinator> {
public:
    using ChannelFactory = std::function<std::shared_ptr<MacSonioxStreamTransport::Channel>()>;

    struct Arguments {
        std::string takeID;
        std::string localDay;
        std::shared_ptr<SonioxControlBackend> provider;
        std::vector<std::string> languages; // empty becomes {"en"}
        bool bridged = false;
        std::int64_t appBuild = 0;
        std::string platform = "linux";
        // Empty: the take's folder in MacSonioxCheckpointStore::baseDirectory().
        std::optional<std::filesystem::path> checkpointDirectory;
        SonioxContextSelection firstStream;
        bool legacyBackfillEnabled = false; // kept; nothing reads it
        double ringMaxLagSeconds = 8;
        double resolutionWallSeconds = 45; // kept; nothing reads it
        std::function<void(const QAEvent&)> qaEventSink;
        std::function<void(SonioxProviderErrorType)> onProviderTerminal;
        std::shared_ptr<TakeLatencyMarks> latencyMarks;
        std::string releaseOwner;
        // Empty: SonioxReleaseBarrier::shared(). The coordinator keeps it alive.
        std::shared_ptr<SonioxReleaseBarrier> releaseBarrier;
        std::function<void(const std::string&)> onLiveText;
        // Empty: a URLSessionSonioxChannel on its endpoint (or the one "SONIOX_WS_URL" names).
        ChannelFactory channelFactory;
        // Every wait, timer, date and uptime reading; required, and outlives the coordinator.
        Clock* clock = nullptr;
        // Called before each step of every synced write into the take's folder (crash tests).
        std::function<void(MacSonioxCheckpointStore::WriteStep)> onWriteStep;
        // Where the release of a cancelled take's provider session runs, which outlives the take (the
        // application's, owned with the coordinator factory); empty: the coordinator's own, which its
        // destructor waits for.
        std::shared_ptr<TaskScope> releaseTasks;
    };

    enum class TransportActivationPhase { absent, starting, ready, terminal };

    static constexpr std::int64_t admissionAttempts = 3;
    static constexpr std::int64_t claimLadderAttempts = 3;
    static constexpr double releaseTimeoutSeconds = 10;
    static constexpr double releaseRetryDelaySeconds = 2;

    explicit MacSonioxTakeCoordinator(Arguments arguments);
    ~MacSonioxTakeCoordinator() override;
    MacSonioxTakeCoordinator(const MacSonioxTakeCoordinator&) = delete;
    MacSonioxTakeCoordinator& operator=(const MacSonioxTakeCoordinator&) = delete;

    void begin() override;
    void cancelTake(bool startServerRelease) override;
    void consumeAudio(std::span<const float> samples, std::uint64_t captureStartNanos) override;
    void consumeSeamSplice(std::uint64_t toFrame, std::int64_t cutoverNanos,
                           std::span<const float> composedSamples) override;
    void resolveBridge() override;
    void recordingStopped(const std::string& wav) override;
    // The take's result: its first control signal decides between the realtime text (confirmed with
    // the backend, then cleaned up), the batch route over the recorded chunk plan, no speech, or an
    // error end (SonioxTakeParked, SonioxTakeDiscarded, ScrivetError cancelled, or what a pipeline
    // stream or the completion call threw). The delivery holds the coordinator weakly until it starts.
    AsyncStream<PipelineEvent> pipelineEvents(std::shared_ptr<TakePipeline> pipeline,
                                              TakePipeline::RunInput input) override;

    const std::string& takeID() const { return takeID_; }
    const std::filesystem::path& directory() const { return checkpoints_.directory(); }
    SonioxControlSignalQueue<ControlSignal>& signals() { return *signals_; }
    // Every sample handed to the stream so far, in order.
    std::vector<float> canonicalAudio() const;
    // Waits until no background task of this coordinator, nor a release of the release scope, runs
    // (tests; a bounded shutdown).
    bool waitForBackgroundWork(std::chrono::milliseconds timeout) const;

    // The blocks of a bridge splice: `composed` cut into 3200-sample blocks, the first stamped at
    // the cutover less the kept span of `toFrame` samples (never below 0).
    static std::vector<SonioxCanonicalBlock> spliceBlocks(std::uint64_t toFrame, std::int64_t cutoverNanos,
                                                          std::span<const float> composed);

protected:
    struct FeedState {
        SonioxCaptureFeed feed;
        SonioxPlanOnlyRecorder plan;
        SonioxTranscriptAssembler assembler;
        SpeculationProbe speculation;
        std::vector<std::int16_t> scratch;
        std::vector<float> canonical;
    };
    struct ControlState {
        std::optional<std::string> wav;
        double wavDurationSeconds = 0;
        bool stopped = false;
        std::optional<Date> stoppedAt;
        bool cancelled = false;
        bool begun = false;
        std::optional<std::int64_t> admissionMs;
        std::optional<SonioxFinalEvidence> evidence;
        bool noSpeechLatch = false;
        std::optional<ASRRouteSnapshot> snapshot;
        bool traced = false;
        std::optional<SonioxFinalEvidence> floorEvidence;
        std::optional<Date> resolutionDeadline;
        std::string winnerClassification = "context_free";
        SonioxContextSelection effectiveFirstStream;
        bool releaseStarted = false; // the provider session's release has been asked for
    };
    struct TransportHandoffState {
        std::shared_ptr<MacSonioxStreamTransport> transport;
        TransportActivationPhase phase = TransportActivationPhase::absent;
        bool captureFeedOverflowed = false;
        bool durabilityRevoked = false;
        bool failureDelivered = false;
        bool recordingStopped = false;
    };
    struct PersistedCheckpointShape {
        std::optional<SonioxTerminalDisposition> terminal;
        std::optional<SonioxFailure> fallbackReason;
        bool includedSidecarRef = false;
    };
    struct Delivery; // one run of pipelineEvents

    void signal(ControlSignal::GroqRouted s) { signal(ControlSignal{std::move(s)}); }
    void signal(ControlSignal value);
    void qa(QAEvent event) const;
    void mark(LatencyInstrumentation::Stage stage) const;

    // Runs `work(self, token)` as a task of the coordinator while it exists; the token stops when the
    // coordinator goes away.
    void spawn(std::function<void(MacSonioxTakeCoordinator&, const CancelToken&)> work);
    // Sleeps on the clock; false when cut short (the coordinator went away).
    bool pause(Duration duration, const CancelToken& token) const;

    void startAdmission();
    void claimLadder(SonioxFailure reason, const CancelToken& token);
    void openStream(const ASRRouteSnapshot& snapshot, const std::string& tempKey, const CancelToken& token);
    void armSessionDeadline(double maxSessionDuration);
    void latchTransportFailure(SonioxFailure failure);
    void startSessionRelease();
    std::optional<SonioxFailure> latchedFailure() const;
    std::shared_ptr<MacSonioxStreamTransport> currentTransport() const;
    bool isCancelled() const;
    void deleteDirectory();

    // The caller holds checkpointIO.
    bool persistCheckpointLocked(SonioxTerminalDisposition terminal, std::optional<SonioxFailure> fallbackReason,
                                 bool includeSidecarRef);
    bool persistCheckpoint(SonioxTerminalDisposition terminal, std::optional<SonioxFailure> fallbackReason,
                           bool includeSidecarRef);
    bool guardedPersistContextualSidecar(const std::string& text, std::string_view name);
    void trace(SonioxTakeTrace::Route route, std::optional<SonioxFailure> reason, bool audioGate);

    // The audio path (capture thread); the caller holds feedLock_.
    void commitLocked(const SonioxFeedOutput& output);
    void commitLocked(const std::vector<SonioxCanonicalBlock>& blocks);
    void commitBlockLocked(std::span<const float> samples, std::uint64_t captureStartNanos);

    // The transport's callbacks.
    MacSonioxStreamTransport::Callbacks makeCallbacks();
    void frameReceived(const SonioxResultFrame& frame);
    std::optional<SonioxTransportInput> streamFinishedVerdict(const SonioxResultFrame& frame);
    void performClaim(SonioxFailure reason);
    void deliverResult();
    void providerError(SonioxProviderErrorType type);

    // Winner verification: throws CancellationError or SonioxTakeParked.
    bool verifyWinnerBeforeMachineDeliver();
    std::pair<std::string, std::optional<std::string>> resolveCompletionEcho(const SonioxFinalEvidence& evidence,
                                                                             std::int64_t durationMs);
    SonioxFinalEvidence verifiedDeliveryEvidence(const SonioxFinalEvidence& current,
                                                 const std::optional<std::string>& serverFingerprint,
                                                 std::int64_t durationMs);
    [[noreturn]] void parkUnknownWinner();

    const std::string takeID_;
    const std::string localDay_;
    const std::string platform_;
    const std::shared_ptr<SonioxControlBackend> provider_;
    const std::vector<std::string> languages_;
    const std::int64_t appBuild_;
    Clock& clock_;
    const std::shared_ptr<SonioxPCMRing> ring_;

    mutable std::mutex feedLock_;
    FeedState feed_;
    mutable std::mutex controlLock_;
    ControlState control_;
    MacSonioxCheckpointStore checkpoints_;
    mutable std::mutex handoffLock_;
    TransportHandoffState handoff_;
    std::shared_ptr<SonioxControlSignalQueue<ControlSignal>> signals_;
    std::mutex checkpointIO_;
    const ChannelFactory channelFactory_;
    const double resolutionWallSeconds_;
    const SonioxContextSelection firstStream_;
    const bool legacyBackfillEnabled_;
    const std::function<void(const QAEvent&)> qaEventSink_;
    mutable std::mutex providerTerminalLock_;
    std::optional<SonioxProviderErrorType> providerTerminal_;
    mutable std::mutex persistedShapeLock_;
    PersistedCheckpointShape persistedShape_;
    const std::function<void(SonioxProviderErrorType)> onProviderTerminal_;
    const std::shared_ptr<TakeLatencyMarks> latencyMarks_;
    const bool collectSpeculation_;
    const std::string releaseOwner_;
    const std::shared_ptr<SonioxReleaseBarrier> releaseBarrier_;
    const std::function<void(const std::string&)> onLiveText_;

    // Stopped at the stop, the cancel and the destructor: the session deadline has nothing left to
    // do then, and its waiting thread goes back to the pool.
    CancelSource deadlineStop_;
    Log log_{"com.scrivet.mac", "soniox"};
    const std::shared_ptr<TaskScope> releaseTasks_;
    // Its token stops when the coordinator goes: every background wait ends then.
    TaskScope tasks_{"soniox take"};
};

} // namespace scrivet::net
