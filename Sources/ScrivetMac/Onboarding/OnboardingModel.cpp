/*
 * Moves onboarding from step to step and watches for permission grants on the way. A grant arrives
 * by the repeating poll or by the answer to the microphone request; both end in tickThenAdvance(),
 * whose one-shot timer calls advance(). Entering a step starts or stops the poll and, for the
 * hotkey step, the practice. Every callback reaches the model weakly, and ended_ keeps late
 * answers from starting anything after the window has closed.
 */
#include "ScrivetMac/Onboarding/OnboardingModel.hpp"

#include "ScrivetCore/Support/WorkQueue.hpp"

#include <utility>

namespace scrivet {

namespace {

bool isPermissionStep(OnboardingStep step) {
    return step == OnboardingStep::microphone || step == OnboardingStep::accessibility;
}

} // namespace

std::shared_ptr<OnboardingModel> OnboardingModel::make(OnboardingStep startAt, Hooks hooks, Clock& clock,
                                                       MainQueue& mainQueue, OnboardingPracticeTake* practice) {
    // The constructor is private, so make_shared cannot be used; advance() needs the model to be
    // held by a shared_ptr.
    std::shared_ptr<OnboardingModel> model(new OnboardingModel(startAt, std::move(hooks), clock, mainQueue, practice));
    const MicrophoneStatus status = model->micStatus();
    model->micGranted.set(status == MicrophoneStatus::authorized);
    model->micDenied.set(status == MicrophoneStatus::denied || status == MicrophoneStatus::restricted);
    model->axGranted.set(model->axTrusted());
    // Follows the permission reads, so a permission granted before the window opened is already
    // recorded and the poll does not take it for a new grant.
    model->startPollingIfNeeded();
    if (startAt == OnboardingStep::hotkey) model->enterPractice();
    return model;
}

OnboardingModel::OnboardingModel(OnboardingStep startAt, Hooks hooks, Clock& clock, MainQueue& mainQueue,
                                 OnboardingPracticeTake* practice)
    : step(startAt), hooks_(std::move(hooks)), clock_(clock), mainQueue_(mainQueue), practice_(practice),
      sequence_(mainQueue), weak_(this, mainQueue) {}

// The practice take outlives the model, so its sink and observer have to be taken back here.
OnboardingModel::~OnboardingModel() { stopFollowingPractice(); }

MicrophoneStatus OnboardingModel::micStatus() const {
    return hooks_.micStatus ? hooks_.micStatus() : MicrophoneStatus::notDetermined;
}

bool OnboardingModel::axTrusted() const { return hooks_.axTrusted && hooks_.axTrusted(); }

void OnboardingModel::advance() {
    sequence_.assertOnSequence("OnboardingModel::advance");
    const OnboardingStep from = step.value();
    if (from == OnboardingStep::done) return;
    // From welcome with both permissions granted, the candidate goes from microphone to
    // accessibility to hotkey, and step is set just once. The second test is a separate if, so
    // that it also catches a candidate the first one moved on.
    auto candidate = OnboardingStep(toRaw(from) + 1);
    if (candidate == OnboardingStep::microphone) {
        if (micStatus() == MicrophoneStatus::authorized) micGranted.set(true);
        if (micGranted.value()) candidate = OnboardingStep::accessibility;
    }
    if (candidate == OnboardingStep::accessibility) {
        if (axTrusted()) axGranted.set(true);
        if (axGranted.value()) candidate = OnboardingStep::hotkey;
    }
    // The pointing hook may end the window and drop its last hold of this model.
    const auto keep = shared_from_this();
    step.set(candidate);
    // Comes before the pointing hook, which may end the window.
    if (from == OnboardingStep::hotkey) leavePractice();
    if (candidate == OnboardingStep::done && hooks_.pointAtStatusItem) hooks_.pointAtStatusItem();
    // Reads the new step, so it must follow step.set(); if a hook has ended the window, it starts
    // nothing.
    startPollingIfNeeded();
    if (candidate == OnboardingStep::hotkey) enterPractice();
}

void OnboardingModel::requestMicrophone() {
    sequence_.assertOnSequence("OnboardingModel::requestMicrophone");
    if (!hooks_.requestMic) {
        micDenied.set(true);
        return;
    }
    hooks_.requestMic([weak = weak_.weak()](bool granted) {
        auto* self = weak.get();
        if (!self || self->ended_) return;
        // The poll may have seen this grant already and scheduled its advance.
        const bool seen = self->micGranted.value();
        self->micGranted.set(granted);
        if (!granted) {
            self->micDenied.set(true);
            return;
        }
        // Without this, a grant the poll saw first would ask for speech twice and start the pause
        // again.
        if (seen) return;
        self->speechThenAdvance();
    });
}

void OnboardingModel::startPollingIfNeeded() {
    // Dropping the old timer first leaves at most one poll, and stops it when the new step is not
    // a permission step.
    pollTimer_.reset();
    if (ended_ || !isPermissionStep(step.value())) return;
    pollTimer_ = clock_.schedule(pollInterval, pollInterval, mainQueue_, [weak = weak_.weak()] {
        if (auto* self = weak.get()) self->pollPermissions();
    });
}

void OnboardingModel::pollPermissions() {
    switch (step.value()) {
    case OnboardingStep::accessibility:
        // Only a change from not granted to granted goes further, so a grant is announced and
        // scheduled once.
        if (axGranted.value() || !axTrusted()) return;
        axGranted.set(true);
        if (hooks_.axGranted) hooks_.axGranted();
        tickThenAdvance(grantPause);
        return;
    case OnboardingStep::microphone:
        if (micGranted.value() || micStatus() != MicrophoneStatus::authorized) return;
        micGranted.set(true);
        speechThenAdvance();
        return;
    default: return;
    }
}

void OnboardingModel::speechThenAdvance() {
    // Onboarding moves on whatever the speech answer is; nothing waits for it.
    if (hooks_.requestSpeech) hooks_.requestSpeech([] {});
    tickThenAdvance(grantPause);
}

void OnboardingModel::tickThenAdvance(Duration pause) {
    // The hooks above may have ended the window.
    if (ended_) return;
    pollTimer_.reset();
    advancePending_ = true;
    // The new timer replaces the last, leaving one advance at most. It remembers its step: if the
    // user presses Continue during the pause, the steps differ and it only clears the pending
    // flag.
    advanceTimer_ = clock_.schedule(pause, std::nullopt, mainQueue_, [weak = weak_.weak(), from = step.value()] {
        auto* self = weak.get();
        if (!self) return;
        self->advancePending_ = false;
        if (self->step.value() == from) self->advance();
    });
}

void OnboardingModel::stopPolling() {
    sequence_.assertOnSequence("OnboardingModel::stopPolling");
    pollTimer_.reset();
}

void OnboardingModel::invalidatePollTimer() {
    sequence_.assertOnSequence("OnboardingModel::invalidatePollTimer");
    // Unlike stopPolling(), this is final: nothing sets ended_ back, and both the poll and the
    // scheduled advance check it before they start.
    ended_ = true;
    pollTimer_.reset();
    advanceTimer_.reset();
    advancePending_ = false;
    stopFollowingPractice();
}

} // namespace scrivet
