#pragma once
// What onboarding's screens show, without Qt: their texts, the microphone screen's states, and for the
// hotkey step the shortcut as key caps, the status line over the sandbox, which of its three
// situations shows, and when the raw transcript stands above the cleaned text. Every key name comes
// from KeyLabels, as a Linux user reads it ("Ctrl+Shift+D", "Right Ctrl").

#include "ScrivetMac/Hotkey/KeyLabels.hpp"
#include "ScrivetMac/Hotkey/ShortcutConfig.hpp"
#include "ScrivetMac/Onboarding/OnboardingModel.hpp"
#include "ScrivetMac/Onboarding/PermissionNotes.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

// One key cap: its label, and whether it is the wide cap (72 points instead of 44).
struct KeyCapLook {
    std::string label;
    bool wide = false;
    bool operator==(const KeyCapLook&) const = default;
};

// The hold-to-talk key: its cap, the caption under it and its name in the status line.
struct HoldKeyLook {
    KeyCapLook cap;
    std::string caption;
    std::string name;
    bool operator==(const HoldKeyLook&) const = default;
};

HoldKeyLook holdKeyLook(HoldToTalkKey key);
// The toggle chord's caps: the modifiers in the order Ctrl, Alt, Shift, Super, then the key.
std::vector<KeyCapLook> chordCaps(const KeyChord& chord, const KeyLabels::LayoutText& layout);

// "Try it now — press Ctrl+Shift+D and say: testing one two three" (or "hold Right Ctrl" while
// hold-to-talk is on) before the success, "Heard you perfectly" after.
std::string practiceStatusLine(const ShortcutConfig& shortcuts, bool holdEnabled, bool succeeded,
                               const KeyLabels::LayoutText& layout);

enum class PracticeSituation { signInFirst, waiting, success };
// Without an account or a take controller the sign-in note shows instead of the sandbox.
PracticeSituation practiceSituation(bool signedIn, bool hasPracticeTake, bool succeeded);

// Trims the white space that is not a line break from both ends.
std::string blanksTrimmed(std::string_view text);
// The raw transcript shows above the cleaned text only when the clean-up changed more than case and
// surrounding blanks.
bool showsBeforeAfter(const std::optional<PracticeResult>& result);

// What the microphone screen shows in each state of the model's flags.
struct MicrophoneLook {
    std::string message;
    bool granted = false;
    // "Allow microphone" shows (not granted, not refused).
    bool asks = false;
    // "Open Sound Settings" shows instead (refused, and a sound settings tool is installed); refused
    // without one, neither shows and the message says what to check.
    bool opensSettings = false;
    bool operator==(const MicrophoneLook&) const = default;
};
MicrophoneLook microphoneLook(bool micDenied, bool micGranted, bool canOpenSettings);


namespace OnboardingText {
// Onboarding's permission notes end with its screen moving on.
inline constexpr PermissionNotePlace notes{"This screen moves on by itself", "this screen moves on by itself"};
inline constexpr std::string_view appName = "Velmora";
inline constexpr std::string_view welcomeLine = "Hold a key, speak, and clean text lands in whatever app you're using.";
inline constexpr std::string_view setUp = "Set up Velmora";
inline constexpr std::string_view skipForNow = "Skip for now";
inline constexpr std::string_view continueLabel = "Continue";
inline constexpr std::string_view microphoneTitle = "Microphone";
inline constexpr std::string_view microphoneMessage =
    "Velmora listens only while you hold the key. Audio may stream directly to a speech provider or through our "
    "servers; eligible exact-English real-time dictation may also send a bounded set of synced dictionary terms to "
    "guide spelling. Velmora does not request provider storage or training. Your recent recordings are saved "
    "privately to your account for replay and can be deleted.";
inline constexpr std::string_view microphoneOn = "Microphone on";
inline constexpr std::string_view allowMicrophone = "Allow microphone";
inline constexpr std::string_view openSoundSettings = PermissionLabels::openSoundSettings;
inline constexpr std::string_view openAccessibilitySettings = PermissionLabels::openAccessibilitySettings;
inline constexpr std::string_view accessibilityTitle = "Accessibility";
inline constexpr std::string_view accessibilityMessage =
    "This is how your words get typed into other apps. Your desktop allows it once, in an X11 session.";
inline constexpr std::string_view diagramOne = "Open your desktop's settings";
inline constexpr std::string_view diagramTwo = "Accessibility";
inline constexpr std::string_view diagramThree = "Turn on assistive technologies";
inline constexpr std::string_view accessibilityOn = "Accessibility on";
inline constexpr std::string_view allowAccessibility = PermissionLabels::allowAccessibility;
inline constexpr std::string_view hotkeyTitle = "Your hotkey";
inline constexpr std::string_view hotkeyLine = "Hold the key, speak, let go. That's the whole product.";
inline constexpr std::string_view orWord = "or";
inline constexpr std::string_view toggleCaption = "toggle on and off";
inline constexpr std::string_view signInNote = "Sign-in comes next — then try your first dictation in any app.";
inline constexpr std::string_view sandboxPlaceholder = "Your words land here";
inline constexpr std::string_view heardYou = "Heard you perfectly";
inline constexpr std::string_view continueWithoutTrying = "Continue without trying";
inline constexpr std::string_view doneTitle = "Velmora lives in your system tray";
inline constexpr std::string_view doneLine =
    "Look for the Velmora mark in the tray — settings, your dictionary, and history live there. Now go speak "
    "into anything.";
inline constexpr std::string_view launchAtLoginToggle = "Open Velmora when you log in";
inline constexpr std::string_view launchAtLoginNote =
    "So your hotkey works right away. Your desktop starts it from its autostart folder — change it anytime in "
    "Settings.";
inline constexpr std::string_view finish = "Finish";
} // namespace OnboardingText

} // namespace scrivet
