#include "ScrivetMac/Onboarding/OnboardingModel.hpp"

#include "ScrivetCore/Support/WorkQueue.hpp"

#include <utility>

namespace scrivet {

namespace {

bool isPermissionStep(OnboardingStep step) {
    return step == OnboardingStep::microphone || step == OnboardingStep::accessibility;
}

bool ask(const std::function<bool()>& question) { return question && question(); }

} // namespace

std::shared_ptr<OnboardingModel> OnboardingModel::make(OnboardingStep startAt, Hooks hooks, Clock& clock,
                                                       MainQueue& mainQueue, OnboardingPracticeTake* practice) {
    std::shared_ptr<OnboardingModel> model(new OnboardingModel(startAt, std::move(hooks), clock, mainQueue, practice));
    model->microphoneAuthorized.set(ask(model->hooks_.micStatus));
    model->accessibilityTrusted.set(ask(model->hooks_.axTrusted));
    model->stepArrived();
    return model;
}

OnboardingModel::OnboardingModel(OnboardingStep startAt, Hooks hooks, Clock& clock, MainQueue& mainQueue,
                                 OnboardingPracticeTake* practice)
    : step(startAt), hooks_(std::move(hooks)), clock_(clock), mainQueue_(mainQueue), practice_(practice),
      sequence_(mainQueue), weak_(this, mainQueue) {}

void OnboardingModel::goBack() {
    sequence_.assertOnSequence("OnboardingModel::goBack");
    if (!canGoBack()) return;
    enterStep(static_cast<OnboardingStep>(static_cast<int>(step.value()) - 1));
}

void OnboardingModel::goContinue() {
    sequence_.assertOnSequence("OnboardingModel::goContinue");
    if (step.value() == OnboardingStep::done) {
        // The hook may end the window and drop its last hold of this model.
        const auto keep = shared_from_this();
        if (hooks_.finish) hooks_.finish();
        return;
    }
    enterStep(static_cast<OnboardingStep>(static_cast<int>(step.value()) + 1));
}

void OnboardingModel::skip() {
    sequence_.assertOnSequence("OnboardingModel::skip");
    const auto keep = shared_from_this();
    if (hooks_.skip) hooks_.skip();
}

void OnboardingModel::enterStep(OnboardingStep next) {
    step.set(next);
    stepArrived();
}

void OnboardingModel::stepArrived() {
    const OnboardingStep current = step.value();
    if (isPermissionStep(current) && !pollTimer_ && !pollInvalidated_) {
        pollTimer_ = clock_.schedule(pollInterval, pollInterval, mainQueue_, [weak = weak_.weak()] {
            if (auto* self = weak.get()) self->refreshPermissions();
        });
    } else if (!isPermissionStep(current)) {
        pollTimer_.reset();
    }
    if (current == OnboardingStep::hotkey && practice_ && !pollInvalidated_) {
        practice_->setOnboardingSink([weak = weak_.weak()](const std::string& text) {
            if (auto* self = weak.get()) self->practiceText.set(text);
        });
    }
    if (current == OnboardingStep::done && hooks_.pointAtStatusItem) hooks_.pointAtStatusItem();
}

void OnboardingModel::refreshPermissions() {
    sequence_.assertOnSequence("OnboardingModel::refreshPermissions");
    const bool wasTrusted = accessibilityTrusted.value();
    microphoneAuthorized.set(ask(hooks_.micStatus));
    accessibilityTrusted.set(ask(hooks_.axTrusted));
    if (!wasTrusted && accessibilityTrusted.value() && hooks_.axGranted) hooks_.axGranted();
}

void OnboardingModel::invalidatePollTimer() {
    sequence_.assertOnSequence("OnboardingModel::invalidatePollTimer");
    pollInvalidated_ = true;
    pollTimer_.reset();
}

std::string_view grantText(bool granted) { return granted ? "Granted" : "Not granted"; }

OnboardingPage onboardingPage(const OnboardingPageInputs& inputs) {
    OnboardingPage page;
    page.continueLabel = "Continue";
    page.backEnabled = inputs.step != OnboardingStep::welcome;
    switch (inputs.step) {
    case OnboardingStep::welcome:
        page.title = "Welcome to Velmora";
        page.line = "Speak wherever you can type. Setting up takes a minute.";
        break;
    case OnboardingStep::microphone:
        page.title = "Microphone";
        page.line = "Velmora listens only while you dictate.";
        page.granted = inputs.microphoneAuthorized;
        break;
    case OnboardingStep::accessibility:
        page.title = "Shortcuts and typing";
        page.line = "Velmora watches its shortcut keys and types your words into the application you use.";
        page.granted = inputs.accessibilityTrusted;
        break;
    case OnboardingStep::hotkey:
        page.title = "Try it";
        if (!inputs.practiceText.empty()) {
            page.line = inputs.practiceText;
        } else if (!inputs.signedIn) {
            page.line = "Sign in after setup to dictate with " + inputs.toggleLabel + ".";
        } else {
            page.line = "Press " + inputs.toggleLabel + ", say a sentence, and press it again.";
            if (inputs.holdLabel) page.line += " Or hold " + *inputs.holdLabel + " while you speak.";
        }
        break;
    case OnboardingStep::done:
        page.title = "You're all set";
        page.line = "Velmora lives in the tray. Press " + inputs.toggleLabel + " in any application to dictate.";
        page.continueLabel = "Finish";
        break;
    }
    return page;
}

} // namespace scrivet
