// The settings page's rules without Qt: which hosted sections show, the hold key's caption, the version
// text, the microphone and auto-apply pickers' rows, one write and one settings notice per change, the
// language list's search and ticks, and the shortcut recorder's sessions, keys and refusals.

#include "ScrivetMac/Dashboard/Pages/Settings/LanguageMultiSelectSection.hpp"
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsPage.hpp"
#include "ScrivetMac/Dashboard/Pages/Settings/ShortcutRecorderField.hpp"

#include "ScrivetMac/Dashboard/Pages/PageWorld.hpp"

#include "ScrivetCore/Support/AppNotifications.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>

namespace scrivet {
namespace {

using Shown = SettingsSectionsShown;

TEST(SettingsPageRules, TheHostedSectionsShowBySignInFactsAndTransforms) {
    struct Case {
        bool signedIn, factActions, factsFetched, transformList;
        Shown shown;
    };
    // The memory text and the facts take turns: the third flag needs sign-in, the facts' actions
    // and a fetched list together, and a signed-in user lacking one of the last two gets the
    // second flag instead. The fourth flag ignores the other three inputs.
    const Case cases[] = {
        {false, true, true, false, {false, false, false, false}},  // signed out: from the permissions on
        {true, true, false, false, {true, true, false, false}},    // facts never fetched: the memory text
        {true, false, true, false, {true, true, false, false}},    // no facts' actions: the memory text
        {true, true, true, true, {true, false, true, true}},       // a fetched list (even empty): the facts
        {false, false, false, true, {false, false, false, true}},  // the transforms follow their list alone
    };
    // A failure prints the four inputs as digits, so "1010" points to the third row: signed in, no
    // facts' actions, facts fetched, no transforms.
    for (const auto& c : cases)
        EXPECT_EQ(Shown::of(c.signedIn, c.factActions, c.factsFetched, c.transformList), c.shown)
            << c.signedIn << c.factActions << c.factsFetched << c.transformList;
}

TEST(SettingsPageRules, TheHoldKeyCaptionAndRowsNameTheKeysOfThisDesktop) {
    const std::string chords = " to talk, or tap it to start and stop hands-free. It still works in normal chords — typing "
                               "one cancels the take.";
    // The function key and the right Command key share one caption because both are held as right
    // Ctrl on this desktop. The stored names do not match the labels: rightControl is shown as
    // right Super.
    EXPECT_EQ(holdKeyCaption(HoldToTalkKey::globe), "Hold right Ctrl" + chords) << "the key it is held as";
    EXPECT_EQ(holdKeyCaption(HoldToTalkKey::rightCommand), "Hold right Ctrl" + chords);
    EXPECT_EQ(holdKeyCaption(HoldToTalkKey::rightOption), "Hold right Alt" + chords);
    EXPECT_EQ(holdKeyCaption(HoldToTalkKey::rightControl), "Hold right Super" + chords);
    // Each key once; a stored function key is the right Ctrl row and stays what it is.
    const std::vector<PickerRow> held{{"Right Ctrl", "rightCommand"}, {"Right Alt", "rightOption"}, {"Right Super", "rightControl"}};
    // With one of these three stored, the rows do not depend on which one it is.
    for (const auto stored : {HoldToTalkKey::rightCommand, HoldToTalkKey::rightOption, HoldToTalkKey::rightControl})
        EXPECT_EQ(holdKeyRows(stored), held) << toRaw(stored);
    // The first row takes "globe" as its stored value under the same label. Had it kept
    // "rightCommand", the stored key would match no row and the picker would have no selection.
    const auto fn = holdKeyRows(HoldToTalkKey::globe);
    EXPECT_EQ(fn, (std::vector<PickerRow>{{"Right Ctrl", "globe"}, {"Right Alt", "rightOption"}, {"Right Super", "rightControl"}}));
    EXPECT_EQ(selectedRow(fn, "globe"), 0u);
}

// The version and the build are treated apart: a missing version becomes "1.0" and still gets its
// build, as in "1.0 (7)", while a missing build drops the brackets too.
TEST(SettingsPageRules, TheVersionFallsBackToOneZeroAndShowsABuildOnlyWhenThereIsOne) {
    EXPECT_EQ(versionText("0.1.0", "42"), "0.1.0 (42)");
    EXPECT_EQ(versionText("0.1.0", std::nullopt), "0.1.0");
    EXPECT_EQ(versionText(std::nullopt, std::nullopt), "1.0");
    EXPECT_EQ(versionText(std::nullopt, "7"), "1.0 (7)");
}

TEST(SettingsPageRules, TheInputPickerKeepsADisconnectedChoiceVisibleAndSelected) {
    const std::vector<InputDevice> devices{{"usb-1", "USB Headset"}, {"mic-1", "Built-in Microphone"}};
    const PickerRow automatic{"Automatic (system default)", ""};
    EXPECT_EQ(inputRows(devices, ""),
              (std::vector<PickerRow>{automatic, {"USB Headset", "usb-1"}, {"Built-in Microphone", "mic-1"}}));
    // A connected choice adds no row: the automatic row and two devices make 3.
    EXPECT_EQ(inputRows(devices, "mic-1").size(), 3u);
    // An id missing from the list gets a row of its own at the end, still storing that id, so the
    // choice is neither lost nor silently switched to automatic. After automatic at 0 and the
    // devices at 1 and 2, it sits at index 3.
    const auto gone = inputRows(devices, "bt-9");
    EXPECT_EQ(gone.back(), (PickerRow{"Selected device (disconnected)", "bt-9"}));
    EXPECT_EQ(selectedRow(gone, "bt-9"), 3u);
    // The empty id means automatic, which is a row already; so with no devices "bt-9" gives two
    // rows and the empty id just one.
    EXPECT_EQ(inputRows({}, "bt-9"), (std::vector<PickerRow>{automatic, {"Selected device (disconnected)", "bt-9"}}));
    EXPECT_EQ(inputRows({}, ""), std::vector<PickerRow>{automatic});
}

TEST(SettingsPageRules, TheAutoApplyPickerAddsADividerAndCustomRowsOnlyForTransforms) {
    const std::vector<PickerRow> builtIn{{"Off", ""}, {"Improve", "polish"}, {"Prompt Engineer", "promptEngineer"}};
    EXPECT_EQ(AutoApplyTransformPicker::rows({}), builtIn);
    // Three built-in rows, the divider at index 3 and two custom rows make 6. The "custom:" prefix
    // keeps a transform's id apart from the built-in values such as "polish".
    const auto rows = AutoApplyTransformPicker::rows({{"a1", "Tighten", "p", 0}, {"b2", "Pirate", "p", 1}});
    // An assertion that stops the test, because the lines below index up to rows[5].
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_TRUE(rows[3].divider);
    EXPECT_EQ(rows[4], (PickerRow{"Tighten", "custom:a1"}));
    EXPECT_EQ(rows[5], (PickerRow{"Pirate", "custom:b2"}));
    EXPECT_EQ(selectedRow(rows, "custom:b2"), 5u);
    EXPECT_EQ(selectedRow(rows, ""), 0u) << "the divider stores nothing: the empty text is Off";
    // A deleted transform gives no selection at all; it does not fall back to Off.
    EXPECT_EQ(selectedRow(rows, "custom:deleted"), std::nullopt);
    EXPECT_EQ(selectedRow(rows, "promptEngineer"), 2u);
}

TEST(SettingsPageRules, EachRecorderIsGivenTheOtherTwoChordsByTheirShortNames) {
    Settings settings;
    // This differs from the default cycle chord, which has Shift in place of Option, so the
    // expected 46/2304 shows that the chords are read from the settings passed in.
    settings.cycleChord = {46, KeyChord::command | KeyChord::option};
    // Flattens each chord to "label keyCode/modifiers", so one comparison covers names, values and
    // order. Row 0 is dictation, row 1 Slate and row 2 the style cycle; a row leaves itself out,
    // since a recorder must not refuse its own chord as taken.
    const auto names = [&](std::size_t row) {
        std::vector<std::string> out;
        for (const auto& other : otherChords(settings, row))
            out.push_back(other.label + " " + std::to_string(other.chord.keyCode) + "/" + std::to_string(other.chord.modifiers));
        return out;
    };
    EXPECT_EQ(names(0), (std::vector<std::string>{"Slate 1/6144", "Cycle style 46/2304"}));
    EXPECT_EQ(names(1), (std::vector<std::string>{"Start / stop dictation 2/768", "Cycle style 46/2304"}));
    EXPECT_EQ(names(2), (std::vector<std::string>{"Start / stop dictation 2/768", "Slate 1/6144"}));
}

// The inherited world supplies the store, its folder and the notification centre. As a base class
// it is built before the constructor body runs, so the observer can be added there and counts from
// the first save on.
class SettingsSaveTest : public ::testing::Test, protected testsupport::PageWorld {
protected:
    SettingsSaveTest() {
        notifications.addObserver(AppNotification::scrivetSettingsChanged,
                                  NotificationCenter::Observer([this](const NotificationCenter::UserInfo&) { ++notices; }));
    }
    // The switch as "settings.json" holds it now.
    bool written(const char* key) const {
        // Reads the file afresh at each call and not the store's memory, so a check right after
        // saveSetting also proves that the write is finished when it returns. A missing file or
        // key throws and fails the test.
        std::ifstream in(folder.path() / "store" / "settings.json");
        return nlohmann::json::parse(in).at(key).get<bool>();
    }
    int notices = 0;
};

TEST_F(SettingsSaveTest, EveryChangeWritesTheRecordAndPostsOneNoticeEvenWhenFlippedBack) {
    saveSetting(*store, [](Settings& s) { s.playSounds = false; });
    EXPECT_EQ(notices, 1);
    EXPECT_FALSE(written("playSounds"));
    saveSetting(*store, [](Settings& s) { s.playSounds = true; });
    EXPECT_EQ(notices, 2) << "flipping twice writes twice";
    EXPECT_TRUE(written("playSounds"));
    // The hold-to-talk switch and its key are separate settings: turning the switch off must leave
    // the key as it was, ready for when the switch is turned on again.
    saveSetting(*store, [](Settings& s) { s.holdToTalkFn = false; });
    EXPECT_EQ(store->settings.value().holdToTalkKey, HoldToTalkKey::globe) << "hiding the key picker keeps the key";
    EXPECT_EQ(notices, 3);
}

// --- Languages -------------------------------------------------------------------------------------

std::vector<std::string> names(const std::vector<LanguageRow>& rows) {
    // The tick is folded into the text, so comparing the list checks the order, the names and the
    // ticks together.
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.displayName + (row.ticked ? " ✓" : ""));
    return out;
}

TEST(LanguageMultiSelectSection, ASearchIgnoresBlanksAndCaseAndKeepsTickedRowsInTableOrder) {
    // A blank search, whether empty or made of spaces and tabs, lists the whole table.
    EXPECT_EQ(LanguageMultiSelectSection::filtered("", {"en"}).size(), DictationLanguages::all().size());
    EXPECT_EQ(LanguageMultiSelectSection::filtered(" \t ", {"en"}).size(), DictationLanguages::all().size());
    // The search is trimmed and compared without case, so "  fReN\t" finds French. The ticked rows
    // are added whether they match or not, and the result follows the table: "sv" was ticked
    // before "en", yet English comes first.
    EXPECT_EQ(names(LanguageMultiSelectSection::filtered("  fReN\t", {"sv", "en"})),
              (std::vector<std::string>{"English ✓", "French", "Swedish ✓"}));
    EXPECT_EQ(names(LanguageMultiSelectSection::filtered("zzz", {"fr", "en"})),
              (std::vector<std::string>{"English ✓", "French ✓"})) << "nothing matches: only the ticked rows";
    EXPECT_EQ(names(LanguageMultiSelectSection::filtered("de", {"en"})).size(),
              names(LanguageMultiSelectSection::filtered("DE", {"en"})).size());
    // German has no "de" in its displayed name and nothing is ticked here, so it could be listed
    // only if the search also looked at the language codes.
    for (const auto& row : LanguageMultiSelectSection::filtered("de", {}))
        EXPECT_NE(row.displayName, "German") << "the code is not searched";
}

// toggle returns the new list, or nullopt when there is nothing to write. A new tick goes to the
// end, and a list that would become empty turns into {"en"}.
TEST(LanguageMultiSelectSection, TogglingKeepsTickOrderFallsBackToEnglishAndWritesNothingUnchanged) {
    using LanguageMultiSelectSection::toggle;
    std::vector<std::string> ids{"en"};
    // Adding an id that is not in the list changes it, so the result can be dereferenced without a
    // check.
    for (const char* id : {"fr", "de", "hi-latn", "sv"}) ids = *toggle(ids, id);
    EXPECT_EQ(ids, (std::vector<std::string>{"en", "fr", "de", "hi-latn", "sv"})) << "no upper limit";
    EXPECT_EQ(*toggle({"en", "fr"}, "en"), std::vector<std::string>{"fr"});
    EXPECT_EQ(*toggle({"fr"}, "fr"), std::vector<std::string>{"en"});
    // Removing "en" leaves nothing, the fallback puts "en" back, and the outcome equals the input:
    // hence nullopt and not a list.
    EXPECT_EQ(toggle({"en"}, "en"), std::nullopt) << "unticking English alone changes nothing";
    EXPECT_EQ(*toggle({"fr", "en", "fr"}, "fr"), std::vector<std::string>{"en"}) << "every occurrence goes";
}

// --- Shortcut recorder ------------------------------------------------------------------------------

class RecorderTest : public ::testing::Test {
protected:
    // Builds a field whose default is the dictation chord and whose rivals are the Slate and cycle
    // defaults. All fields of a test share the fixture's shortcuts, notifications and committed
    // list, which lets two recorders affect each other and keeps their calls in one log.
    std::unique_ptr<ShortcutRecorderField> field(std::string label, KeyChord chord = ShortcutValidator::defaultToggle) {
        auto made = std::make_unique<ShortcutRecorderField>(
            std::move(label), chord, ShortcutValidator::defaultToggle,
            std::vector<ShortcutValidator::LabeledChord>{{"Slate", ShortcutValidator::defaultSlate},
                                                         {"Cycle style", ShortcutValidator::defaultCycle}},
            [this](const KeyChord& chord) { committed.push_back(chord); },
            ShortcutRecorderField::Seams{shortcuts, notifications, {}});
        return made;
    }
    // The sessions open in the shortcut manager after the calls so far; every end matches a begin.
    std::set<std::string> open() const {
        std::set<std::string> sessions;
        for (const auto& call : shortcuts.calls) {
            // The id is what follows the first space: in "begin AB" the space is at 5, so the text
            // from 6 on is "AB".
            const auto id = call.substr(call.find(' ') + 1);
            if (call.starts_with("begin ")) {
                EXPECT_TRUE(sessions.insert(id).second) << "begun twice: " << call;
            }
            else EXPECT_EQ(sessions.erase(id), 1u) << "ended but not open: " << call;
        }
        return sessions;
    }
    static RecorderKeyPress key(std::uint32_t code, std::uint32_t modifiers = 0, bool repeat = false) {
        return {code, modifiers, repeat};
    }

