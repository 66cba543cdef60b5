// The practice take of the hotkey step: the sink and the insertions followed while the step shows, the
// success test, and the take abandoned, then the sink cleared, as the step is left.

#include "ScrivetMac/Onboarding/OnboardingModel.hpp"

#include "ScrivetMac/Onboarding/OnboardingLooks.hpp"

#include "ScrivetCore/Support/WorkQueue.hpp"

namespace scrivet {

void OnboardingModel::enterPractice() {
    sandboxText.set("");
    practiceSucceeded.set(false);
    beforeAfter.set(std::nullopt);
    if (!practice_ || ended_) return;
    const auto weak = weak_.weak();
    practice_->setOnboardingSink([weak](const std::string& text) {
        if (auto* self = weak.get()) self->sandboxText.set(text);
    });
    // The state announces "inserted" before the controller records the take's result: the success
    // test runs on the next turn, once the result is there.
    insertionObserver_ = practice_->observeInsertions([weak, &mainQueue = mainQueue_] {
        mainQueue.post([weak] {
            if (auto* self = weak.get()) self->practiceInserted();
        });
    });
}

void OnboardingModel::leavePractice() {
    if (!practice_ || ended_) return;
    stopFollowingPractice();
    practice_->abandonOnboardingTake(sandboxTrigger);
    practice_->setOnboardingSink({});
}

void OnboardingModel::stopFollowingPractice() {
    if (practice_ && insertionObserver_) practice_->stopObserving(*insertionObserver_);
    insertionObserver_.reset();
}

void OnboardingModel::practiceInserted() {
    if (!insertionObserver_ || practiceSucceeded.value()) return;
    if (blanksTrimmed(sandboxText.value()).empty()) return;
    markSuccess();
}

void OnboardingModel::markSuccess() {
    sequence_.assertOnSequence("OnboardingModel::markSuccess");
    practiceSucceeded.set(true);
    beforeAfter.set(practice_ ? practice_->lastResult() : std::nullopt);
    tickThenAdvance(practicePause);
}

} // namespace scrivet
