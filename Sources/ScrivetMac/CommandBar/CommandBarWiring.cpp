/*
 * Assembles the command bar at launch and routes what the user does on it to the application.
 * Setup makes the input card, the preview and the locator, builds the flow on them, and then makes
 * the bar and hands it to the flow. Clicks come back as callbacks that pass through a weak handle
 * to the flow, the host or the takes. Custom transforms travel the other way, from the store
 * through the main queue into the bar's model. Whether the bar shows is worked out afresh from the
 * host and the takes at each refresh.
 */
#include "ScrivetMac/CommandBar/CommandBarWiring.hpp"

#include "ScrivetMac/CommandBar/CommandBarModel.hpp"

#include "ScrivetCore/Support/WorkQueue.hpp"
#include "ScrivetCore/Transforms/TransformStore.hpp"

#include <algorithm>
#include <utility>

namespace scrivet {

CommandBarWiring::CommandBarWiring(Dependencies dependencies)
    : deps_(std::move(dependencies)), sequence_(deps_.mainQueue), weak_(this, deps_.mainQueue) {}

CommandBarWiring::~CommandBarWiring() {
    if (transformsObserver_ && deps_.transforms) deps_.transforms->removeObserver(*transformsObserver_);
}

bool CommandBarWiring::launchHasBar(const std::vector<std::string>& arguments) {
    return std::none_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
        return argument == "--gallery" || argument == "--demo" || argument == "--cli";
    });
}

void CommandBarWiring::setupCommandBar(const std::vector<std::string>& arguments) {
    sequence_.assertOnSequence("CommandBarWiring::setupCommandBar");
    // The exchange marks the setup as done before the arguments are looked at, so a second call
    // returns at once even when the first was a `--cli` launch or found no windows.
    if (std::exchange(setUp_, true) || !launchHasBar(arguments)) return;
    if (deps_.panels) {
        input_ = deps_.panels->makeInput();
        preview_ = deps_.panels->makePreview();
        locator_ = deps_.panels->makeLocator();
    }
    // Without a factory the three are still null, so this one test covers both that case and a
    // factory that lacks a window.
    if (!input_ || !preview_ || !locator_) {
        log_.notice("command bar not available: its windows are not part of this build");
        return;
    }
    // The flow is given the three windows by reference, hence the null test above. They are
    // declared before `flow_`, so they are destroyed after it.
    flow_ = std::make_unique<SelectionTransformFlow>(SelectionTransformFlow::Dependencies{
        deps_.host, deps_.takes, deps_.workspace, *input_, *preview_, *locator_, deps_.refine, deps_.clock,
        deps_.mainQueue, deps_.worker});
    // The callbacks use `flow_` without a null test, so it has to exist before the bar does. If no
    // bar comes back, the flow is dropped again and `flow()` answers none.
    bar_ = deps_.panels->makeBar(makeCallbacks());
    if (!bar_) {
        log_.notice("command bar not available: its window is not part of this build");
        flow_.reset();
        return;
    }
    flow_->setBar(bar_.get());
    followTransforms();
    refreshCommandBarVisibility();
}

CommandBarCallbacks CommandBarWiring::makeCallbacks() {
    const auto weak = weak_.weak();
    // Every callback does nothing once the wiring is gone.
    auto on = [weak](auto action) {
        // The parameter pack lets one wrapper fit callbacks of different shapes: `onDictate` ends
        // in `action(self)`, `onTransform` in `action(self, transform)`.
        return [weak, action](auto&&... arguments) {
            if (auto* self = weak.get()) action(*self, arguments...);
        };
    };
    CommandBarCallbacks callbacks;
    auto& actions = callbacks.actions;
    actions.onDictate = on([](CommandBarWiring& self) { self.startDictationFromCommandBar(); });
    actions.onTransform = on([](CommandBarWiring& self, SelectionTransform transform) {
        self.flow_->runBarTransform(BarTransform::of(transform));
    });
    actions.onCommand = on([](CommandBarWiring& self) { self.flow_->openCommandInput(); });
    actions.onSlate = on([](CommandBarWiring& self) {
        // A toggle that asks the host at each click and keeps no state of its own, so it stays
        // right when the panel was opened or closed elsewhere.
        if (self.deps_.host.isSlatePanelVisible()) {
            self.deps_.host.orderOutSlate();
        } else {
            self.deps_.host.openSlate(true);
        }
    });
    actions.onOpenSection = on([](CommandBarWiring& self, DashboardSection section) {
        self.deps_.host.openDashboard(section);
    });
    actions.onAddSelection = on([](CommandBarWiring& self) { self.addSelectionToDictionary(); });
    actions.onRunCustom = on([](CommandBarWiring& self, const CustomTransform& transform) {
        self.flow_->runBarTransform(BarTransform::of(transform));
    });
    callbacks.onHide = on([](CommandBarWiring& self) {
        self.deps_.host.turnOffCommandBar();
        self.deps_.host.showToast(std::string(CommandBarText::hiddenToast), std::string(CommandBarText::hiddenSymbol));
    });
    callbacks.onOpenSettings = on([](CommandBarWiring& self) { self.deps_.host.openDashboard(DashboardSection::settings); });
    return callbacks;
}

void CommandBarWiring::followTransforms() {
    if (!deps_.transforms) return;
    // The store tells its observers on the thread that changed the list; the bar hears it on the main
    // thread, in the order the changes came.
    transformsObserver_ = deps_.transforms->addObserver(
        [weak = weak_.weak(), main = &deps_.mainQueue](const std::vector<CustomTransform>& transforms) {
            // The list is captured by value because the task runs after the observer call has
            // returned. The weak handle is resolved inside the task, on the main thread, where the
            // wiring lives.
            main->post([weak, transforms] {
                if (auto* self = weak.get(); self && self->bar_) self->bar_->model().setCustomTransforms(transforms);
            });
        });
    // Subscribing comes before this first read, so a change that lands between the two is not
    // lost: its task is queued and sets the list again later.
    bar_->model().setCustomTransforms(deps_.transforms->transforms());
}

void CommandBarWiring::refreshCommandBarVisibility() {
    sequence_.assertOnSequence("CommandBarWiring::refreshCommandBarVisibility");
    if (!bar_) return;
    // The wiring watches none of these three conditions itself, so this has to be called again
    // after one of them changes.
    if (deps_.host.showCommandBar() && deps_.host.onboardingCompleted() && deps_.takes.isIdle()) {
        bar_->show();
    } else {
        bar_->hide();
    }
}

void CommandBarWiring::hideCommandBarAtOnce() {
    if (bar_ && bar_->isShown()) bar_->hideAtOnce();
}

void CommandBarWiring::endCommandInputDictating() {
    if (flow_) flow_->endCommandInputDictating();
}

void CommandBarWiring::startDictationFromCommandBar() {
    if (!deps_.host.isSignedIn()) {
        deps_.host.openSignIn();
        return;
    }
    // A click during a recording neither stops nor restarts it, and returns before the hold claim
    // is touched.
    if (deps_.takes.isRecording()) return;
    deps_.host.releaseHoldClaim();
    deps_.takes.startFocusedAppTake(CommandBarText::dictateTrigger);
}

void CommandBarWiring::addSelectionToDictionary() {
    if (!flow_) return;
    // The answer comes through a callback, so the wiring is reached weakly here too. A missing
    // selection is passed on as none, and the host deals with it.
    flow_->readSelection([weak = weak_.weak()](std::optional<std::string> selection) {
        if (auto* self = weak.get()) self->deps_.host.addToDictionary(selection);
    });
}

} // namespace scrivet