    // These belong to the fixture while the recorders are locals of the tests, so they are still
    // alive when a recorder's destructor ends its session.
    NotificationCenter notifications;
    testsupport::FakeShortcutRecording shortcuts;
    std::vector<KeyChord> committed;
};

TEST_F(RecorderTest, ARecordingHoldsOneSessionFromItsBeginToItsEndWhateverEndsIt) {
    auto recorder = field("Start / stop dictation");
    int began = 0;
    notifications.addObserver(AppNotification::scrivetShortcutRecordingBegan,
                              NotificationCenter::ObjectObserver([&](const NotificationCenter::UserInfo&, const std::any& object) {
                                  // The notice carries the session id as its object, and it must
                                  // already be the recorder's current id when the notice is
                                  // posted. An object of another type would make the cast throw.
                                  ++began;
                                  EXPECT_EQ(std::any_cast<Uuid>(object), recorder->sessionID());
                              }));
    // Five ways to end a recording, of which the last alone commits. Its chord needs a modifier
    // that is accepted and must not clash with Slate or the style cycle, or the field would go on
    // recording.
    const std::function<void()> endings[] = {
        [&] { recorder->click(); },                                      // a second click
        [&] { recorder->keyDown(key(53)); },                              // Esc
        [&] { recorder->keyDown(key(51)); },                              // Backspace
        [&] { recorder->windowWillClose(); },                             // a window closing
        [&] { recorder->keyDown(key(17, KeyChord::command | KeyChord::option)); }, // an accepted chord
    };
    std::set<Uuid> sessions;
    for (const auto& end : endings) {
        recorder->click();
        EXPECT_TRUE(recorder->recording());
        EXPECT_EQ(open().size(), 1u);
        // Taken while the recording is open; the set would have fewer than five ids if a session
        // were reused.
        sessions.insert(recorder->sessionID());
        end();
        EXPECT_FALSE(recorder->recording());
        EXPECT_TRUE(open().empty());
    }
    EXPECT_EQ(sessions.size(), 5u) << "a new session at each begin";
    EXPECT_EQ(began, 5);
    EXPECT_EQ(committed, (std::vector<KeyChord>{{17, KeyChord::command | KeyChord::option}})) << "only the chord was committed";
    // A sixth recording is left open so that destroying the field is what ends it. It comes after
    // the count of five begins has been checked.
    recorder->click();
    recorder.reset();
    EXPECT_TRUE(open().empty()) << "a field that goes ends its recording";
}

TEST_F(RecorderTest, ASecondRecorderEndsTheFirstWhileTheShortcutsStayPaused) {
    auto first = field("Start / stop dictation");
    auto second = field("Cycle cleanup style", ShortcutValidator::defaultCycle);
    first->click();
    // Saved before the second click, which ends this session, so that the end call can be matched
    // to it afterwards.
    const auto firstSession = first->sessionID().uppercaseString();
    second->click();
    EXPECT_FALSE(first->recording());
    EXPECT_TRUE(second->recording());
    // The expected log is begin first, begin second, end first. At least one session is open
    // throughout the handover; the opposite order would leave a moment with none.
    ASSERT_EQ(shortcuts.calls.size(), 3u);
    EXPECT_EQ(shortcuts.calls[1], "begin " + second->sessionID().uppercaseString())
        << "the second began before the first ended, so the shortcuts never came back between them";
    EXPECT_EQ(shortcuts.calls[2], "end " + firstSession);
    EXPECT_EQ(open().size(), 1u);
    // A recorder ends when it hears of a begin that is not its own session. A notice with no
    // object cannot match its id, so it ends the second one as well.
    notifications.post(AppNotification::scrivetShortcutRecordingBegan); // no session at all
    EXPECT_FALSE(second->recording());
    EXPECT_TRUE(open().empty());
}

TEST_F(RecorderTest, KeysWhileRecording) {
    auto recorder = field("Start / stop dictation");
    // The return value tells whether the field consumed the press; false leaves it to others.
    EXPECT_FALSE(recorder->keyDown(key(2, KeyChord::command))) << "idle: the press is not the field's";
    recorder->click();
    // Held modifiers are previewed in a fixed order, Ctrl before Shift, although Shift is named
    // first here. Releasing them brings the prompt back.
    EXPECT_TRUE(recorder->modifiersChanged(KeyChord::shift | KeyChord::command));
    EXPECT_EQ(recorder->look().text, "Ctrl+Shift");
    recorder->modifiersChanged(0);
    EXPECT_EQ(recorder->look().text, "Press keys…");

    // Esc cancels only when pressed bare. With Shift it goes through the validator, which does not
    // accept Shift as the sole modifier, so the recording goes on with an error.
    EXPECT_TRUE(recorder->keyDown(key(53, KeyChord::shift))) << "Shift-Esc is tried as a chord";
    EXPECT_TRUE(recorder->recording());
    EXPECT_EQ(recorder->look().error, "Add Ctrl, Super or Alt — a bare key would block typing.");
    EXPECT_TRUE(recorder->keyDown(key(15, KeyChord::command, true))) << "an auto-repeat is consumed";
    EXPECT_TRUE(committed.empty()) << "and never tried";
    // A press with no key code, built directly because the key helper needs one. It is consumed
    // and refused with a message, and the field goes on recording.
    EXPECT_TRUE(recorder->keyDown({std::nullopt, KeyChord::command}));
    EXPECT_EQ(recorder->look().error, "That key can't be part of a shortcut.");
    EXPECT_TRUE(recorder->recording());

    recorder->keyDown(key(53));
    EXPECT_FALSE(recorder->recording());
    EXPECT_EQ(recorder->look().error, "That key can't be part of a shortcut.") << "the error stays after Esc";
    recorder->click();
    EXPECT_EQ(recorder->look().error, std::nullopt) << "and goes when the next recording begins";
}

TEST_F(RecorderTest, EachVerdictHasItsMessage) {
    struct Case {
        KeyChord chord;
        std::optional<std::string> message;
    };
    // A clash needs both the key code and the modifiers to match, and its message takes the name
    // from the rival's label. A bare letter is refused where a bare F1 passes, and the codes 200
    // and 56 are refused even with Command.
    const Case cases[] = {
        {{15, KeyChord::command | KeyChord::shift}, std::nullopt},
        {{15, 0}, "Add Ctrl, Super or Alt — a bare key would block typing."},
        {{122, 0}, std::nullopt}, // F1 alone may be a shortcut
        {{12, KeyChord::command}, "Ctrl+Q is reserved."},
        {{200, KeyChord::command}, "That key can't be part of a shortcut."},
        {{56, KeyChord::command}, "That key can't be part of a shortcut."},
        {{1, KeyChord::control | KeyChord::option}, "Alt+Super+S is already used by Slate."},
        {{46, KeyChord::command | KeyChord::shift}, "Ctrl+Shift+M is already used by Cycle style."},
    };
    auto recorder = field("Start / stop dictation");
    for (const auto& c : cases) {
        // Starting a recording also clears the previous case's error, so the message read below
        // belongs to this case.
        recorder->click();
        committed.clear();
        recorder->keyDown(key(c.chord.keyCode, c.chord.modifiers));
        EXPECT_EQ(recorder->look().error, c.message) << c.chord.keyCode << "/" << c.chord.modifiers;
        EXPECT_EQ(recorder->recording(), c.message.has_value()) << "a refusal keeps the field recording";
        EXPECT_EQ(committed.size(), c.message ? 0u : 1u);
        // A refused chord leaves the field recording. Without this click, the next case's click
        // would end that recording and not begin one, and its key would go to an idle field.
        if (recorder->recording()) recorder->click();
    }
}

TEST_F(RecorderTest, TheResetButtonShowsOffTheDefaultAndTriesTheDefaultLikeAPress) {
    // The held chord differs from the default, which is what makes the reset help appear; it names
    // the default and not the held chord.
    auto recorder = field("Start / stop dictation", {15, KeyChord::command});
    EXPECT_EQ(recorder->look().text, "Ctrl+R");
    EXPECT_EQ(recorder->look().resetHelp, "Reset to Ctrl+Shift+D");
    recorder->click();
    EXPECT_EQ(recorder->look().resetHelp, std::nullopt) << "not while recording";
    recorder->click();
    // Slate is given the field's own default here, so the reset must be refused like a typed
    // clash, with a message and nothing committed.
    recorder->setChords({15, KeyChord::command}, {{"Slate", ShortcutValidator::defaultToggle}});
    recorder->reset();
    EXPECT_EQ(recorder->look().error, "Ctrl+Shift+D is already used by Slate.");
    EXPECT_TRUE(committed.empty());
    // With no rivals left the same reset passes. It hands the default to the commit callback; the
    // test then plays the host and passes the new chord back through setChords.
    recorder->setChords({15, KeyChord::command}, {});
    recorder->reset();
    EXPECT_EQ(committed, std::vector<KeyChord>{ShortcutValidator::defaultToggle});
    recorder->setChords(ShortcutValidator::defaultToggle, {});
    EXPECT_EQ(recorder->look().resetHelp, std::nullopt) << "gone once the host holds the default";
    // The two calls are the begin and end of the click pair near the top, so neither the refused
    // reset nor the accepted one opened a session.
    EXPECT_TRUE(shortcuts.calls.size() == 2u) << "a reset records nothing";
}

} // namespace
} // namespace scrivet
