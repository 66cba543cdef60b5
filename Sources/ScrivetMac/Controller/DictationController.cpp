// Construction, the capture handlers, published writes, feedback and the delayed return to idle.

#include "ScrivetMac/Controller/DictationControllerDetail.hpp"
#include "ScrivetMac/Controller/TriggerTrace.hpp"

#include "ScrivetMac/Audio/AudioCapture.hpp"
#include "ScrivetMac/Audio/PartialsRecognizer.hpp"

#include "ScrivetCore/Audio/EnergySpeechDetector.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/RequiredDependency.hpp"
#include "ScrivetCore/Support/WhiteSpaceWords.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <cmath>
#include <utility>

namespace scrivet {

// Handlers are installed only after the constructor has returned, so no callback from the capture,
// the durable coordinator or the store can meet a half-built controller. The constructor is
// private, which rules out make_shared.
std::shared_ptr<DictationController> DictationController::make(Dependencies dependencies) {
    std::shared_ptr<DictationController> controller(new DictationController(std::move(dependencies)));
    controller->installCaptureHandlers();
    controller->installDurabilityHandlers();
    controller->installStoreHooks();
    return controller;
}

// The controller's values as engage education reads and writes them.
class DictationController::EducationHost final : public EngageEducationController::Host {
public:
    explicit EducationHost(DictationController& controller) : controller_(controller) {}
    std::int64_t generation() const override { return controller_.generation_; }
    bool isRecording() const override { return controller_.isRecording.value(); }
    bool isIdle() const override { return controller_.state.value().is<State::Idle>(); }
    // The slow-engage notice is told apart from all others so that engage education can recognise
    // its own notice and need not treat one shown by somebody else as its own.
    EngageEducationController::NoticeSlot notice() const override {
        const auto& notice = controller_.listenNotice.value();
        if (!notice) return EngageEducationController::NoticeSlot::empty;
        return notice->is<ListenNotice::SlowEngage>() ? EngageEducationController::NoticeSlot::slowEngage
                                                      : EngageEducationController::NoticeSlot::other;
    }
    void showSlowEngageNotice() override { controller_.listenNotice.set(ListenNotice::slowEngage()); }
    void clearNotice() override { controller_.listenNotice.set(std::nullopt); }

private:
    // A plain reference is enough, because the controller owns this host and the host cannot
    // outlive it.
    DictationController& controller_;
};

// The controller as the durable retries see it.
class DictationController::RetryHost final : public DurableRetries::Host {
public:
    explicit RetryHost(DictationController& controller) : controller_(controller) {}
    bool finishRecovered(const MacDurableWork& work, const MacDurableResult& result) override {
        return controller_.finishRecovered(work, result);
    }
    // Read from the controller at each call, so a transform installed later through
    // setAutoTransforms is the one the next call gets.
    DurableRetries::AutoTransform durableAutoTransform() const override {
        return controller_.autoTransforms_.applyDurable;
    }

private:
    DictationController& controller_;
};

// The initializers read deps_, not the parameter, which has been moved from by then. This relies
// on deps_ being declared before clock_ and mainChecker_. The weak factory is declared last and
// dereferences the main queue, after requiredMainQueue has looked at it.
DictationController::DictationController(Dependencies dependencies)
    : deps_(std::move(dependencies)), clock_(requiredClock(deps_.clock, "DictationController")),
      mainChecker_(requiredMainQueue(deps_.mainQueue, "DictationController")) {
    sounds_.player = deps_.soundPlayer;
    // Without a store the sounds keep their default, which is on.
    if (deps_.store) sounds_.enabled = deps_.store->settings.value().playSounds;
    // Must come before the engage education controller is made below, which is handed this
    // pointer.
    if (!deps_.engageEducationStore) deps_.engageEducationStore = std::make_shared<EngageEducationMemoryStore>();
    // Both hosts must exist before the objects that receive references to them, the engage
    // education controller and the durable retries.
    educationHost_ = std::make_unique<EducationHost>(*this);
    retryHost_ = std::make_unique<RetryHost>(*this);
    durableRetries_ = std::make_unique<DurableRetries>(
        *retryHost_, DurableRetries::Dependencies{deps_.mainQueue, deps_.durability, deps_.sessions, deps_.store,
                                                  deps_.durableRetry});
    engageEducation_ =
        EngageEducationController::make(*educationHost_, deps_.engageEducationStore, clock_, *deps_.mainQueue);
    learning_ = std::make_unique<TakeLearning>(TakeLearning::Dependencies{
        deps_.mainQueue, &clock_, deps_.store, deps_.sessions, deps_.notifications, deps_.fieldAccess});
}

// Runs shutdown even when it was already called explicitly, so every step in there must bear a
// second run. As shutdown asserts the main thread, the last reference to the controller must be
// released there too.
DictationController::~DictationController() { shutdown(); }

void DictationController::shutdown() {
    mainChecker_.assertOnSequence("DictationController::shutdown");
    // First, so that main-thread steps still to come find no controller.
    weak_.end();
    engageEducation_->shutdown();
    endLivePreview(LivePreviewController::EndReason::stop);
    idleResetTask_.reset();
    undoRetry_.reset();
    fallbackNoticeTask_.reset();
    learning_->shutdown();
    // The run and the keep-warm loop are told to cancel before tasks_.shutdown() joins the tasks,
    // so that the join does not wait for them to finish their work.
    if (runTask_) runTask_->cancel();
    if (edgeKeepWarmTask_) edgeKeepWarmTask_->cancel();
    durableRetries_->shutdown();
    tasks_.shutdown();
    // The capture is shared and may live on. Dropping these handlers ends the work done for each
    // block of samples; the handlers left in place reach the controller only through the weak
    // reference, which was ended above.
    if (deps_.capture) {
        deps_.capture->onSamples = nullptr;
        deps_.capture->onCanonicalSamples = nullptr;
        deps_.capture->clearCaptureEventSink();
    }
}

// These handlers run on the capture's and the recognizer's threads, so they capture shared holders
// and a weak reference, never the controller itself. Anything that touches controller state is
// posted to the main queue and checks there whether it still applies.
void DictationController::installCaptureHandlers() {
    WeakRef<DictationController> weak = weak_.weak();
    auto chunked = chunkedSessionHolder_;
    auto watchdogs = listenWatchdogHolder_;
    auto partials = deps_.partials;
    auto mainQueue = deps_.mainQueue;

    if (auto& capture = deps_.capture) {
        // Sample queue: the chunked session and the live recognizer get every canonical block.
        capture->onCanonicalSamples = [chunked, partials](std::span<const float> samples) {
            // The local shared pointer keeps the session alive through the append, even if the
            // main thread empties the holder meanwhile. No session is normal for a take that is
            // not chunked.
            if (auto session = chunked->session()) session->append(samples);
            if (partials) partials->append(samples);
        };
        // Sample queue: the level and the listen watchdog; what they mean is decided on the main thread,
        // for the watchdog the holder still holds for the current generation (the sign-out fence may
        // have moved it on to a new one while these events were on their way).
        capture->onSamples = [weak, watchdogs, mainQueue](std::span<const float> buffer) {
            // Reduced to two numbers here because a span owns no samples and must not be carried
            // into the posted work.
            const float rms = EnergySpeechDetector::rms(buffer);
            const auto count = static_cast<std::int64_t>(buffer.size());
            std::shared_ptr<ListenWatchdog> watchdog = watchdogs->read().first;
            std::vector<ListenWatchdogEvent> events;
            if (watchdog) events = watchdog->onBuffer(rms, count);
            postToController(*mainQueue, weak,
                        [rms, count, events = std::move(events), watchdog = std::move(watchdog)](DictationController& self) {
                            // Blocks posted just before a stop can arrive after it; they must not
                            // move the level or the state of a take that has ended.
                            if (!self.isRecording.value()) return;
                            self.inputLevel.set(self.levelNormalizer_.normalize(rms, count));
                            self.captureFramesFlowed(count);
                            if (events.empty()) return;
                            // Both must match: the pointer shows that the events come from the
                            // watchdog still held, the generation that the holder belongs to the
                            // current take. For example, events from the watchdog of generation 7
                            // are dropped once the holder has a new watchdog for 8, though the
                            // level above was still updated.
                            const auto [held, heldGeneration] = self.listenWatchdogHolder_->read();
                            if (held == watchdog && heldGeneration == self.generation_) self.handleWatchdogEvents(events);
                        });
        };
        capture->onArmed = [weak, mainQueue] {
            postToController(*mainQueue, weak, [](DictationController& self) {
                if (!self.isRecording.value()) return;
                if (self.activeLatencyClock_) {
                    self.activeLatencyClock_->markOnce(LatencyInstrumentation::Stage::microphoneArmed);
                    self.activeLatencyClock_->markOnce(LatencyInstrumentation::Stage::firstCapturedFrame);
                }
                // The take may be listening already, moved on by captureFramesFlowed after a
                // silent start; then the state stays as it is and only the sound is played.
                if (self.state.value().is<State::Preparing>()) self.setState(State::listening(""));
                self.sounds_.play("Tink");
            });
        };
        capture->onRuntimeError = [weak, mainQueue](const std::string& detail) {
            postToController(*mainQueue, weak, [detail](DictationController& self) {
                if (!self.isRecording.value()) return;
                // The take ends before the error is shown: fail arms an idle reset bound to the
                // generation of that moment, and the reset does nothing while a recording is on.
                self.cancelDictation("runtime-abort", CaptureTakeOutcome::error);
                self.fail("Microphone error — " + detail);
            });
        };
        capture->onDeviceFallback = [weak, mainQueue] {
            postToController(*mainQueue, weak, [](DictationController& self) { self.showBluetoothFallbackNotice(); });
        };
        capture->onNoFramesFallback = [weak, mainQueue](std::uint64_t captureGen) {
            postToController(*mainQueue, weak,
                        [captureGen](DictationController& self) { self.showMicFallbackNotice(captureGen); });
        };
        capture->onNoFramesAbort = [weak, mainQueue](std::uint64_t captureGen) {
            postToController(*mainQueue, weak, [captureGen](DictationController& self) {
                // A report about an earlier capture can arrive when the next take is already
                // recording. With captureGen 4 and a current capture generation of 5 it is
                // ignored, and the new take goes on.
                if (!self.isRecording.value() || captureGen != self.captureTakeGeneration_) return;
                TriggerTrace::log("capture no-frames abort");
                self.cancelDictation("runtime-abort", CaptureTakeOutcome::error);
                self.fail("Microphone not responding — check your input device in Settings");
            });
        };
    }

    if (partials) {
        // The recognizer's thread: the next chunk's prompt at once, the rest on the main thread.
        partials->onPartial = [weak, chunked, mainQueue](const std::string& text) {
            if (auto session = chunked->session()) session->updateLivePartial(text);
            postToController(*mainQueue, weak, [text](DictationController& self) {
                // A partial that arrives after recording has ended changes neither lastPartial_
                // nor the journal.
                if (!self.isRecording.value()) return;
                self.lastPartial_ = text;
                // Only a durable take has a writer; for any other the partial is kept in memory
                // alone.
                if (self.takeExecution_ && self.takeExecution_->durableCapture &&
                    self.takeExecution_->durableCapture->writer)
                    self.takeExecution_->durableCapture->writer->offerASRPartial(text);
            });
        };
    }
}

// The value is written first, because the retire hook judges the notice by the state and recording
// flag it reads back through EducationHost. A write that goes around this method or setRecording
// has to call the hook itself.
void DictationController::setState(State next) {
    mainChecker_.assertOnSequence("DictationController::state");
    state.set(std::move(next));
    retireEngageEducationIfDisplaced();
}

void DictationController::setRecording(bool recording) {
    mainChecker_.assertOnSequence("DictationController::isRecording");
    isRecording.set(recording);
    retireEngageEducationIfDisplaced();
}

void DictationController::retireEngageEducationIfDisplaced() {
    mainChecker_.assertOnSequence("DictationController::retireEngageEducationIfDisplaced");
    engageEducation_->retireIfDisplaced();
}

void DictationController::evaluateEngageEducation() {
    mainChecker_.assertOnSequence("DictationController::evaluateEngageEducation");
    // Without a capture the outcome is none, and engage education is still asked to evaluate.
    engageEducation_->evaluate(deps_.capture ? deps_.capture->engageOutcome() : std::nullopt);
}

// An empty function removes the sink, and hasOnboardingSink then answers false.
void DictationController::setOnboardingSink(std::function<void(const std::string& text)> sink) {
    mainChecker_.assertOnSequence("DictationController::setOnboardingSink");
    onboardingSink_ = std::move(sink);
}

void DictationController::setCommandTake(bool command) {
    mainChecker_.assertOnSequence("DictationController::setCommandTake");
    commandTake_ = command;
}

void DictationController::setAutoTransforms(AutoTransforms transforms) {
    mainChecker_.assertOnSequence("DictationController::setAutoTransforms");
    autoTransforms_ = std::move(transforms);
}

void DictationController::setSonioxHintStaleHandler(std::function<void()> handler) {
    mainChecker_.assertOnSequence("DictationController::setSonioxHintStaleHandler");
    sonioxHintStale_ = std::move(handler);
}

void DictationController::setCommandInputSink(std::function<void(const std::string& text)> sink) {
    mainChecker_.assertOnSequence("DictationController::setCommandInputSink");
    commandInputSink_ = std::move(sink);
}

void DictationController::setVariantHarvest(std::function<void(const std::string& raw, const std::string& cleaned)> harvest) {
    mainChecker_.assertOnSequence("DictationController::setVariantHarvest");
    variantHarvest_ = std::move(harvest);
}

void DictationController::setBenchmarkTake(bool benchmark) {
    mainChecker_.assertOnSequence("DictationController::setBenchmarkTake");
    benchmarkTake_ = benchmark;
}

void DictationController::setSoundsEnabled(bool enabled) {
    mainChecker_.assertOnSequence("DictationController::setSoundsEnabled");
    sounds_.enabled = enabled;
}

std::vector<std::string> DictationController::teach(const std::string& inserted, const std::string& final) {
    mainChecker_.assertOnSequence("DictationController::teach");
    // Called for its effect alone: it gives the account its cached pipeline before the learning
    // runs. The result is dropped, and a pipeline that cannot be made does not stop the learning.
    pipelineIfSignedIn("teach"); // signed out: the learning's lease check answers
    return learning_->teach(inserted, final);
}

void DictationController::fail(const std::string& message) { showOutcome(State::error(message), "Funk", 3.0); }

// An empty sound name shows the outcome silently. The state must be one that the idle reset
// accepts, neither in progress nor idle, or it will not be cleared by the timer.
void DictationController::showOutcome(State shown, std::string_view sound, double seconds) {
    setState(std::move(shown));
    if (!sound.empty()) sounds_.play(sound);
    scheduleIdleReset(seconds);
}

// The capture arms on the first sample above zero; a muted input or digital silence delivers frames
// of zeros only, and the take would stay "Get ready" to its end. Frames that keep coming show that the
// microphone works: it is silent, and the take listens.
void DictationController::captureFramesFlowed(std::int64_t samples) {
    if (!state.value().is<State::Preparing>()) return;
    // Counted only while the take prepares. With blocks of 4,096 samples, three make 12,288 and
    // the take still waits; the fourth makes 16,384, which passes the limit of 16,000, and the
    // take listens.
    preparingSamples_ += samples;
    if (preparingSamples_ < listeningWithoutSignalSamples) return;
    captureLog_.notice("listening without signal samples=" + std::to_string(preparingSamples_));
    setState(State::listening(""));
}

void DictationController::scheduleIdleReset(double seconds) {
    mainChecker_.assertOnSequence("DictationController::scheduleIdleReset");
    // One timer at a time: an outcome shown 2 s after another with a 3 s timer gets its full time,
    // instead of being cleared by the first timer 1 s later.
    idleResetTask_.reset();
    // Remembered so that a timer armed for this take cannot clear what a later generation shows.
    const std::int64_t captured = generation_;
    WeakRef<DictationController> weak = weak_.weak();
    // Negative seconds count as zero; 0.25 becomes 250 ms.
    const auto delay = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
    idleResetTask_ = clock_.schedule(delay, std::nullopt, *deps_.mainQueue, [weak, captured] {
        auto* self = weak.get();
        if (!self || captured != self->generation_ || self->isRecording.value()) return;
        const State& current = self->state.value();
        // Only a finished outcome, such as an error, goes back to idle. A state in progress
        // belongs to work still running, and writing idle over idle would only run the retire hook
        // again.
        if (current.isInProgress() || current.is<State::Idle>()) return;
        self->setState(State::idle());
    });
}

// Words are counted in the cleaned text, while the duration comes from the size of the audio. A
// WAV of 96,044 bytes with the text "send it now" is recorded as 3 words in 3 s: 96,000 bytes
// after the header at 32,000 per second.
void DictationController::recordStats(const std::string& cleaned, const std::string& wav) {
    const auto words = static_cast<std::int64_t>(Text::whiteSpaceWordCount(cleaned));
    if (deps_.store) deps_.store->recordDictationStats(words, wavSeconds(wav), clock_.now());
}

bool DictationController::onMain(const RunHandle& task, const std::function<void(DictationController&)>& work,
                                 const std::function<void()>& meanwhile) {
    // The task's scope token and the weak reference go along so that a worker waiting here is
    // released at shutdown; otherwise the main thread, joining that worker, and the worker,
    // waiting for the main thread, would block each other.
    return runOnMainFor(*deps_.mainQueue, task.scopeToken(), weak_.weak(), work, meanwhile);
}

// For measuring intervals, not for dates: it reads the clock's uptime, whereas recordStats stamps
// its entry with clock_.now().
std::uint64_t DictationController::monotonicNanos() const { return clock_.uptimeNanos(); }

} // namespace scrivet
