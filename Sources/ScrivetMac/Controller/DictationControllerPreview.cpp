// The take's live preview: its creation at start, the clean-up it may run, the text sinks of the
// recognizer and the realtime stream, and its end.

#include "ScrivetMac/Controller/DictationControllerDetail.hpp"

#include "ScrivetMac/Audio/PartialsRecognizer.hpp"

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Store/AppStore.hpp"

namespace scrivet {

// Gives a take its live preview, feeds text into it and takes it down again. Starting a take
// builds a new preview and puts its token into the start inputs. Text sinks made with that token
// post each text to the main queue, where it reaches the preview only while a recording runs and
// the current preview still has the same token. The preview may also launch clean-ups, which run
// as spawned work on a pipeline, dictionary and settings frozen at the start and answer through
// the main queue.
void DictationController::startLivePreview(StartInputs& inputs, const Settings& settings) {
    // Cleared before the early return, so a take without a preview has no token and liveTextSink
    // gives it a null function.
    inputs.previewToken.reset();
    if (!settings.livePreview || onboardingSink_ || benchmarkTake_) return;
    WeakRef<DictationController> weak = weak_.weak();
    LivePreviewController::Options options;
    options.cleanup = makeLivePreviewCleanup(inputs.purpose, inputs.snapshot, inputs.language.languages,
                                             inputs.language.romanize, inputs.takeID);
    options.schedule = LivePreviewController::mainQueueScheduler(clock_, *deps_.mainQueue);
    options.onDisplay = [weak](const std::optional<LivePreviewDisplay>& display) {
        if (auto* self = weak.get()) self->livePreviewModel.set(display);
    };
    // Reads the setting as it is now, not the copy passed to this call, so switching the preview
    // off takes effect during the take. A controller or store that is gone counts as off.
    options.isEnabled = [weak] {
        auto* self = weak.get();
        return self && self->deps_.store && self->deps_.store->settings.value().livePreview;
    };
    // Uptime in seconds: 2,500,000,000 ns becomes 2.5. The clock is captured by reference and must
    // outlive the preview.
    options.now = [&clock = clock_] { return static_cast<double>(clock.uptimeNanos()) / 1e9; };
    livePreview_ = LivePreviewController::make(std::move(options));
    inputs.previewToken = livePreview_->token();
}

// Returns null when the preview must do without clean-up; otherwise a launcher that starts one run
// per call and returns the action that cancels it. The store must exist, since it is read before
// any check.
LivePreviewController::Cleanup DictationController::makeLivePreviewCleanup(
    DurableTakePurpose purpose, std::shared_ptr<const DictionarySnapshot> snapshot,
    const std::vector<std::string>& languages, bool romanize, const std::string& takeID) {
    const Settings settings = deps_.store->settings.value();
    // Exactly one language is required because the run is given languages.front() alone; an empty
    // list or two languages give no clean-up.
    if (!settings.enhanceEnabled || purpose == DurableTakePurpose::command || commandTake_ || commandInputSink_ ||
        languages.size() != 1 || !snapshot || !deps_.sessions || !deps_.makePipeline)
        return nullptr;
    const auto session = deps_.sessions->current();
    if (!session || session->userId.empty()) return nullptr;
    std::shared_ptr<OwnerBoundTokenProvider> tokens = deps_.sessions->ownerBoundTokenProvider(session->userId);
    if (!tokens) return nullptr;
    // A copy of the user ID, so the pipeline keeps getting the user of this take's start even if
    // the session changes later.
    const std::string userId = session->userId;
    std::shared_ptr<TakePipeline> pipeline =
        deps_.makePipeline(tokens, [userId]() -> std::optional<std::string> { return userId; });
    if (!pipeline) return nullptr;

    // Shared unchanged by each run of this preview, so a setting edited during the take does not
    // alter its clean-ups.
    struct Frozen {
        std::shared_ptr<OwnerBoundTokenProvider> tokens;
        std::shared_ptr<TakePipeline> pipeline;
        std::shared_ptr<const DictionarySnapshot> snapshot;
        FormattingMode mode;
        std::string language;
        std::optional<std::string> scriptMode;
        std::optional<std::string> takeId;
    };
    auto frozen = std::make_shared<const Frozen>(
        Frozen{std::move(tokens), std::move(pipeline), std::move(snapshot), settings.formattingMode, languages.front(),
               romanize ? std::optional<std::string>("romanize") : std::nullopt,
               takeID.empty() ? std::nullopt : std::optional<std::string>(takeID)});
    WeakRef<DictationController> weak = weak_.weak();
    auto mainQueue = deps_.mainQueue;

    return [weak, frozen, mainQueue](const std::string& raw,
                                     std::function<void(PreviewCleanupResult)> done) -> LivePreviewController::CancelAction {
        auto* self = weak.get();
        if (!self) return nullptr; // the preview went with its controller
        auto handle = std::make_shared<RunHandle>();
        // Answers on the main thread unless the launch was cancelled meanwhile.
        auto answer = [handle, done](PreviewCleanupResult result) {
            if (!handle->token().stop_requested()) done(std::move(result));
        };
        // The session has already changed, so the pipeline is not called. The answer is posted
        // instead of given inline, which keeps done out of the launching call.
        if (!frozen->tokens->isCurrent()) {
            mainQueue->post([answer] { answer(PreviewCleanupResult::unavailable()); });
            return [handle] { handle->cancel(); };
        }
        // Unlike the frozen values, the context is read at each launch: the running take's own if
        // it has one, otherwise the last captured. It is copied here so that the spawned work need
        // not touch the controller.
        std::optional<DestinationContext> context =
            self->takeExecution_ && self->takeExecution_->context ? self->takeExecution_->context : self->capturedContext_;
        self->spawn(handle, [weak, frozen, mainQueue, raw, context = std::move(context), answer](CancelToken token) {
            PreviewCleanupResult result = frozen->pipeline->previewCleanup(
                raw, *frozen->snapshot, frozen->mode, context, frozen->language, frozen->scriptMode, frozen->takeId,
                LivePreviewController::cleanupDeadlineSeconds, token);
            // Saves the post for a cancelled run. The answer checks the token again, because a
            // cancel can still arrive between this post and its delivery.
            if (token.stop_requested()) return;
            postToController(*mainQueue, weak, [frozen, answer, result = std::move(result)](DictationController&) {
                // A session that changed while the clean-up ran does not show its text.
                answer(frozen->tokens->isCurrent() ? result : PreviewCleanupResult::unavailable());
            });
        });
        return [handle] { handle->cancel(); };
    };
}

// The returned function holds the controller weakly and carries the token by value, so it may
// outlive both the preview and the controller; its text is then dropped.
std::function<void(const std::string& text)> DictationController::liveTextSink(std::optional<Uuid> token,
                                                                               LivePreviewController::Source source) {
    mainChecker_.assertOnSequence("DictationController::liveTextSink");
    if (!token) return nullptr;
    WeakRef<DictationController> weak = weak_.weak();
    auto mainQueue = deps_.mainQueue;
    // Any thread: the text only hops to the main thread, where the take and its preview are checked.
    return [weak, mainQueue, token = *token, source](const std::string& text) {
        postToController(*mainQueue, weak, [token, source, text](DictationController& self) {
            // Text still queued when the recording stops is dropped here.
            if (!self.isRecording.value()) return;
            // Rejects late text of an earlier take once a new preview, with another token, has
            // replaced the one it was meant for.
            if (!self.livePreview_ || self.livePreview_->token() != token) return;
            // The update may end the preview (disabled); keep it alive through the call.
            auto preview = self.livePreview_;
            preview->update(text, source);
        });
    };
}

void DictationController::endLivePreview(LivePreviewController::EndReason reason) {
    mainChecker_.assertOnSequence("DictationController::endLivePreview");
    // Detached first, so the recognizer has no sink left by the time the preview ends.
    if (deps_.partials) deps_.partials->onLiveText = nullptr;
    // The member is emptied before end runs, so a nested call finds no preview and does not end it
    // twice.
    if (auto preview = std::exchange(livePreview_, nullptr)) preview->end(reason);
    if (livePreviewModel.display.value()) livePreviewModel.set(std::nullopt);
}

} // namespace scrivet
