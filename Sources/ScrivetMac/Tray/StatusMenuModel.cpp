/*
 * Builds the tray menu as plain values. StatusMenuState::from gathers settings, sign-in phase and
 * permissions into one snapshot, and buildStatusMenu turns a snapshot into the ordered item list.
 * Nothing is kept between calls, so a change shows only when a new state is read and the list
 * built again. The configurable chords appear as text in the titles; only the settings and quit
 * items carry a key equivalent.
 */
#include "ScrivetMac/Tray/StatusMenuModel.hpp"

#include "ScrivetCore/Store/Settings.hpp"

#include <utility>
#include <variant>

namespace scrivet {
namespace {

// The fields not named here keep their defaults, so the item is enabled, has no check mark and no
// represented object.
StatusMenuItem actionItem(std::string title, StatusMenuAction action, std::string keyEquivalent = {}) {
    return StatusMenuItem{.title = std::move(title), .action = action, .keyEquivalent = std::move(keyEquivalent)};
}

// A title "Slate" and a chord displayed as "X" give "Slate (X)". This is label text only: the
// item's keyEquivalent stays empty, so the menu itself gets no shortcut for the chord.
std::string withChord(std::string_view title, const KeyChord& chord, const KeyLabels::LayoutText& layout) {
    return std::string(title) + " (" + KeyLabels::displayText(chord, layout) + ")";
}

// All style entries share the action selectMode, so the raw mode name in representedObject is what
// tells the handler which one was chosen. The check mark goes to the entry equal to the state's
// mode. The parent keeps the action none and only opens the submenu.
StatusMenuItem styleMenu(const StatusMenuState& state, const KeyLabels::LayoutText& layout) {
    StatusMenuItem menu{.title = "Cleanup style"};
    for (const FormattingMode mode : allFormattingModes)
        menu.submenu.push_back(StatusMenuItem{.title = std::string(displayName(mode)),
                                              .action = StatusMenuAction::selectMode,
                                              .representedObject = std::string(toRaw(mode)),
                                              .toolTip = std::string(summary(mode)),
                                              .checkable = true,
                                              .checked = mode == state.formattingMode});
    menu.submenu.push_back(StatusMenuItem::separator());
    menu.submenu.push_back(actionItem(withChord("Cycle style", state.cycleChord, layout), StatusMenuAction::cycleMode));
    return menu;
}

} // namespace

StatusMenuState StatusMenuState::from(const Settings& settings, const AuthPhase& phase, bool microphoneAuthorized,
                                      bool accessibilityTrusted, bool updaterExists) {
    // Designated initialisers must follow the order in which the struct declares its fields, so a
    // new field has to take the same place in both.
    return StatusMenuState{.toggleChord = settings.toggleChord,
                           .cycleChord = settings.cycleChord,
                           .slateChord = settings.slateChord,
                           .formattingMode = settings.formattingMode,
                           .microphoneAuthorized = microphoneAuthorized,
                           .accessibilityTrusted = accessibilityTrusted,
                           .phase = phase,
                           .updaterExists = updaterExists};
}

// The shortest list has 12 entries, separators included: permissions granted, signed out, no
// updater. Being signed in, lacking a permission and having an updater add one each, up to 15.
std::vector<StatusMenuItem> buildStatusMenu(const StatusMenuState& state, const KeyLabels::LayoutText& layout) {
    std::vector<StatusMenuItem> items;
    items.push_back(actionItem(withChord("Start / stop dictation", state.toggleChord, layout),
                               StatusMenuAction::toggleDictation));
    items.push_back(actionItem("Undo last dictation", StatusMenuAction::undoLast));
    items.push_back(styleMenu(state, layout));
    items.push_back(actionItem(withChord("Slate", state.slateChord, layout), StatusMenuAction::openSlateMenu));
    // One missing permission is enough, and a single item covers both.
    if (!state.accessibilityTrusted || !state.microphoneAuthorized)
        items.push_back(actionItem("Finish setup…", StatusMenuAction::resumeSetup));
    items.push_back(StatusMenuItem::separator());
    // get_if gives null for every phase other than signed in, so all of those offer the sign-in
    // item.
    if (const auto* signedIn = std::get_if<AuthPhaseSignedIn>(&state.phase)) {
        // Disabled and without an action: the line only shows which account is in use.
        items.push_back(StatusMenuItem{.title = "Signed in: " + signedIn->email, .enabled = false});
        items.push_back(actionItem("Sign out", StatusMenuAction::signOut));
    } else {
        items.push_back(actionItem("Sign in…", StatusMenuAction::openSignInMenu));
    }
    items.push_back(StatusMenuItem::separator());
    items.push_back(actionItem("Dashboard", StatusMenuAction::openDashboardMenu));
    items.push_back(actionItem("Settings…", StatusMenuAction::openSettingsMenu, ","));
    items.push_back(actionItem("Restart setup…", StatusMenuAction::restartSetup));
    if (state.updaterExists) items.push_back(actionItem("Check for Updates…", StatusMenuAction::checkForUpdatesMenu));
    items.push_back(StatusMenuItem::separator());
    items.push_back(actionItem("Quit Velmora", StatusMenuAction::terminate, "q"));
    return items;
}

std::string_view toRaw(StatusMenuAction action) {
    switch (action) {
    case StatusMenuAction::none: return "none";
    case StatusMenuAction::toggleDictation: return "toggleDictation";
    case StatusMenuAction::undoLast: return "undoLast";
    case StatusMenuAction::selectMode: return "selectMode";
    case StatusMenuAction::cycleMode: return "cycleMode";
    case StatusMenuAction::openSlateMenu: return "openSlateMenu";
    case StatusMenuAction::resumeSetup: return "resumeSetup";
    case StatusMenuAction::signOut: return "signOut";
    case StatusMenuAction::openSignInMenu: return "openSignInMenu";
    case StatusMenuAction::openDashboardMenu: return "openDashboardMenu";
    case StatusMenuAction::openSettingsMenu: return "openSettingsMenu";
    case StatusMenuAction::restartSetup: return "restartSetup";
    case StatusMenuAction::checkForUpdatesMenu: return "checkForUpdatesMenu";
    case StatusMenuAction::terminate: return "terminate";
    }
    // Reached only by a value that is none of the enumerators, such as one made by a cast. With no
    // default case above, compilers can warn when a new action lacks its name.
    return "none";
}

} // namespace scrivet
