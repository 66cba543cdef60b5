/*
 * Turns shortcut events, the menu item and incoming URLs into start, stop and cancel calls on the
 * take controller, and turns the controller's state into showing or hiding the overlay. Whether a
 * take is running is asked of the controller at each decision, and no copy of that answer is kept
 * here. The overlay path runs the other way: observeState subscribes, stateChanged keeps only real
 * changes, and deliverOverlayWanted acts on them later from the main queue. What is kept between
 * calls is the last overlay answer and the pending hide timer.
 */
#include "ScrivetMac/Triggers/TakeTriggers.hpp"

#include "ScrivetCore/Support/WorkQueue.hpp"

namespace scrivet {

std::shared_ptr<TakeTriggers> TakeTriggers::make(Dependencies dependencies) {
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<TakeTriggers>(new TakeTriggers(dependencies));
}

TakeTriggers::TakeTriggers(Dependencies dependencies)
    : deps_(dependencies), sequence_(dependencies.mainQueue), weak_(this, dependencies.mainQueue) {}

void TakeTriggers::wireHotkeys() {
    sequence_.assertOnSequence("TakeTriggers::wireHotkeys");
    if (!deps_.hotkeys) {
        log_.notice("no shortcut manager: only the menu and the links start a take");
        return;
    }
    auto& hotkeys = *deps_.hotkeys;
    const auto weak = weak_.weak();
    hotkeys.onTrigger = [weak](HotkeyManager::TriggerPhase phase, const std::string& source) {
        if (auto* self = weak.get()) self->onTrigger(phase, source);
    };
    hotkeys.onCycleMode = [weak] {
        if (auto* self = weak.get()) self->onCycleMode();
    };
    hotkeys.slateDictationActive = [weak] {
        auto* self = weak.get();
        return self && self->slateDictationActive();
    };
    hotkeys.dictationActive = [weak] {
        auto* self = weak.get();
        return self && self->dictationActive();
    };
    hotkeys.onSlateAction = [weak](SlateKeyMachine::Action action) {
        if (auto* self = weak.get()) self->onSlateAction(action);
    };
    // The settings go in after the callbacks and before the shortcuts are installed and
    // registered, so that a key press finds both its handler and the user's chords in place.
    applyShortcutSettings(deps_.host.settings());
    hotkeys.installCarbonHotkey();
    hotkeys.registerHotkeys();
    // Without the trust it needs the hold key stays unwatched; the launch asks again later.
    (void)hotkeys.installFnTap();
}

void TakeTriggers::applyShortcutSettings(const Settings& settings) {
    sequence_.assertOnSequence("TakeTriggers::applyShortcutSettings");
    if (!deps_.hotkeys) return;
    // The values are passed by position, so their order has to match the fields of ShortcutConfig.
    deps_.hotkeys->apply(ShortcutConfig{settings.toggleChord, settings.cycleChord, settings.slateChord,
                                        settings.holdToTalkKey});
    deps_.hotkeys->setFnPushToTalkEnabled(settings.holdToTalkFn);
}

void TakeTriggers::onTrigger(HotkeyManager::TriggerPhase phase, std::string_view source) {
    sequence_.assertOnSequence("TakeTriggers::onTrigger");
    using Phase = HotkeyManager::TriggerPhase;
    // Checked before the phase is looked at, so a signed-out cancel ends here as well.
    if (!deps_.host.isSignedIn()) {
        if (!deps_.host.isOnboardingOpen()) deps_.host.openSignInToDictate();
        return;
    }
    auto& controller = deps_.controller;
    // Cancel is handled ahead of the hold-to-talk switch, so it can never be taken for a toggle.
    if (phase == Phase::cancel) {
        controller.cancelDictation(source, CaptureTakeOutcome::cancelled);
        return;
    }
    // Hold-to-talk on: the phase is obeyed. Off: every start or stop toggles by the recording flag.
    const bool obeyPhase = deps_.host.settings().holdToTalkFn;
    // With the switch off, a stop phase while nothing records starts a take, and a start phase
    // during a recording stops it. With it on, a start phase calls start even during a recording.
    const bool stop = obeyPhase ? phase == Phase::stop : controller.isRecording();
    if (stop) {
        controller.stop(source);
    } else {
        controller.start(ControllerTakeDestination::focusedApp(), source);
    }
}

void TakeTriggers::onCycleMode() {
    sequence_.assertOnSequence("TakeTriggers::onCycleMode");
    // The host moves the mode on before the controller is called, so the mode flashed is the new
    // one.
    deps_.controller.flashMode(deps_.host.cycleFormattingMode());
}

void TakeTriggers::onSlateAction(SlateKeyMachine::Action action) {
    sequence_.assertOnSequence("TakeTriggers::onSlateAction");
    using Action = SlateKeyMachine::Action;
    switch (action) {
    case Action::none: return;
    case Action::togglePanel:
        if (deps_.host.isSlatePanelVisible()) {
            deps_.host.orderOutSlate();
        } else {
            deps_.host.openSlate(true);
        }
        return;
    case Action::beginHoldDictation: deps_.host.beginSlateDictation(false); return;
    case Action::beginHandsFreeDictation: deps_.host.beginSlateDictation(true); return;
    // Both ways of ending go through the same check: a take bound for the focused application is
    // left running when the Slate key asks for a stop.
    case Action::endHoldDictation:
    case Action::stopDictation:
        if (slateDictationActive()) deps_.controller.stop("slate-key");
        return;
    }
}

bool TakeTriggers::dictationActive() const { return deps_.controller.isRecording(); }

bool TakeTriggers::slateDictationActive() const {
    // Both parts must hold: a recording bound elsewhere answers false, and so does a Slate
    // destination with nothing recording. The destination is a temporary, so the pointer is only
    // compared with null and not kept.
    return deps_.controller.takeDestination().asSlate() != nullptr && deps_.controller.isRecording();
}

void TakeTriggers::releaseHoldClaimIfIdle() {
    // During a recording the claim is left alone, since the held key may be what has to end that
    // take.
    if (deps_.hotkeys && !deps_.controller.isRecording()) deps_.hotkeys->releaseHoldClaim();
}

// Does not check the account; toggleDictation and openURLs do that before they call it.
void TakeTriggers::startFocusedTake(std::string_view trigger) {
    deps_.controller.start(ControllerTakeDestination::focusedApp(), trigger);
}

void TakeTriggers::toggleDictation() {
    sequence_.assertOnSequence("TakeTriggers::toggleDictation");
    if (!deps_.host.isSignedIn()) {
        deps_.host.openSignInToDictate();
        return;
    }
    releaseHoldClaimIfIdle();
    if (deps_.controller.isRecording()) {
        deps_.controller.stop("menu");
    } else {
        startFocusedTake("menu");
    }
}

// Works in two passes, so that the account is checked once for the whole list and only after
// unusable texts are gone. A start, a text of another scheme and a stop leave two commands, start
// and stop, run in that order.
void TakeTriggers::openURLs(const std::vector<std::string>& urls) {
    sequence_.assertOnSequence("TakeTriggers::openURLs");
    // Only URLs of the application's scheme are handed to it (the desktop routes no other): refused
    // texts and other schemes are dropped before anything else, so that they never open sign-in.
    std::vector<std::optional<AppURL::Command>> commands;
    for (const auto& text : urls) {
        const auto read = AppURL::read(text);
        if (const auto* refusal = std::get_if<AppURL::Refusal>(&read)) {
            // Only the reason and the length are logged, not the text that was handed over.
            log_.notice("url ignored " + Log::kv("reason", toRaw(*refusal)) + " " +
                        Log::kv("bytes", std::int64_t(text.size())));
            continue;
        }
        const auto& url = std::get<AppURL>(read);
        if (!url.isAppScheme()) {
            log_.notice("url ignored reason=other-scheme " + Log::kv("scheme", url.scheme));
            continue;
        }
        // An unknown host is stored as an empty command rather than dropped: it still counts in
        // the check below, and so still brings sign-in forward for a signed-out user.
        commands.push_back(url.command());
    }
    if (commands.empty()) return;
    if (!deps_.host.isSignedIn()) {
        deps_.host.openSignInToDictate();
        return;
    }
    constexpr std::string_view trigger = "url-scheme";
    auto& controller = deps_.controller;
    for (const auto& command : commands) {
        if (!command) continue; // an unknown host asks for nothing
        switch (*command) {
        case AppURL::Command::start:
            // The controller decides what a start while recording does.
            releaseHoldClaimIfIdle();
            startFocusedTake(trigger);
            break;
        case AppURL::Command::stop: controller.stop(trigger); break;
        case AppURL::Command::toggle:
            releaseHoldClaimIfIdle();
            // The flag is read again for each toggle, so it takes in what earlier commands of the
            // same list have changed.
            if (controller.isRecording()) {
                controller.stop(trigger);
            } else {
                startFocusedTake(trigger);
            }
            break;
        }
    }
}

bool TakeTriggers::overlayWanted(const TakeState& state, const std::optional<ListenNotice>& notice) {
    return !state.is<TakeState::Idle>() || (notice && notice->is<ListenNotice::SlowEngage>());
}

void TakeTriggers::observeState() {
    sequence_.assertOnSequence("TakeTriggers::observeState");
    // The controller calls its observer at once with the current state, so the panel is seen to
    // before subscribing.
    deps_.host.ensureLivePreviewPanel();
    const auto weak = weak_.weak();
    deps_.controller.observeState([weak](const TakeState& state, const std::optional<ListenNotice>& notice) {
        if (auto* self = weak.get()) self->stateChanged(state, notice);
    });
}

void TakeTriggers::stateChanged(const TakeState& state, const std::optional<ListenNotice>& notice) {
    const bool wanted = overlayWanted(state, notice);
    // The remembered answer starts empty, so the first call always passes, even when it is false.
    // After that, moving from one non-idle state to another posts nothing.
    if (lastOverlayWanted_ == wanted) return;
    // Stored now rather than on delivery, so that a change arriving before the post has run is
    // compared with the newest answer.
    lastOverlayWanted_ = wanted;
    // Delivered on the main loop, after the change that caused it.
    deps_.mainQueue.post([weak = weak_.weak(), wanted] {
        if (auto* self = weak.get()) self->deliverOverlayWanted(wanted);
    });
}

void TakeTriggers::deliverOverlayWanted(bool wanted) {
    // Any pending hide is dropped first. If a take ends and another starts 400 ms later, the hide
    // due at 900 ms would otherwise take the overlay away from the new take.
    overlayHideTask_.reset();
    auto& host = deps_.host;
    if (wanted) {
        host.hideCommandBarAtOnce();
        host.showOverlay();
        return;
    }
    // While a command input sink remains, the input panel goes on showing dictation.
    if (!deps_.controller.hasCommandInputSink()) host.endCommandInputDictating();
    const auto weak = weak_.weak();
    overlayHideTask_ = deps_.clock.schedule(overlayHideDelay, std::nullopt, deps_.mainQueue, [weak] {
        auto* self = weak.get();
        if (!self) return;
        self->deps_.host.hideOverlay();
        // The command bar was hidden when the overlay came up, so its visibility is worked out
        // again only once the overlay has gone.
        self->deps_.host.refreshCommandBarVisibility();
    });
}

} // namespace scrivet
