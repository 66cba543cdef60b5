/*
 * Plain functions that turn settings and state into the words and flags the onboarding screens
 * show. They keep no state; the status line takes its hold key name from the same look as the cap,
 * so the two cannot disagree.
 */
#include "ScrivetMac/Onboarding/OnboardingLooks.hpp"

#include "ScrivetCore/Support/Text.hpp"

namespace scrivet {

namespace {

bool isBlankCharacter(char32_t cp) { return Text::isWhiteSpace(cp) && !Text::isNewline(cp); }

} // namespace

MicrophoneLook microphoneLook(bool micDenied, bool micGranted, bool canOpenSettings) {
    // Filled by position, in the struct's order: message, granted, asks, opensSettings. With
    // neither flag set, only asks is true.
    return {micDenied ? microphoneOffNote(canOpenSettings, OnboardingText::notes) : std::string(OnboardingText::microphoneMessage),
            micGranted, !micGranted && !micDenied, !micGranted && micDenied && canOpenSettings};
}

HoldKeyLook holdKeyLook(HoldToTalkKey key) {
    const std::string name(KeyLabels::holdKeyLabel(key));
    // Every hold key is named in words here ("Right Ctrl"), so its cap is the wide one.
    return {{name, true}, "hold or tap " + name, name};
}

std::vector<KeyCapLook> chordCaps(const KeyChord& chord, const KeyLabels::LayoutText& layout) {
    std::vector<KeyCapLook> caps;
    for (const auto modifier : KeyLabels::modifierNames(chord.modifiers)) caps.push_back({std::string(modifier), false});
    // The key is added even when there are no modifiers, so the list is never empty.
    caps.push_back({KeyLabels::keyLabel(chord.keyCode, layout), false});
    return caps;
}

std::string practiceStatusLine(const ShortcutConfig& shortcuts, bool holdEnabled, bool succeeded,
                               const KeyLabels::LayoutText& layout) {
    if (succeeded) return std::string(OnboardingText::heardYou);
    const std::string how = holdEnabled ? "hold " + holdKeyLook(shortcuts.holdKey).name
                                        : "press " + KeyLabels::displayText(shortcuts.toggle, layout);
    return "Try it now — " + how + " and say: testing one two three";
}

PracticeSituation practiceSituation(bool signedIn, bool hasPracticeTake, bool succeeded) {
    // Success counts only once both conditions hold.
    if (!signedIn || !hasPracticeTake) return PracticeSituation::signInFirst;
    return succeeded ? PracticeSituation::success : PracticeSituation::waiting;
}

std::string blanksTrimmed(std::string_view text) { return Text::trimmed(text, isBlankCharacter); }

bool showsBeforeAfter(const std::optional<PracticeResult>& result) {
    if (!result) return false;
    // "Hello " against "hello" is no change and hides the pair; "hello" against "hello." shows it.
    return Text::lowercased(blanksTrimmed(result->raw)) != Text::lowercased(blanksTrimmed(result->cleaned));
}

} // namespace scrivet
