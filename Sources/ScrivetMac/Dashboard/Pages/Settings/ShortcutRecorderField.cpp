/*
 * Records one shortcut as a small state machine that is either idle or recording. beginRecording
 * opens a session that pauses the shortcuts and posts its ID; keyDown then cancels, refuses or
 * tries each press through attemptCommit, and endRecording closes the same session. Fields share
 * no state directly: each hears the posted IDs and stops when one is not its own. Changes reach
 * the view through announce, after which look rebuilds what is drawn.
 */
#include "ScrivetMac/Dashboard/Pages/Settings/ShortcutRecorderField.hpp"

#include "ScrivetMac/Dashboard/Pages/PageInputs.hpp"

#include "ScrivetCore/Support/AppNotifications.hpp"

namespace scrivet {

namespace {

// Pass a single known modifier bit: front() needs a list that is not empty.
std::string_view modifierName(std::uint32_t bit) { return KeyLabels::modifierNames(bit).front(); }

} // namespace

std::optional<std::string> refusalMessage(const ShortcutValidator::Verdict& verdict, const KeyChord& chord,
                                          const KeyLabels::LayoutText& layout) {
    using namespace ShortcutValidator;
    if (std::holds_alternative<Ok>(verdict)) return std::nullopt;
    if (std::holds_alternative<NeedsModifier>(verdict))
        // The three modifiers that make a shortcut, named as this desktop's keys.
        return "Add " + std::string(modifierName(KeyChord::command)) + ", " + std::string(modifierName(KeyChord::control)) +
               " or " + std::string(modifierName(KeyChord::option)) + " — a bare key would block typing.";
    if (std::holds_alternative<SystemReserved>(verdict)) return KeyLabels::displayText(chord, layout) + " is reserved.";
    if (const auto* conflict = std::get_if<Conflict>(&verdict))
        return KeyLabels::displayText(chord, layout) + " is already used by " + conflict->label + ".";
    // InvalidKey ends up here, as the verdict left after the cases above.
    return "That key can't be part of a shortcut.";
}

std::string heldModifiersText(std::uint32_t carbon) {
    std::string text;
    for (const auto name : KeyLabels::modifierNames(carbon)) {
        if (!text.empty()) text += '+';
        text += name;
    }
    return text;
}

ShortcutRecorderField::ShortcutRecorderField(std::string label, KeyChord chord, KeyChord defaultChord,
                                             std::vector<ShortcutValidator::LabeledChord> others, Commit onCommit,
                                             Seams seams)
    : label_(std::move(label)), chord_(chord), defaultChord_(defaultChord), others_(std::move(others)),
      onCommit_(std::move(onCommit)), seams_(std::move(seams)) {
    // The observer holds a bare pointer to this field, so the destructor has to remove it.
    observer_ = seams_.notifications.addObserver(
        AppNotification::scrivetShortcutRecordingBegan,
        NotificationCenter::ObjectObserver(
            [this](const NotificationCenter::UserInfo&, const std::any& object) { otherBegan(object); }));
}

ShortcutRecorderField::~ShortcutRecorderField() {
    seams_.notifications.removeObserver(observer_);
    // Cleared before endRecording, whose announce would otherwise call back into a view while the
    // field is being destroyed.
    changed = nullptr;
    endRecording();
}

void ShortcutRecorderField::setChords(const KeyChord& chord, const std::vector<ShortcutValidator::LabeledChord>& others) {
    chord_ = chord;
    others_ = others;
}

void ShortcutRecorderField::click() {
    if (recording_)
        endRecording();
    else
        beginRecording();
}

void ShortcutRecorderField::beginRecording() {
    if (recording_) return;
    // A new ID for each recording, stored first because endRecording must hand back the same one
    // and otherBegan compares against it.
    sessionID_ = Uuid::random();
    seams_.recording.beginShortcutRecording(sessionID_);
    // Marked recording before the notice, so that this field's own announcement never ends it.
    recording_ = true;
    errorText_.reset();
    heldPreview_.clear();
    seams_.notifications.post(AppNotification::scrivetShortcutRecordingBegan, {}, std::any(sessionID_));
    announce();
}

// Does nothing when idle, so click, a closing window and the destructor can all call it without
// ending a session twice. The refusal text stays, so after Esc the last reason still shows until
// the next recording or attempt.
void ShortcutRecorderField::endRecording() {
    if (!recording_) return;
    seams_.recording.endShortcutRecording(sessionID_);
    recording_ = false;
    heldPreview_.clear();
    announce();
}

bool ShortcutRecorderField::keyDown(const RecorderKeyPress& press) {
    if (!recording_) return false;
    if (press.autoRepeat) return true;
    const std::uint32_t modifiers = press.modifiers & (KeyChord::command | KeyChord::shift | KeyChord::option | KeyChord::control);
    // Only the bare keys cancel: Ctrl+Backspace goes on to be tried as a chord. An empty key code
    // equals neither constant and falls through to the refusal below.
    if (modifiers == 0 && (press.keyCode == escapeKeyCode || press.keyCode == deleteKeyCode)) {
        endRecording();
        return true;
    }
    if (!press.keyCode) {
        // A key that no stored key code names cannot be grabbed.
        errorText_ = refusalMessage(ShortcutValidator::InvalidKey{}, {}, seams_.layout);
        announce();
        return true;
    }
    // The commit runs inside attemptCommit while the session is still open, so the shortcuts stay
    // paused until the new chord has been handed over.
    if (attemptCommit({*press.keyCode, modifiers})) endRecording();
    return true;
}

bool ShortcutRecorderField::modifiersChanged(std::uint32_t carbon) {
    if (!recording_) return false;
    heldPreview_ = heldModifiersText(carbon);
    announce();
    return true;
}

void ShortcutRecorderField::reset() { attemptCommit(defaultChord_); }

// An empty refusal text is what marks acceptance. chord_ is not touched here, so look keeps
// showing the old chord until the host calls setChords. onCommit_ must not destroy the field,
// whose members are used after it returns.
bool ShortcutRecorderField::attemptCommit(const KeyChord& chord) {
    const auto verdict = ShortcutValidator::validate(chord, others_);
    errorText_ = refusalMessage(verdict, chord, seams_.layout);
    const bool accepted = !errorText_;
    if (accepted && onCommit_) onCommit_(chord);
    announce();
    return accepted;
}

void ShortcutRecorderField::otherBegan(const std::any& object) {
    const auto* session = std::any_cast<Uuid>(&object);
    // The field's own notice carries sessionID_ and is passed over; a notice whose object is not a
    // Uuid ends the recording too.
    if (recording_ && (!session || *session != sessionID_)) endRecording();
}

void ShortcutRecorderField::announce() {
    if (changed) changed();
}

ShortcutRecorderLook ShortcutRecorderField::look() const {
    ShortcutRecorderLook look;
    look.label = label_;
    look.recording = recording_;
    if (recording_) {
        look.text = heldPreview_.empty() ? "Press keys…" : heldPreview_;
        look.help = "Press the new shortcut — Esc cancels";
    } else {
        look.text = KeyLabels::displayText(chord_, seams_.layout);
        look.help = "Click, then press the new shortcut";
    }
    // Reset is offered only when idle and when it would change the chord.
    if (!recording_ && chord_ != defaultChord_) look.resetHelp = "Reset to " + KeyLabels::displayText(defaultChord_, seams_.layout);
    look.error = errorText_;
    return look;
}

} // namespace scrivet
