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

private:
    std::shared_ptr<DictationController> controller_;
};

} // namespace

std::unique_ptr<OnboardingPracticeTake> makeOnboardingPracticeTake(std::shared_ptr<DictationController> controller) {
    return std::make_unique<ControllerPracticeTake>(std::move(controller));
}

} // namespace scrivet
