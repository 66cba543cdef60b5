#pragma once
// The tray menu as values: every item, submenu, check mark and shortcut label of the status menu,
// built whole from the settings, the permissions and the sign-in state each time one of them may have
// changed. The Qt menu (TrayMenu) is made from it and never edited in place. No Qt.

#include "ScrivetCore/Account/AuthStore.hpp"
#include "ScrivetCore/Model/Models.hpp"
#include "ScrivetCore/Store/KeyChord.hpp"
#include "ScrivetMac/Hotkey/KeyLabels.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

struct Settings;

// What choosing an item asks the application to do.
enum class StatusMenuAction {
    none,
    toggleDictation,
    undoLast,
    selectMode, // the item's represented object names the style
    cycleMode,
    openSlateMenu,
    resumeSetup,
    signOut,
    openSignInMenu,
    openDashboardMenu,
    openSettingsMenu,
    restartSetup,
    checkForUpdatesMenu,
    terminate,
};

struct StatusMenuItem {
    bool isSeparator = false;
    std::string title;
    StatusMenuAction action = StatusMenuAction::none;
    std::string representedObject;
    std::string toolTip;
    std::string keyEquivalent; // one character, pressed with Ctrl (KeyLabels::commandKeyText); empty: none
    bool enabled = true;
    bool checkable = false; // shows a check mark when `checked`
    bool checked = false;
    std::vector<StatusMenuItem> submenu;

    static StatusMenuItem separator() { return StatusMenuItem{.isSeparator = true}; }
    bool operator==(const StatusMenuItem&) const = default;
};

// Everything the menu shows, read when it is built.
struct StatusMenuState {
    KeyChord toggleChord = ShortcutValidator::defaultToggle;
    KeyChord cycleChord = ShortcutValidator::defaultCycle;
    KeyChord slateChord = ShortcutValidator::defaultSlate;
    FormattingMode formattingMode = FormattingMode::polished;
    bool microphoneAuthorized = true;
    bool accessibilityTrusted = true;
    AuthPhase phase = AuthPhaseSignedOut{};
    bool updaterExists = false; // never on this desktop: there is no self-updater

    static StatusMenuState from(const Settings& settings, const AuthPhase& phase, bool microphoneAuthorized,
                                bool accessibilityTrusted, bool updaterExists);
};

// The status menu's items, top to bottom.
std::vector<StatusMenuItem> buildStatusMenu(const StatusMenuState& state, const KeyLabels::LayoutText& layout);

std::string_view toRaw(StatusMenuAction action);

} // namespace scrivet
