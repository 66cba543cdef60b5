// The transcription warm-up at take start (at most once per 30 s) and the loop that keeps the edge
// clean-up endpoint warm every 10 s while the take records.

#include "ScrivetMac/Controller/DictationControllerDetail.hpp"

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Backend/EnhanceWarmGate.hpp"
#include "ScrivetCore/Store/AppStore.hpp"

#include <chrono>

namespace scrivet {

namespace {

// Readies the backend for a take with a single warm-up and with a background loop that repeats a
// clean-up request. Both give up quietly when there is no signed-in pipeline. The loop runs on a
// worker and reads the controller's state through onMain, while edgeKeepWarmTask_ is the handle by
// which stop, cancel, quit and sign-out end it.
constexpr auto warmUpSpacing = std::chrono::seconds(30);

} // namespace

void DictationController::warmTranscriptionIfNeeded(DurableTakePurpose /*purpose*/) {
    const auto backend = pipelineIfSignedIn("warm-up");
    if (!backend) return;
    const Date now = clock_.now();
    // Exactly 30 s is still too soon. The time is stamped before the requests go out, so a second
    // call right after returns here.
    if (now - lastSTTActivity_ <= warmUpSpacing) return;
    lastSTTActivity_ = now;
    backend->prewarmConnection();
    backend->prewarmAuth();
    if (deps_.store->settings.value().transcriptionEngine == TranscriptionEngine::parakeet)
        tasks_.spawn([backend](CancelToken token) { backend->warmUp(TranscriptionEngine::parakeet, token); });
}

void DictationController::startEdgeKeepWarm(DurableTakePurpose purpose) {
    // Cancelled ahead of the checks below, so an early return leaves no older loop running.
    if (edgeKeepWarmTask_) std::exchange(edgeKeepWarmTask_, nullptr)->cancel();
    if (!deps_.sessions) return;
    const auto session = deps_.sessions->current();
    if (!session || session->userId.empty()) return;
    const std::string userId = session->userId;
    auto tokens = deps_.sessions->ownerBoundTokenProvider(userId);
    if (!tokens) return;
    const auto backend = pipelineIfSignedIn("keep-warm");
    if (!backend) return;
    // Lets the loop notice another take: started at 5 and finding 6, it passes false to the gate.
    const std::uint64_t rememberedGeneration = captureTakeGeneration_;
    auto handle = std::make_shared<RunHandle>();
    edgeKeepWarmTask_ = handle;
    spawn(handle, [this, handle, userId, purpose, rememberedGeneration, tokens, backend](CancelToken token) {
        while (!token.stop_requested()) {
            bool keep = false;
            // The lambda writes keep by reference, so it is read only after onMain returns. Every
            // round asks afresh, which picks up changed settings or an ended recording.
            const bool alive = onMain(*handle, [&](DictationController& self) {
                std::optional<SonioxRoutingHint> hint;
                if (self.deps_.sonioxRouting) hint = self.deps_.sonioxRouting->hint(userId);
                keep = EnhanceWarmGate::shouldKeepWarm(
                    hint, userId, purpose, self.deps_.store->settings.value().enhanceEnabled, self.isRecording.value(),
                    rememberedGeneration == self.captureTakeGeneration_, tokens->isCurrent(), self.clock_.now());
            });
            // The token is checked again because a cancel may arrive during the wait for the main
            // queue.
            if (!alive || !keep || token.stop_requested()) return;
            backend->warmEdgeCleanupOnce(tokens, token);
            try {
                clock_.sleep(std::chrono::seconds(EnhanceWarmGate::keepWarmIntervalSeconds), token);
            } catch (const CancellationError&) {
                // the next check ends the loop
            }
        }
    });
}

// The handle stays in the member after the loop ends by itself, hence the second test.
bool DictationController::hasEdgeKeepWarm() const { return edgeKeepWarmTask_ && !edgeKeepWarmTask_->ended(); }

void DictationController::spawn(const std::shared_ptr<RunHandle>& handle, std::function<void(CancelToken)> body) {
    // The body sees only the handle's token; the stop callback passes a scope shutdown on to it,
    // so either source ends the body.
    tasks_.spawn([handle, body = std::move(body)](CancelToken scopeToken) {
        // Shutting the scope down cancels the task too.
        std::stop_callback forward(scopeToken, [handle] { handle->cancel(); });
        handle->bindScope(scopeToken);
        body(handle->token());
        handle->markEnded();
    });
}

} // namespace scrivet
