/*
 * Builds the status menu from a snapshot of settings, account phase and permissions, and carries
 * out the entry picked from it. Launch sets the first menu; rebuildMenu later takes a new snapshot
 * and replaces it. Picks arrive in menuAction, which passes them to the take controller, store,
 * account transitions or windows.
 */
#include "ScrivetMac/Delegate/AppDelegate.hpp"

#include "ScrivetMac/Controller/DictationController.hpp"
#include "ScrivetMac/Hotkey/HotkeyManager.hpp"
#include "ScrivetMac/Onboarding/OnboardingWindows.hpp"
#include "ScrivetMac/Tray/StatusItem.hpp"

#include "Platform/Hotkeys/GlobalShortcuts.hpp"

#include "ScrivetCore/Account/AuthStore.hpp"
#include "ScrivetCore/Store/AppStore.hpp"

#include <QCoreApplication>

namespace scrivet {

StatusMenuState AppDelegate::menuState() const {
    auto* self = const_cast<AppDelegate*>(this);
    return StatusMenuState::from(store_->settings.value(), auth_->phase.value(), self->isMicrophoneAuthorized(),
                                 self->isTrustedForAccessibility(), false);
}

KeyLabels::LayoutText AppDelegate::keyLayout() const {
    // Without a shortcut manager the result is an empty function, so callers must test it before
    // calling.
    if (!shortcuts_) return {};
    // Captures a raw pointer: the returned function must not outlive shortcuts_.
    return [shortcuts = shortcuts_.get()](std::uint32_t keyCode) { return shortcuts->layoutText(keyCode); };
}

void AppDelegate::rebuildMenu() {
    if (statusItem_) statusItem_->rebuildMenu(buildStatusMenu(menuState(), keyLayout()));
}

void AppDelegate::menuAction(StatusMenuAction action, const std::string& representedObject) {
    switch (action) {
    case StatusMenuAction::none: return;
    case StatusMenuAction::toggleDictation:
        if (triggers_) triggers_->toggleDictation();
        return;
    case StatusMenuAction::undoLast: controller_->undoLast(); return;
    case StatusMenuAction::selectMode:
        // The entry carries the mode's raw value; a string that matches no mode leaves the setting
        // unchanged.
        if (const auto mode = fromRaw<FormattingMode>(representedObject)) store_->setFormattingMode(*mode);
        return;
    // The store switches first, and the mode it returns is the one flashed.
    case StatusMenuAction::cycleMode: controller_->flashMode(store_->cycleFormattingMode()); return;
    case StatusMenuAction::openSlateMenu: openSlate(true); return;
    case StatusMenuAction::resumeSetup:
        openOnboarding(onboarding_->resumeStep());
        return;
    case StatusMenuAction::restartSetup: openOnboarding(OnboardingStep::welcome); return;
    case StatusMenuAction::signOut: transitions_->signOut(); return;
    case StatusMenuAction::openSignInMenu: openSignIn(); return;
    case StatusMenuAction::openDashboardMenu: openDashboard(std::nullopt, std::nullopt); return;
    case StatusMenuAction::openSettingsMenu: openDashboard(DashboardSection::settings, std::nullopt); return;
    case StatusMenuAction::checkForUpdatesMenu: return; // no updater on this desktop: the item is never shown
    // Quitting makes Qt emit aboutToQuit, which runs the termination sequence.
    case StatusMenuAction::terminate: quit(); return;
    }
}

} // namespace scrivet
