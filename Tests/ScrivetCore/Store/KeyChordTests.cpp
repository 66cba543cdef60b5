/*
 * Checks the rules for keyboard shortcuts and for the hold-to-talk key. validate turns a chord and
 * the chords already taken into a verdict, which nameOf flattens to a word so that tables can
 * compare it. The remaining tests cover reading modifier flags: whether a held key is down, which
 * glyphs a chord shows, and which bits survive when a chord is captured. Chords and system events
 * use different bit layouts, KeyChord's and ModifierFlags', and carbonModifiers converts from the
 * second to the first.
 */
#include "ScrivetCore/Store/KeyChord.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scrivet::keychord_tests {
namespace {

using namespace ShortcutValidator;

std::string nameOf(const Verdict& verdict) {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            // The last branch takes whatever is left and reads its label, so a new verdict type
            // without a label fails to compile here instead of passing as a conflict.
            if constexpr (std::is_same_v<V, Ok>) return "ok";
            else if constexpr (std::is_same_v<V, NeedsModifier>) return "needsModifier";
            else if constexpr (std::is_same_v<V, SystemReserved>) return "systemReserved";
            else if constexpr (std::is_same_v<V, InvalidKey>) return "invalidKey";
            else return "conflict(" + v.label + ")";
        },
        verdict);
}

constexpr std::uint32_t cmd = KeyChord::command, shift = KeyChord::shift, opt = KeyChord::option, ctrl = KeyChord::control;

