/*
 * Checks how settings are read from JSON, with the chord and hold-to-talk types they contain.
 * Decoding starts from the defaults and lets the stored keys override them. Some fields forgive
 * bad values and keep their default, while others fail the whole record; the tolerant table and
 * the wrong-types test mark out that border. The three chords are first read one by one and then
 * judged together by sanitizedChords, which keeps all of them or none.
 */
#include "ScrivetCore/Store/Settings.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivet {
namespace {

Settings decode(std::string_view text) { return parseJson(text).get<Settings>(); }

TEST(ShortcutValidator, ValidityOfSingleChords) {
    struct Case { KeyChord chord; bool valid; const char* why; };
    // The modifier numbers are sums: 768 is 256 for ⌘ plus 512 for ⇧, and 6144 is 4096 for ⌃ plus
    // 2048 for ⌥. Shift alone is enough for a function key but not for a letter. The key code may
    // run from 0 to 127, without the modifier keys such as 54 and 63.
    const std::vector<Case> cases{
        {{2, 768}, true, "⌘⇧D"},
        {{1, 6144}, true, "⌃⌥S"},
        {{122, 0}, true, "bare F1"},
        {{90, 512}, true, "⇧F20"},
        {{2, 0}, false, "bare letter"},
        {{2, 512}, false, "⇧ only with a letter"},
        {{127, 256}, true, "highest key code"},
        {{128, 256}, false, "key code too high"},
        {{54, 256}, false, "modifier key 54"},
        {{63, 256}, false, "modifier key 63"},
        {{53, 256}, true, "key 53"},
        {{64, 256}, true, "key 64 (F17)"},
        {{2, 256 | 1}, false, "a stray bit"},
        {{2, 256 | 8192}, false, "caps-lock bit"},
    };
    for (const auto& c : cases) EXPECT_EQ(ShortcutValidator::isValid(c.chord), c.valid) << c.why;
}

TEST(ShortcutValidator, SanitizedChordsKeepsAValidDistinctTripleElseAllDefaults) {
    using ShortcutValidator::sanitizedChords;
    const ShortcutValidator::Chords defaults{{2, 768}, {46, 768}, {1, 6144}};
    // Three valid, distinct chords that differ from the defaults, so a reset cannot be mistaken
    // for a kept triple.
    const KeyChord a{3, 256 | 2048}, b{4, 4096}, c{122, 0};
    EXPECT_EQ(sanitizedChords(a, b, c), (ShortcutValidator::Chords{a, b, c}));
    // One fault resets all three. Replacing only the faulty chord could create a new clash,
    // because its default may already be in use for another action.
    EXPECT_EQ(sanitizedChords(a, a, c), defaults);
    EXPECT_EQ(sanitizedChords(a, b, a), defaults);
    EXPECT_EQ(sanitizedChords(a, b, b), defaults);
    EXPECT_EQ(sanitizedChords(a, b, {2, 0}), defaults);
    // The chord is well formed but reserved, so passing isValid is not enough to be kept.
    EXPECT_EQ(sanitizedChords(a, {12, 256}, c), defaults) << "a stored ⌘Q";
    EXPECT_EQ(sanitizedChords({1, 6144}, b, {1, 6144}), defaults) << "toggle and Slate both ⌃⌥S";
    EXPECT_EQ(sanitizedChords(defaults.toggle, defaults.cycle, defaults.slate), defaults);
}

TEST(KeyChord, JsonFormKeepsStoredCodesAndBits) {
    const KeyChord chord{40, 4096 | 2048};
    EXPECT_EQ(dumpJson(Json(chord)), R"({"keyCode":40,"modifiers":6144})");
    EXPECT_EQ(parseJson(R"({"keyCode":40,"modifiers":6144})").get<KeyChord>(), chord);
    // Codes must fit 32 unsigned bits: -1 is below the range and 4294967296 is one above it. A
    // string, a missing key and an array fail as well.
    for (const char* bad : {R"({"keyCode":-1,"modifiers":0})", R"({"keyCode":4294967296,"modifiers":0})",
                            R"({"keyCode":"2","modifiers":0})", R"({"modifiers":0})", R"([2,768])"})
        EXPECT_THROW(parseJson(bad).get<KeyChord>(), ScrivetError) << bad;
    // Equal chords must hash alike to work as keys in an unordered container; 4096 | 2048 and 6144
    // are the same bits.
    EXPECT_EQ(std::hash<KeyChord>{}(chord), std::hash<KeyChord>{}(KeyChord{40, 6144}));
}

TEST(HoldToTalkKey, RawValuesRoundTripAndUnknownFails) {
    for (const auto key : allHoldToTalkKeys) EXPECT_EQ(parseJson(dumpJson(Json(key))).get<HoldToTalkKey>(), key);
    EXPECT_EQ(toRaw(HoldToTalkKey::rightOption), "rightOption");
    // On its own an unknown name throws. Settings catches this case and keeps the default key, as
    // the table below shows for capsLock.
    EXPECT_THROW(parseJson(R"("leftShift")").get<HoldToTalkKey>(), ScrivetError);
}

TEST(Settings, EmptyObjectGivesTheDefaults) {
    const auto s = decode("{}");
    EXPECT_EQ(s, Settings());
    // The literals are needed besides the comparison with Settings(), which would still pass if a
    // default were changed by accident.
    EXPECT_EQ(s.dictationLanguageIds, std::vector<std::string>{"en"});
    EXPECT_EQ(s.toggleChord, (KeyChord{2, 768}));
    EXPECT_EQ(s.cycleChord, (KeyChord{46, 768}));
    EXPECT_EQ(s.slateChord, (KeyChord{1, 6144}));
    EXPECT_EQ(s.formattingMode, FormattingMode::polished);
    EXPECT_TRUE(s.holdToTalkFn);
    EXPECT_FALSE(s.autoSend);
}

TEST(Settings, TolerantDecodingTable) {
    struct Case {
        const char* json;
        // Each case states only how the result differs from the defaults; an empty function means
        // that the input changed nothing.
        std::function<void(Settings&)> expect; // applied to the defaults
    };
    // A non-empty dictationLanguageIds wins over the single dictationLanguageId, even with an
    // unknown id such as xx; an empty or null list falls back to the single one. A chord that is
    // null or cannot be read takes its own default and leaves the others alone, but one that reads
    // and then proves invalid, reserved or a duplicate resets all three. So a toggle of 46 with
    // 768 loses everything, as the default cycle chord already has it.
    const std::vector<Case> cases{
        {R"({"transcriptionEngine":"parakeet"})", [](Settings&) {}},
        {R"({"transcriptionEngine":12})", [](Settings&) {}},
        {R"({"dictationLanguageId":"de"})", [](Settings& s) { s.dictationLanguageIds = {"de"}; }},
        {R"({"dictationLanguageIds":[],"dictationLanguageId":"fr"})", [](Settings& s) { s.dictationLanguageIds = {"fr"}; }},
        {R"({"dictationLanguageIds":null,"dictationLanguageId":"fr"})", [](Settings& s) { s.dictationLanguageIds = {"fr"}; }},
        {R"({"dictationLanguageIds":["es","xx"],"dictationLanguageId":"fr"})",
         [](Settings& s) { s.dictationLanguageIds = {"es", "xx"}; }},
        {R"({"dictationLanguageId":7})", [](Settings&) {}},
        {R"({"toggleChord":{"keyCode":46,"modifiers":768}})",
         [](Settings&) {}}, // equals the cycle chord: all three defaults
        {R"({"toggleChord":{"keyCode":3,"modifiers":2304},"cycleChord":{"keyCode":3,"modifiers":2304},"slateChord":{"keyCode":5,"modifiers":4096}})",
         [](Settings&) {}},
        {R"({"toggleChord":"cmd-shift-d","slateChord":{"keyCode":5,"modifiers":4096}})",
         [](Settings& s) { s.slateChord = {5, 4096}; }},
        {R"({"toggleChord":{"keyCode":3,"modifiers":2304},"cycleChord":{"keyCode":2,"modifiers":0}})",
         [](Settings&) {}}, // an invalid chord resets a valid one too
        {R"({"toggleChord":{"keyCode":3,"modifiers":2304},"cycleChord":null,"slateChord":{"keyCode":122,"modifiers":0}})",
         [](Settings& s) { s.toggleChord = {3, 2304}; s.slateChord = {122, 0}; }},
        {R"({"toggleChord":{"keyCode":3,"modifiers":256},"slateChord":{"keyCode":5,"modifiers":4096}})",
         [](Settings&) {}}, // ⌘F is reserved: all three defaults
        {R"({"holdToTalkKey":"capsLock","playSounds":false})", [](Settings& s) { s.playSounds = false; }},
        {R"({"holdToTalkKey":"rightOption"})", [](Settings& s) { s.holdToTalkKey = HoldToTalkKey::rightOption; }},
        {R"({"formattingMode":"structured","autoApplyTransform":"custom:7","micDeviceUID":"usb-1"})",
         [](Settings& s) {
             s.formattingMode = FormattingMode::structured;
             s.autoApplyTransform = "custom:7";
             s.micDeviceUID = "usb-1";
         }},
        {R"({"launchAtLogin":null,"onboardingCompleted":true,"unknownKey":[1,2]})",
         [](Settings& s) { s.onboardingCompleted = true; }},
    };
    for (const auto& c : cases) {
        Settings expected;
        c.expect(expected);
        Settings actual;
        // ASSERT stops the table at the first input that throws, since the comparisons after it
        // would only look at an untouched Settings.
        ASSERT_NO_THROW(actual = decode(c.json)) << c.json;
        EXPECT_EQ(actual, expected) << c.json;
        // Checked against groq by name, because the comparison above would pass if the default
        // engine and the decoded one changed together.
        EXPECT_EQ(actual.transcriptionEngine, TranscriptionEngine::groq) << c.json;
    }
}

TEST(Settings, WrongTypesFailTheWholeRecord) {
    // Unlike the engine and the hold-to-talk key, formattingMode does not forgive an unknown name.
    // The language list may be null or empty, but a string in its place or a number inside it
    // fails the record.
    for (const char* bad : {R"([])", R"("settings")", R"({"playSounds":"yes"})", R"({"autoSend":1})",
                            R"({"formattingMode":"fancy"})", R"({"formattingMode":3})",
                            R"({"dictationLanguageIds":"en"})", R"({"dictationLanguageIds":["en",4]})",
                            R"({"autoApplyTransform":false})", R"({"micDeviceUID":{}})",
                            R"({"onboardingCompleted":"true"})"})
        EXPECT_THROW(decode(bad), ScrivetError) << bad;
}

TEST(Settings, EncodesAllTwentyKeysAndRoundTrips) {
    Settings s;
    s.transcriptionEngine = TranscriptionEngine::parakeet;
    s.formattingMode = FormattingMode::clean;
    s.dictationLanguageIds = {"de", "en"};
    // Valid, unreserved and distinct from the other two chords; otherwise reading would reset it
    // and the round trip could not succeed.
    s.toggleChord = {3, 2304};
    s.holdToTalkKey = HoldToTalkKey::rightControl;
    s.autoApplyTransform = "polish";
    const Json j = s;
    // All twenty keys are written, including those of fields still at their default.
    EXPECT_EQ(j.size(), 20u);
    EXPECT_EQ(j.at("transcriptionEngine"), "parakeet"); // written as held; reading forces groq
    const auto back = j.get<Settings>();
    Settings expected = s;
    // The engine is the one field that does not survive the trip: parakeet is written, groq is
    // read, and the next write stores groq.
    expected.transcriptionEngine = TranscriptionEngine::groq;
    EXPECT_EQ(back, expected);
    EXPECT_EQ(Json(back).at("transcriptionEngine"), "groq");
}

} // namespace
} // namespace scrivet
