/*
 * Puts the narrow TriggerController interface over a DictationController. Commands and questions
 * are passed straight through, while observeState joins two separately published values, the state
 * and the listen notice, into one callback that receives both. The subscriptions it makes last as
 * long as the adapter, which cancels them in its destructor.
 */
#include "ScrivetMac/Triggers/TriggerController.hpp"

#include "ScrivetMac/Controller/DictationController.hpp"

#include <vector>

namespace scrivet {

namespace {

class DictationTriggerController final : public TriggerController {
public:
    explicit DictationTriggerController(std::shared_ptr<DictationController> controller)
        : controller_(std::move(controller)) {}

    // The shared pointer keeps the controller alive until the body has run, so there is still
    // something to unsubscribe from.
    ~DictationTriggerController() override {
        for (auto id : stateSubscriptions_) controller_->state.unsubscribe(id);
        for (auto id : noticeSubscriptions_) controller_->listenNotice.unsubscribe(id);
    }

    bool isRecording() const override { return controller_->isRecording.value(); }
    ControllerTakeDestination takeDestination() const override { return controller_->takeDestination(); }
    bool hasCommandInputSink() const override { return controller_->hasCommandInputSink(); }

    void start(const ControllerTakeDestination& destination, std::string_view trigger) override {
        controller_->start(destination, trigger);
    }
    void stop(std::string_view trigger) override { controller_->stop(trigger); }
    void cancelDictation(std::string_view trigger, CaptureTakeOutcome outcome) override {
        controller_->cancelDictation(trigger, outcome);
    }
    void flashMode(FormattingMode mode) override { controller_->flashMode(mode); }

    void observeState(StateObserver observer) override {
        // The published values announce a change before they hold it: the pair is kept from the
        // announced values.
        struct Latest {
            TakeState state;
            std::optional<ListenNotice> notice;
            StateObserver observer;
        };
        // Both subscriptions share this one pair, so a change of either value is reported with the
        // last known value of the other. If the state changes while there is no notice, the
        // observer gets the new state and an empty notice. The callbacks own the pair and do not
        // refer to the adapter.
        auto latest = std::make_shared<Latest>(
            Latest{controller_->state.value(), controller_->listenNotice.value(), std::move(observer)});
        stateSubscriptions_.push_back(controller_->state.subscribe([latest](const TakeState&, const TakeState& next) {
            latest->state = next;
            latest->observer(latest->state, latest->notice);
        }));
        noticeSubscriptions_.push_back(controller_->listenNotice.subscribe(
            [latest](const std::optional<ListenNotice>&, const std::optional<ListenNotice>& next) {
                latest->notice = next;
                latest->observer(latest->state, latest->notice);
            }));
        // The first call comes after both subscriptions are in place, so no change can fall
        // between the starting values and the later reports.
        latest->observer(latest->state, latest->notice);
    }

private:
    std::shared_ptr<DictationController> controller_;
    // Ids are kept in separate lists because each must go back to the value that issued it.
    std::vector<std::size_t> stateSubscriptions_;
    std::vector<std::size_t> noticeSubscriptions_;
};

} // namespace

std::unique_ptr<TriggerController> makeTriggerController(std::shared_ptr<DictationController> controller) {
    return std::make_unique<DictationTriggerController>(std::move(controller));
}

} // namespace scrivet
