/*
 * Decides when the sign-in and onboarding windows open and close, and connects the onboarding
 * model to the permissions and the host. Each opening takes a new number from windows_ and builds
 * a model, its hooks and a window around it. The hooks, the permission answers and the close
 * action carry that number with a weak reference, and act only while windows_ still equals it.
 * Replacing, completing and releasing a window all raise the number, which cuts off whatever of
 * the old window is still pending. Windows let go of here live on until the main queue's next
 * turn.
 */
#include "ScrivetMac/Onboarding/OnboardingWindows.hpp"

#include "ScrivetMac/Onboarding/OnboardingLooks.hpp"
#include "ScrivetMac/Onboarding/PermissionHost.hpp"

#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <utility>

namespace scrivet {

std::shared_ptr<OnboardingWindows> OnboardingWindows::make(Dependencies dependencies) {
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<OnboardingWindows>(new OnboardingWindows(std::move(dependencies)));
}

OnboardingWindows::OnboardingWindows(Dependencies dependencies) : deps_(std::move(dependencies)) {}

// --- Sign-in -----------------------------------------------------------------------------------------

void OnboardingWindows::openSignIn() {
    main_.assertOnSequence("OnboardingWindows::openSignIn");
    if (!signIn_) signIn_ = deps_.makeSignInWindow();
    signIn_->present();
}

void OnboardingWindows::closeSignIn() {
    main_.assertOnSequence("OnboardingWindows::closeSignIn");
    if (signIn_) signIn_->close();
}

bool OnboardingWindows::isSignInWindowVisible() const { return signIn_ && signIn_->isVisible(); }

// --- Onboarding --------------------------------------------------------------------------------------

OnboardingStep OnboardingWindows::resumeStep() const {
    return resumeSetupStep(deps_.permissions.isMicrophoneAuthorized(), deps_.permissions.isTrustedForAccessibility());
}

void OnboardingWindows::openOnboarding(OnboardingStep step) {
    main_.assertOnSequence("OnboardingWindows::openOnboarding");
    if (onboardingWindow_) {
        endPracticeTake();
        // The old view goes on holding its model until the queue's next turn, so the poll is
        // stopped here and not left to the model's destruction.
        if (onboardingModel_) onboardingModel_->invalidatePollTimer();
        retireOnboardingWindow();
    }

    // The number identifies a window and need not be consecutive: the first one gets 1, and
    // replacing it raises the count to 2 in retireOnboardingWindow() and to 3 here.
    const std::size_t window = ++windows_;
    auto model = OnboardingModel::make(step, makeHooks(window), deps_.clock, deps_.mainQueue, &deps_.practice);
    const Settings settings = deps_.host.settings();
    // Until onboarding has been completed once, the choice starts switched on whatever the
    // settings say; after that it starts from the stored value. Only finishing saves it: skipping
    // leaves the stored value alone.
    model->launchAtLogin.set(settings.onboardingCompleted ? settings.launchAtLogin : true);
    onboardingModel_ = model;
    followInLog(*model, window);

    const auto weak = weak_.weak();
    OnboardingViewInputs inputs;
    inputs.model = model;
    inputs.signedIn = [weak] {
        auto* self = weak.get();
        return self && self->deps_.host.isSignedIn();
    };
    inputs.shortcuts = ShortcutConfig{settings.toggleChord, settings.cycleChord, settings.slateChord, settings.holdToTalkKey};
    inputs.holdEnabled = settings.holdToTalkFn;
    inputs.layout = deps_.layout;
    inputs.onClose = [weak, window] {
        auto* self = weak.get();
        if (!self || self->windows_ != window || !self->onboardingWindow_) return;
        // The close handling clears the sink; the take must not outlive it.
        self->endPracticeTake();
        self->deps_.host.onboardingWindowWillClose();
    };
    onboardingWindow_ = deps_.makeOnboardingWindow(std::move(inputs));
    onboardingWindow_->present();
}

void OnboardingWindows::followInLog(OnboardingModel& model, std::size_t window) {
    log_.info("event=onboarding_opened window=" + std::to_string(window) +
              " step=" + std::string(onboardingStepName(model.step.value())));
    const auto weak = weak_.weak();
    // Subscribers are told before the new value lands, so the log uses `to`; the field itself
    // would still give the old step.
    model.step.subscribe([weak, window](const OnboardingStep& from, const OnboardingStep& to) {
        auto* self = weak.get();
        if (!self || from == to) return;
        self->log_.info("event=onboarding_step window=" + std::to_string(window) +
                        " step=" + std::string(onboardingStepName(to)));
    });
    // The practice take's text stays on this machine: only its length is logged.
    model.practiceSucceeded.subscribe([weak, window, &model](const bool& was, const bool& now) {
        auto* self = weak.get();
        if (!self || was || !now) return;
        self->log_.info("event=onboarding_practice_landed window=" + std::to_string(window) +
                        " characters=" + std::to_string(Text::graphemeCount(model.sandboxText.value())));
    });
}

void OnboardingWindows::completeOnboarding() {
    main_.assertOnSequence("OnboardingWindows::completeOnboarding");
    if (onboardingModel_) onboardingModel_->invalidatePollTimer();
    endPracticeTake();
    Settings settings = deps_.host.settings();
    // Going through setup again finds the flag already set and saves nothing.
    if (!settings.onboardingCompleted) {
        settings.onboardingCompleted = true;
        deps_.host.saveSettings(settings);
    }
    deps_.permissions.rebuildMenu();
    // This may be running inside a hook of this very model. The screen's withModel() still holds a
    // reference, so the model survives until the click returns.
    onboardingModel_.reset();
    retireOnboardingWindow();
    if (deps_.host.isSignedIn()) {
        deps_.host.openDashboard();
    } else {
        openSignIn();
    }
}

void OnboardingWindows::releaseOnboarding() {
    main_.assertOnSequence("OnboardingWindows::releaseOnboarding");
    // From here on the hooks and any permission answer still on its way belong to an outdated
    // number and do nothing.
    ++windows_;
    if (onboardingWindow_) {
        // Already closing: only kept until the close returns.
        std::shared_ptr<OnboardingWindow> closing = std::move(onboardingWindow_);
        deps_.mainQueue.post([closing] {});
    }
    if (onboardingModel_) onboardingModel_->invalidatePollTimer();
    onboardingModel_.reset();
}

// The choice is read first because completeOnboarding() lets go of the model. That method then
// fetches the settings afresh, so its own save keeps the launch-at-login value stored here.
void OnboardingWindows::finishOnboarding() {
    if (onboardingModel_) {
        Settings settings = deps_.host.settings();
        const bool choice = onboardingModel_->launchAtLogin.value();
        if (choice != settings.launchAtLogin) {
            settings.launchAtLogin = choice;
            deps_.host.saveSettings(settings);
        }
    }
    completeOnboarding();
}

void OnboardingWindows::endPracticeTake() {
    // With no sink set there is no practice take to end, so the ways of closing can all call this
    // without checking first.
    if (!deps_.practice.hasOnboardingSink()) return;
    deps_.practice.abandonOnboardingTake(closeTrigger);
    deps_.practice.setOnboardingSink({});
}

void OnboardingWindows::retireOnboardingWindow() {
    ++windows_;
    if (!onboardingWindow_) return;
    // Emptying the field before close() means that anything run by the closing already finds no
    // onboarding window open.
    std::shared_ptr<OnboardingWindow> window = std::move(onboardingWindow_);
    window->close();
    // The window's own button may be what is running now.
    deps_.mainQueue.post([window] {});
}

OnboardingModel::Hooks OnboardingWindows::makeHooks(std::size_t window) {
    const auto weak = weak_.weak();
    // Runs `action` with the windows while they live and this window is the open one; does nothing
    // after (a replaced window's model must not finish or point for the window that replaced it).
    auto whileOpen = [weak, window](auto action) {
        return [weak, window, action](auto&&... args) {
            auto* self = weak.get();
            if (self && self->windows_ == window) return action(*self, std::forward<decltype(args)>(args)...);
            // An outdated hook answers with the empty value of its return type: false for the
            // yes-or-no hooks, the enum's zero value for micStatus, and nothing for the rest.
            return decltype(action(std::declval<OnboardingWindows&>(), std::forward<decltype(args)>(args)...))();
        };
    };
    OnboardingModel::Hooks hooks;
    // The desktop answers whether the microphone is usable; a refusal is learnt from a request.
    hooks.micStatus = whileOpen([](OnboardingWindows& self) {
        return self.deps_.permissions.isMicrophoneAuthorized() ? MicrophoneStatus::authorized
                                                               : MicrophoneStatus::notDetermined;
    });
    hooks.requestMic = whileOpen([weak, window](OnboardingWindows& self, std::function<void(bool)> reply) {
        if (self.deps_.permissions.isMicrophoneAuthorized()) {
            // With the permission already there, the reply runs inside the caller's own call;
            // otherwise it comes on a later turn of the main queue. The model has to cope with
            // both.
            reply(true);
            return;
        }
        // The queue is captured apart from the windows because it outlives them: the answer may
        // come after they are gone.
        MainQueue& mainQueue = self.deps_.mainQueue;
        self.deps_.permissions.requestMicrophonePermission([weak, window, reply, &mainQueue](bool granted) {
            // The permission callback does nothing but post. The weak reference and the number are
            // looked at on the main queue, where the windows are used, and after the wait, since
            // the window may have been replaced meanwhile.
            mainQueue.post([weak, window, reply, granted] {
                auto* again = weak.get();
                if (again && again->windows_ == window) reply(granted);
            });
        });
    });
    // Unlike the microphone request, this one passes on no verdict: `done` says only that the
    // request has been answered.
    hooks.requestSpeech = whileOpen([weak, window](OnboardingWindows& self, std::function<void()> done) {
        MainQueue& mainQueue = self.deps_.mainQueue;
        self.deps_.permissions.requestSpeechPermission([weak, window, done, &mainQueue] {
            mainQueue.post([weak, window, done] {
                auto* again = weak.get();
                if (again && again->windows_ == window) done();
            });
        });
    });
    hooks.axTrusted = whileOpen([](OnboardingWindows& self) { return self.deps_.permissions.isTrustedForAccessibility(); });
    // "Allow accessibility" turns the desktop's switch on; what came of it shows under the diagram.
    hooks.promptAX = whileOpen([weak, window](OnboardingWindows& self) {
        MainQueue& mainQueue = self.deps_.mainQueue;
        self.deps_.permissions.turnOnAccessibility([weak, window, &mainQueue](AccessibilitySwitchOutcome outcome) {
            mainQueue.post([weak, window, outcome] {
                auto* again = weak.get();
                if (!again || again->windows_ != window || !again->onboardingModel_) return;
                again->log_.info("event=onboarding_accessibility " + Log::kv("outcome", toRaw(outcome)));
                again->onboardingModel_->accessibilityNote.set(accessibilityNote(outcome, OnboardingText::notes));
            });
        });
    });
    hooks.openMicSettings = whileOpen([](OnboardingWindows& self) {
        self.deps_.permissions.openSettings(DesktopSettingsPage::sound);
    });
    hooks.openAXSettings = whileOpen([](OnboardingWindows& self) {
        self.deps_.permissions.openSettings(DesktopSettingsPage::accessibility);
    });
    hooks.canOpenMicSettings = whileOpen([](OnboardingWindows& self) {
        return self.deps_.permissions.canOpenSettings(DesktopSettingsPage::sound);
    });
    hooks.canOpenAXSettings = whileOpen([](OnboardingWindows& self) {
        return self.deps_.permissions.canOpenSettings(DesktopSettingsPage::accessibility);
    });
    hooks.axGranted = whileOpen([](OnboardingWindows& self) {
        self.deps_.permissions.installFnTap();
        self.deps_.permissions.rebuildMenu();
    });
    hooks.pointAtStatusItem = whileOpen([](OnboardingWindows& self) { self.deps_.host.flashStatusItemPointer(); });
    // Ending onboarding raises windows_, so a second click on finish or skip finds its number
    // outdated and cannot complete onboarding twice.
    hooks.finish = whileOpen([](OnboardingWindows& self) { self.finishOnboarding(); });
    hooks.skip = whileOpen([](OnboardingWindows& self) { self.completeOnboarding(); });
    return hooks;
}

} // namespace scrivet
