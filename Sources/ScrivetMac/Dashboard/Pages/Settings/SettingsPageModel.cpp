/*
 * Works out, without Qt, what the settings page shows: the captions, the rows of its pickers and
 * which row is chosen, and which hosted sections appear. SettingsPageModel::look gathers these
 * into one value from the model's fields, building each list first and then looking up the stored
 * value in it. Writing goes through saveSetting alone, which changes a copy of the store's record
 * and then puts it back and saves it.
 */
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsPage.hpp"

#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>

namespace scrivet {

SettingsSectionsShown SettingsSectionsShown::of(bool signedIn, bool factActions, bool factsFetched, bool transformList) {
    SettingsSectionsShown shown;
    shown.account = signedIn;
    // Signed in, exactly one of the two memory blocks shows. With the actions there but no list
    // fetched yet, memory is true and memoryFacts false; once the list arrives they swap. Signed
    // out, both are false.
    shown.memoryFacts = signedIn && factActions && factsFetched;
    shown.memory = signedIn && !shown.memoryFacts;
    shown.transforms = transformList;
    return shown;
}

std::string holdKeyCaption(HoldToTalkKey key) {
    // Every hold key is a right-hand key ("Right Ctrl"); the caption reads it in lower case: "right Ctrl".
    const std::string label(KeyLabels::holdKeyLabel(key));
    // Cutting five characters removes "Right" and keeps the space: "Right Ctrl" leaves " Ctrl",
    // which gives "right Ctrl". A label without that beginning is used unchanged.
    const std::string name = Text::startsWith(label, "Right ") ? "right" + label.substr(5) : label;
    return "Hold " + name +
           " to talk, or tap it to start and stop hands-free. It still works in normal chords — typing one cancels "
           "the take.";
}

std::vector<PickerRow> holdKeyRows(HoldToTalkKey stored) {
    // globe and rightCommand share the first row, one or the other, so there are three rows either
    // way and selectedRow finds whichever of the two is stored.
    const HoldToTalkKey rightCtrl = stored == HoldToTalkKey::globe ? HoldToTalkKey::globe : HoldToTalkKey::rightCommand;
    std::vector<PickerRow> rows;
    for (const auto key : {rightCtrl, HoldToTalkKey::rightOption, HoldToTalkKey::rightControl})
        rows.push_back({std::string(KeyLabels::holdKeyLabel(key)), std::string(toRaw(key))});
    return rows;
}

// Only a missing short version is replaced; an empty one that is present would be shown as it is,
// so callers pass none instead.
std::string versionText(const std::optional<std::string>& shortVersion, const std::optional<std::string>& build) {
    std::string text = shortVersion ? *shortVersion : "1.0";
    if (build) text += " (" + *build + ")";
    return text;
}

std::string_view formattingCaption(FormattingMode mode) {
    switch (mode) {
    case FormattingMode::clean: return "Lightly tidied — your exact words";
    case FormattingMode::polished: return "Grammar & flow polished — reads well, always prose";
    case FormattingMode::structured: return "Fully formatted — headings, lists, structure";
    }
    // Reached only by a value outside the three modes. The switch has no default, so a compiler
    // can warn when a mode is added without its caption.
    return "";
}

// The view also builds the segments' object names from these texts, as in "style.Clean", so
// changing a text changes the name too.
std::string_view formattingSegment(FormattingMode mode) {
    switch (mode) {
    case FormattingMode::clean: return "Clean";
    case FormattingMode::polished: return "Polished";
    case FormattingMode::structured: return "Structured";
    }
    return "";
}

std::vector<PickerRow> inputRows(const std::vector<InputDevice>& devices, const std::string& micDeviceUID) {
    std::vector<PickerRow> rows{{"Automatic (system default)", ""}};
    // An empty uid is the automatic choice, which the first row already stores, so it counts as
    // listed. With one device "a" and "b" stored, the rows are automatic, "a" and the disconnected
    // row carrying "b", at position 2.
    bool listed = micDeviceUID.empty();
    for (const auto& device : devices) {
        rows.push_back({device.name, device.uid});
        listed = listed || device.uid == micDeviceUID;
    }
    if (!listed) rows.push_back({"Selected device (disconnected)", micDeviceUID});
    return rows;
}

std::vector<PickerRow> AutoApplyTransformPicker::rows(const std::vector<CustomTransform>& transforms) {
    std::vector<PickerRow> rows{{"Off", ""}, {"Improve", "polish"}, {"Prompt Engineer", "promptEngineer"}};
    if (transforms.empty()) return rows;
    // The divider takes position 3, so the first custom transform is at 4: a stored "custom:7" is
    // found there when the first transform's id is 7.
    rows.push_back({"", "", true});
    for (const auto& transform : transforms) rows.push_back({transform.name, "custom:" + transform.id});
    return rows;
}

std::optional<std::size_t> selectedRow(const std::vector<PickerRow>& rows, const std::string& value) {
    // A divider's value is empty, like that of "Off", so dividers are passed over. If two rows
    // store the same value, the first one wins.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].divider && rows[i].value == value) return i;
    return std::nullopt;
}

// Starts from the store's present record, not from the page's model, so fields changed elsewhere
// are kept. The record is set before saveSettings, which takes no argument and so works from what
// the store holds.
void saveSetting(AppStore& store, const std::function<void(Settings&)>& change) {
    Settings next = store.settings.value();
    change(next);
    store.settings.set(std::move(next));
    store.saveSettings();
}

// Built once and kept for the whole run, so references to its rows stay valid. A row's position
// here is also its index among the page's recorders, their looks and their views.
const std::array<RecorderRow, 3>& recorderRows() {
    static const std::array<RecorderRow, 3> rows{{
        {"Start / stop dictation", "Start / stop dictation", &Settings::toggleChord, ShortcutValidator::defaultToggle},
        {"Slate (tap · hold · double-tap)", "Slate", &Settings::slateChord, ShortcutValidator::defaultSlate},
        {"Cycle cleanup style", "Cycle style", &Settings::cycleChord, ShortcutValidator::defaultCycle},
    }};
    return rows;
}

std::vector<ShortcutValidator::LabeledChord> otherChords(const Settings& settings, std::size_t row) {
    std::vector<ShortcutValidator::LabeledChord> others;
    const auto& rows = recorderRows();
    // Row 1 gets "Start / stop dictation" and "Cycle style"; a row is never compared with its own
    // chord.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (i != row) others.push_back({std::string(rows[i].shortName), settings.*rows[i].field});
    return others;
}

SettingsPageLook SettingsPageModel::look() const {
    SettingsPageLook look;
    look.shown = shown();
    look.settings = settings;
    look.recorders = recorders;
    look.inputs = inputRows(inputDevices, settings.micDeviceUID);
    // The position refers to the list made just above, so both have to be built from the same
    // stored uid.
    look.input = selectedRow(look.inputs, settings.micDeviceUID);
    look.languages = LanguageMultiSelectSection::filtered(languageQuery, settings.dictationLanguageIds);
    look.languageQuery = languageQuery;
    // Without a transform list the picker offers the three built-in rows only, and a stored custom
    // transform then leaves no row chosen.
    look.autoApply = AutoApplyTransformPicker::rows(transformList ? transforms : std::vector<CustomTransform>{});
    look.autoApplied = selectedRow(look.autoApply, settings.autoApplyTransform);
    look.version = version;
    return look;
}

} // namespace scrivet
