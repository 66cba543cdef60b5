#pragma once
// The settings page: every user setting in one scrolling form, each control writing its field of the
// store's settings and saving the whole record at once (one write and one settings notice per change);
// what a change sets in motion is the settings notice's handlers' business. The page also hosts
// sections built elsewhere (account, memory or remembered facts, permissions, custom transforms),
// which it receives as widget factories (`SettingsSectionSlots`) and shows by the rules of
// `SettingsSectionsShown`.
//
// The model is without Qt; the page (SettingsPage.cpp) follows the store's settings and facts, the
// recorders (ShortcutRecorderField.hpp) and the transform list while it is shown.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/DashboardPage.hpp"
#include "ScrivetMac/Dashboard/Pages/Settings/LanguageMultiSelectSection.hpp"
#include "ScrivetMac/Dashboard/Pages/PageInputs.hpp"
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsSections.hpp"
#include "ScrivetMac/Dashboard/Pages/Settings/ShortcutRecorderField.hpp"

#include "ScrivetCore/Store/Settings.hpp"
#include "ScrivetCore/Transforms/CustomTransform.hpp"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace scrivet {

class AppStore;

// Which hosted sections show: the account block only while someone is signed in, in it the remembered
// facts once the store holds a list of them (an empty list counts) and the page has their actions, else
// the memory text; the custom transforms only with a transform list.
struct SettingsSectionsShown {
    bool account = false;
    bool memory = false;
    bool memoryFacts = false;
    bool transforms = false;
    bool operator==(const SettingsSectionsShown&) const = default;

    static SettingsSectionsShown of(bool signedIn, bool factActions, bool factsFetched, bool transformList);
};

// "Hold right Ctrl to talk, or tap it …": the hold key's caption under its picker.
std::string holdKeyCaption(HoldToTalkKey key);
// "0.1.0 (42)": the short version ("1.0" when there is none), with the build in brackets when there is one.
std::string versionText(const std::optional<std::string>& shortVersion, const std::optional<std::string>& build);
// The caption under the style picker for each formatting mode.
std::string_view formattingCaption(FormattingMode mode);
std::string_view formattingSegment(FormattingMode mode);

// One row of a pop-up picker: its title and the value it stores; a divider stores nothing.
struct PickerRow {
    std::string title;
    std::string value;
    bool divider = false;
    bool operator==(const PickerRow&) const = default;
};

// The hold key picker: each key of this desktop once, as the user presses it ("Right Ctrl", "Right
// Alt", "Right Super"). The function key is held as the right Ctrl key here: with `stored` the
// function key, that row carries it, so the stored value stays as it is until another key is picked.
std::vector<PickerRow> holdKeyRows(HoldToTalkKey stored);

// The "Input" picker: "Automatic (system default)", the devices in their order, and, when the stored
// device is not among them, "Selected device (disconnected)" so that the choice stays visible.
std::vector<PickerRow> inputRows(const std::vector<InputDevice>& devices, const std::string& micDeviceUID);

// The "Auto-apply after dictation" picker: "Off", "Improve", "Prompt Engineer", then, when there are
// custom transforms, a divider and one row per transform ("custom:" and its id) in the list's order.
namespace AutoApplyTransformPicker {
std::vector<PickerRow> rows(const std::vector<CustomTransform>& transforms);
}

// The position of the row storing `value`; none when no selectable row stores it (a deleted custom
// transform, any other text): then no row shows as chosen and the stored value stays as it is.
std::optional<std::size_t> selectedRow(const std::vector<PickerRow>& rows, const std::string& value);

// Writes one control's change: `change` sets its field of the store's settings, then the whole record
// is saved, which posts the settings notice. Every control of the page writes through it.
void saveSetting(AppStore& store, const std::function<void(Settings&)>& change);

// What the page's view shows, made from the model at each redraw.
struct SettingsPageLook {
    SettingsSectionsShown shown;
    Settings settings;
    std::array<ShortcutRecorderLook, 3> recorders;
    std::vector<PickerRow> inputs;
    std::optional<std::size_t> input;
    std::vector<LanguageRow> languages;
    std::string languageQuery;
    std::vector<PickerRow> autoApply;
    std::optional<std::size_t> autoApplied;
    std::string version;
};

struct SettingsPageModel {
    Settings settings;                        // the store's settings
    bool signedIn = false;                    // the account's e-mail was there at the last build
    bool factsFetched = false;                // the store holds a list of remembered facts
    bool factActions = true;                  // the page was given the facts' actions
    bool transformList = false;               // the page reads a transform list
    std::vector<InputDevice> inputDevices;    // read as the page shows
    std::vector<CustomTransform> transforms;  // the list as last read
    std::string languageQuery;
    std::string version;
    std::array<ShortcutRecorderLook, 3> recorders;

    SettingsSectionsShown shown() const {
        return SettingsSectionsShown::of(signedIn, factActions, factsFetched, transformList);
    }
    SettingsPageLook look() const;
};

// The three recorder rows: label, the settings field, the default chord and the short names under
// which the other rows are passed.
struct RecorderRow {
    std::string_view label;
    std::string_view shortName;
    KeyChord Settings::*field;
    KeyChord defaultChord;
};
const std::array<RecorderRow, 3>& recorderRows();
// The other two rows' chords, by their short names, in the order shown.
std::vector<ShortcutValidator::LabeledChord> otherChords(const Settings& settings, std::size_t row);

// The page with its hosted sections (SettingsSections.hpp); tests give their own.
std::unique_ptr<DashboardPage> makeSettingsPage(DashboardPageInputs inputs, SettingsPageActions actions);
std::unique_ptr<DashboardPage> makeSettingsPage(DashboardPageInputs inputs, SettingsPageActions actions,
                                                SettingsSectionSlots sections);

} // namespace scrivet
