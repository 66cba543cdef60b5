#pragma once
// The field in which the user sets one global shortcut by pressing it. A click starts a recording: the
// global shortcuts are paused through the `ShortcutRecording` seam (one session per recording, ended
// exactly once), and the recording announces itself with `scrivetShortcutRecordingBegan` so that any
// other field recording stops (its session ends after the new one began, so the shortcuts stay paused).
// The next key press is tried as the chord: accepted, it goes to `onCommit` and the recording ends;
// refused, the reason shows under the field and the recording goes on. Esc or Backspace alone ends it
// without a change; a key's auto-repeats are ignored. Every key name shown is a `KeyLabels` name.
//
// The field has no Qt: its view feeds it the key presses and modifier changes of the application's
// local key monitor (ShortcutKeyEvents.hpp) and draws its look.
//
// Thread safety: main thread only.

#include "ScrivetMac/Hotkey/KeyLabels.hpp"

#include "ScrivetCore/Store/KeyChord.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

class NotificationCenter;
class ShortcutRecording;

namespace AppNotification {
// Posted as a shortcut recorder starts recording; its object is the recording's session (a Uuid).
inline constexpr std::string_view scrivetShortcutRecordingBegan = "scrivetShortcutRecordingBegan";
} // namespace AppNotification

// What the field's view draws.
struct ShortcutRecorderLook {
    std::string label;
    std::string text;        // "Ctrl+Shift+D", or while recording the modifiers held or "Press keys…"
    std::string help;        // the field's tooltip
    bool recording = false;
    std::optional<std::string> resetHelp; // "Reset to …" while the reset button shows
    std::optional<std::string> error;     // the last refusal
    bool operator==(const ShortcutRecorderLook&) const = default;
};

// A key press as the field reads it: the stored key code of the key (none for a key no stored code
// names), the Carbon modifier bits held, and whether it is an auto-repeat.
struct RecorderKeyPress {
    std::optional<std::uint32_t> keyCode;
    std::uint32_t modifiers = 0;
    bool autoRepeat = false;
};

// The refusal text of a validator's verdict for `chord`; none when it is accepted.
std::optional<std::string> refusalMessage(const ShortcutValidator::Verdict& verdict, const KeyChord& chord,
                                          const KeyLabels::LayoutText& layout);
// The modifiers held while recording: "Ctrl+Shift", "" when none.
std::string heldModifiersText(std::uint32_t carbon);

class ShortcutRecorderField {
public:
    struct Seams {
        ShortcutRecording& recording;
        NotificationCenter& notifications;
        KeyLabels::LayoutText layout;
    };
    using Commit = std::function<void(const KeyChord&)>;

    static constexpr std::uint32_t escapeKeyCode = 53;
    static constexpr std::uint32_t deleteKeyCode = 51;

    ShortcutRecorderField(std::string label, KeyChord chord, KeyChord defaultChord,
                          std::vector<ShortcutValidator::LabeledChord> others, Commit onCommit, Seams seams);
    // A field that goes ends its recording.
    ~ShortcutRecorderField();
    ShortcutRecorderField(const ShortcutRecorderField&) = delete;
    ShortcutRecorderField& operator=(const ShortcutRecorderField&) = delete;

    // Runs after every change of what the field shows, and as a recording begins or ends.
    std::function<void()> changed;

    // The host's chords after a change of the settings.
    void setChords(const KeyChord& chord, const std::vector<ShortcutValidator::LabeledChord>& others);

    // The field button: ends a recording under way, else begins one.
    void click();
    void beginRecording();
    void endRecording();
    // A key press while recording; true when the field consumed it (every press while recording).
    bool keyDown(const RecorderKeyPress& press);
    // The modifiers held changed while recording; true when consumed.
    bool modifiersChanged(std::uint32_t carbon);
    // The reset button: the default chord tried like a pressed one.
    void reset();
    // Tries a chord: accepted, it is committed and true is returned; refused, the reason shows.
    bool attemptCommit(const KeyChord& chord);
    // A window is about to close: a recording ends.
    void windowWillClose() { endRecording(); }

    bool recording() const { return recording_; }
    const Uuid& sessionID() const { return sessionID_; }
    const KeyChord& chord() const { return chord_; }
    ShortcutRecorderLook look() const;

private:
    void otherBegan(const std::any& object);
    void announce();

    std::string label_;
    KeyChord chord_;
    KeyChord defaultChord_;
    std::vector<ShortcutValidator::LabeledChord> others_;
    Commit onCommit_;
    Seams seams_;
    bool recording_ = false;
    std::string heldPreview_;
    std::optional<std::string> errorText_;
    Uuid sessionID_ = Uuid::random();
    std::size_t observer_ = 0;
};

} // namespace scrivet
