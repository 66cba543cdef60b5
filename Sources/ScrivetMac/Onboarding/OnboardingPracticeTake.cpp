/*
 * Lets the setup model follow a practice take through a narrow interface, with the dictation
 * controller behind it. Most calls are passed straight on; insertions are recognised from the
 * controller's state changes. The adapter shares ownership of the controller, which must not be
 * null, as no call checks it.
 */
#include "ScrivetMac/Onboarding/OnboardingModel.hpp"

#include "ScrivetMac/Controller/DictationController.hpp"

#include <utility>

namespace scrivet {

namespace {

class ControllerPracticeTake final : public OnboardingPracticeTake {
public:
    explicit ControllerPracticeTake(std::shared_ptr<DictationController> controller)
        : controller_(std::move(controller)) {}

    void setOnboardingSink(Sink sink) override { controller_->setOnboardingSink(std::move(sink)); }
    bool hasOnboardingSink() const override { return controller_->hasOnboardingSink(); }
    void abandonOnboardingTake(std::string_view trigger) override { controller_->abandonOnboardingTake(trigger); }
    // Looks only at the state being entered. The caller has to hand the returned id to
    // stopObserving(), because destroying the adapter does not end the subscription.
    std::size_t observeInsertions(std::function<void()> inserted) override {
        return controller_->state.subscribe([inserted = std::move(inserted)](const auto&, const auto& next) {
            if (next.template is<DictationController::State::Inserted>()) inserted();
        });
    }
    void stopObserving(std::size_t id) override { controller_->state.unsubscribe(id); }
    std::optional<PracticeResult> lastResult() const override {
        const auto& last = controller_->lastResult();
        // Without a recorded result there is nothing to compare, so the caller gets an empty
        // optional.
        if (!last) return std::nullopt;
        return PracticeResult{last->raw, last->cleaned};
    }

private:
    std::shared_ptr<DictationController> controller_;
};

} // namespace

std::unique_ptr<OnboardingPracticeTake> makeOnboardingPracticeTake(std::shared_ptr<DictationController> controller) {
    return std::make_unique<ControllerPracticeTake>(std::move(controller));
}

} // namespace scrivet
