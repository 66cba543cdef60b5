#pragma once
// What the controller's sources share and nobody else sees: task handles and the run's records.

#include "ScrivetMac/Controller/DictationController.hpp"
#include "ScrivetMac/Controller/TakeStopSteps.hpp"

#include "ScrivetCore/Support/PostAndReply.hpp"

#include <atomic>
#include <stop_token>

namespace scrivet {

// A task of the controller: cancelled through its handle without waiting (the body may be waiting
// for the main thread), joined by the controller's task scope at shutdown.
class DictationController::RunHandle {
public:
    void cancel() { source_.request_stop(); }
    CancelToken token() const { return source_.get_token(); }
    // The token of the controller's task scope, which stops only at shutdown: main-thread steps of the
    // task give up on it, not on a cancelled run, whose last steps still settle its bookkeeping.
    const CancelToken& scopeToken() const { return scope_; }
    void bindScope(CancelToken scope) { scope_ = std::move(scope); }
    // Whether the task's body has returned.
    bool ended() const { return ended_.load(); }
    void markEnded() { ended_.store(true); }

private:
    std::stop_source source_;
    CancelToken scope_;
    std::atomic<bool> ended_{false};
};

// Posts `work(controller)` to the main queue; dropped once the controller has shut down or gone.
template <class F>
void postToController(MainQueue& queue, WeakRef<DictationController> weak, F work) {
    queue.post([weak = std::move(weak), work = std::move(work)]() mutable {
        if (auto* self = weak.get()) work(*self);
    });
}

// What a pipeline run resolved at dispatch.
struct DictationController::RunContext {
    std::shared_ptr<RunHandle> handle;
    std::int64_t generation = 0;
    std::string wav;
    std::shared_ptr<ChunkedTranscriptionSession> chunkedSession;
    TakeDestination destination;
    std::optional<TakeExecution> durableExecution; // set only for a durable take
    std::function<void(const std::string& wav)> onPipelineDispatched;
    std::optional<std::string> failedDurableTakeID;
    std::shared_ptr<RealtimeTake> sonioxAttempt;
    TakePipeline::RunInput input;
    std::shared_ptr<TakeLatencyMarks> takeMarks;
    std::optional<std::string> durableTakeID;
    std::optional<MacDestinationLease> destinationLease;
    TakeStopSteps steps; // written by the worker and the main thread, read once at the insertion

    bool isDurable() const { return durableExecution.has_value(); }
};

// The run's own flags; touched by the worker and, during its hops, by the main thread.
struct DictationController::RunState {
    bool pipelineDispatched = false;
    bool durableOutcomeRecorded = false;
    bool fallbackResultPreserved = false;
    bool finalTranscriptSeen = false;
    bool offlineFallbackBeforeFinal = false;
    std::string cleanedSoFar;
    std::uint64_t lastCleaningPublish = 0;
};

} // namespace scrivet