TEST(ShortcutValidator, FirstRuleThatAppliesDecides) {
    // Toggle and Second hold the same chord, so the expected conflict(Toggle) shows that the first
    // match in the list is reported.
    const std::vector<LabeledChord> others{{"Toggle", {2, cmd | shift}}, {"Slate", {1, ctrl | opt}},
                                           {"Second", {2, cmd | shift}}};
    struct Case { KeyChord chord; const char* verdict; };
    // Key 58 without modifiers is invalidKey, so the key is checked before the need for a
    // modifier. Bits outside the four modifiers are invalid too. Reserved and taken chords match
    // only with their exact modifiers: key 8 is refused with command but fine with command and
    // shift, and adding shift to Slate's chord frees it. Key 96 passes with no modifier at all.
    const std::vector<Case> cases{
        {{128, cmd}, "invalidKey"},          {{58, cmd}, "invalidKey"},           {{58, 0}, "invalidKey"},
        {{54, ctrl | opt}, "invalidKey"},    {{63, cmd}, "invalidKey"},           {{2, cmd | 0x400}, "invalidKey"},
        {{2, cmd | 0x20000}, "invalidKey"},  {{96, 0}, "ok"},                     {{96, shift}, "ok"},
        {{0, shift}, "needsModifier"},       {{0, 0}, "needsModifier"},           {{8, cmd}, "systemReserved"},
        {{8, cmd | shift}, "ok"},            {{49, cmd | opt}, "systemReserved"}, {{49, ctrl}, "ok"},
        {{46, cmd}, "systemReserved"},       {{46, cmd | shift}, "ok"},           {{6, cmd | shift}, "systemReserved"},
        {{53, cmd | opt}, "systemReserved"}, {{48, cmd | shift}, "systemReserved"}, {{50, cmd}, "systemReserved"},
        {{20, cmd | shift}, "systemReserved"}, {{43, cmd}, "systemReserved"},     {{43, cmd | shift}, "ok"},
        {{2, cmd | shift}, "conflict(Toggle)"}, {{1, ctrl | opt}, "conflict(Slate)"}, {{1, ctrl | opt | shift}, "ok"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nameOf(validate(c.chord, others)), c.verdict) << c.chord.keyCode << "/" << c.chord.modifiers;
}

TEST(ShortcutValidator, ReservedSetHoldsExactlyTwentySevenChords) {
    int reserved = 0;
    // Tries 128 keys with six modifier sets, 768 chords in all. The list of taken chords is empty,
    // so no conflict can arise. A reserved chord with another set, say command, shift and option,
    // is counted only once that set is added here.
    for (std::uint32_t key = 0; key < 128; ++key)
        for (const std::uint32_t mods : {cmd, cmd | shift, cmd | opt, ctrl, ctrl | opt, cmd | ctrl})
            reserved += std::holds_alternative<SystemReserved>(validate({key, mods}, {})) ? 1 : 0;
    EXPECT_EQ(reserved, 27);
    // The defaults must pass, because settings fall back to them when the stored chords are
    // refused.
    for (const auto chord : {defaultToggle, defaultCycle, defaultSlate}) EXPECT_EQ(nameOf(validate(chord, {})), "ok");
}

TEST(HoldToTalkKey, IsDownReadsTheRightDeviceBitElseTheGenericFlag) {
    using namespace ModifierFlags;
    struct Case { HoldToTalkKey key; std::uint64_t flags; bool down; const char* why; };
    // When a left or right device bit is present, the right one decides, so left command alone is
    // not down although the generic flag is set. Without device bits the generic flag is enough.
    // The globe key looks at the Fn flag alone.
    const std::vector<Case> cases{
        {HoldToTalkKey::globe, secondaryFn, true, "Fn flag alone"},
        {HoldToTalkKey::globe, command | rightCommandDevice, false, "no Fn flag"},
        {HoldToTalkKey::rightCommand, command | rightCommandDevice, true, "right ⌘"},
        {HoldToTalkKey::rightCommand, command | leftCommandDevice, false, "left ⌘ only"},
        {HoldToTalkKey::rightCommand, command | leftCommandDevice | rightCommandDevice, true, "both ⌘"},
        {HoldToTalkKey::rightCommand, command, true, "generic flag without device bits"},
        {HoldToTalkKey::rightCommand, 0, false, "nothing"},
        {HoldToTalkKey::rightOption, alternate | rightAlternateDevice, true, "right ⌥"},
        {HoldToTalkKey::rightOption, alternate | leftAlternateDevice, false, "left ⌥ only"},
        {HoldToTalkKey::rightOption, alternate, true, "generic ⌥"},
        {HoldToTalkKey::rightOption, command | rightCommandDevice, false, "another modifier"},
        {HoldToTalkKey::rightControl, control | rightControlDevice, true, "right ⌃"},
        {HoldToTalkKey::rightControl, control | leftControlDevice, false, "left ⌃ only"},
        {HoldToTalkKey::rightControl, control, true, "generic ⌃"},
    };
    for (const auto& c : cases) EXPECT_EQ(isDown(c.key, c.flags), c.down) << c.why;
}

TEST(HoldToTalkKey, TraceNamesAndKeyCodes) {
    // Matched by position with allHoldToTalkKeys, so a key added there needs an entry at the same
    // place here, or the loop reads past the end.
    const std::vector<std::pair<std::string_view, std::uint32_t>> expected{
        {"fn", 63}, {"rightcommand", 54}, {"rightoption", 61}, {"rightcontrol", 62}};
    for (std::size_t i = 0; i < allHoldToTalkKeys.size(); ++i) {
        EXPECT_EQ(traceName(allHoldToTalkKeys[i]), expected[i].first);
        EXPECT_EQ(keyCode(allHoldToTalkKeys[i]), expected[i].second);
    }
}

TEST(KeyChord, ModifierGlyphsComeInAFixedOrder) {
    using G = std::vector<std::string_view>;
    // The order is control, option, shift, command, whatever the order of the bits; in the third
    // check the unknown bits 0x1 and 0x400 add no glyph.
    EXPECT_EQ(KeyChord::modifierGlyphs(cmd | shift), (G{"⇧", "⌘"}));
    EXPECT_EQ(KeyChord::modifierGlyphs(cmd | shift | opt | ctrl), (G{"⌃", "⌥", "⇧", "⌘"}));
    EXPECT_EQ(KeyChord::modifierGlyphs(ctrl | cmd | 0x1 | 0x400), (G{"⌃", "⌘"}));
    EXPECT_TRUE(KeyChord::modifierGlyphs(0).empty());
}

TEST(ShortcutCapture, CarbonModifiersKeepOnlyTheFourModifiers) {
    namespace F = ModifierFlags;
    // Caps lock and Fn must drop out here, since validate refuses a chord with any bit beyond the
    // four modifiers; otherwise a shortcut recorded with caps lock on would be rejected.
    EXPECT_EQ(ShortcutCapture::carbonModifiers(F::command | F::capsLock), cmd);
    EXPECT_EQ(ShortcutCapture::carbonModifiers(F::command | F::shift | F::alternate | F::control | F::secondaryFn | 0x200000),
              cmd | shift | opt | ctrl);
    EXPECT_EQ(ShortcutCapture::carbonModifiers(F::secondaryFn | F::capsLock), 0u);
}

} // namespace
} // namespace scrivet::keychord_tests
