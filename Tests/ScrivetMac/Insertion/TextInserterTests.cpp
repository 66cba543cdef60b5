#include "ScrivetMac/Insertion/TextInserter.hpp"

#include "Support/InsertionPlatformFakes.hpp"
#include "ScrivetCore/Support/Clock.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using testing::FakeAccessibility;
using testing::FakeField;
using testing::FakeKeySynthesizer;
using testing::FakePasteboard;
using testing::FakeWorkspace;
using Result = TextInserter::Result;
using namespace std::chrono_literals;

const RunningApplication editor{4242, "org.example.Editor", "Editor"};
const PasteboardContents userClipboard{{"text/plain", "the user's text"}, {"image/png", std::string("\x89PNG\r\n\x1a\n", 8)}};

// The inserter over fakes, with a focused application that fetches the clipboard's text and pastes it
// into the focused field at the caret's end, as an editor does, right away or `pasteLag` after the keys.
class TextInserterTest : public ::testing::Test {
protected:
    TextInserterTest() {
        workspace.setFrontmost(editor);
        keys.onPost = [this](char letter) {
            if (letter != 'v' || !pasteTarget) return;
            if (pasteLag) {
                lateTarget = pasteTarget;
                lateTimer = clock.schedule(*pasteLag, std::nullopt, mainQueue, [this] { paste(lateTarget); });
                return;
            }
            paste(pasteTarget);
        };
    }

    void paste(const AccessibilityElementRef& target) {
        const auto text = pasteboard.fetch();
        const auto field = accessibility.field(target);
        if (text && field.value) accessibility.setValue(target, *field.value + *text);
    }

    AccessibilityElementRef focusField(FakeField field) {
        auto element = accessibility.addField(std::move(field));
        accessibility.focus(element);
        pasteTarget = element;
        return element;
    }

    // Lets virtual time pass in steps of a millisecond, running what the main queue was handed at each.
    void pass(Duration duration) {
        for (Duration step = std::chrono::milliseconds(1); duration > Duration::zero(); duration -= step) {
            clock.advance(std::min(step, duration));
            mainQueue.runUntilIdle();
        }
    }

    FakeAccessibility accessibility;
    FakePasteboard pasteboard;
    FakeKeySynthesizer keys;
    FakeWorkspace workspace;
    ManualClock clock;
    RunLoop mainQueue;
    AccessibilityElementRef pasteTarget;
    std::optional<Duration> pasteLag; // the application takes the paste keys this long after they were posted
    AccessibilityElementRef lateTarget;
    std::unique_ptr<Clock::Timer> lateTimer;
    TextInserter inserter{accessibility, pasteboard, keys, workspace, clock, mainQueue};
};

TEST_F(TextInserterTest, EmptyTextFailsWithoutTouchingAnything) {
    pasteboard.setContents(userClipboard);
    const auto count = pasteboard.changeCount();
    const auto [result, context] = inserter.insert("");
    EXPECT_EQ(result, Result::failed);
    EXPECT_EQ(pasteboard.changeCount(), count);
    EXPECT_EQ(keys.posted(), "");
    EXPECT_TRUE(accessibility.calls().empty());
}

TEST_F(TextInserterTest, UntrustedLeavesPlainTextOnTheClipboardForGood) {
    accessibility.setTrusted(false);
    pasteboard.setContents(userClipboard);
    const auto [result, context] = inserter.insert("hello");
    EXPECT_EQ(result, Result::needsAccessibility);
    EXPECT_EQ(keys.posted(), "");
    pass(1s);
    EXPECT_EQ(pasteboard.contents(), Pasteboard::plainTextContents("hello"));
    EXPECT_EQ(context.dispatchedAt, 0u);
}

TEST_F(TextInserterTest, PasswordFieldIsRefusedAndTheTextStaysOnTheClipboard) {
    const auto field = focusField({.role = "AXSecureTextField", .value = "", .selectedRange = {{0, 0}}});
    pasteboard.setContents(userClipboard);
    const auto [result, context] = inserter.insert("hunter2");
    EXPECT_EQ(result, Result::refusedSecureInput);
    EXPECT_EQ(keys.posted(), "");
    pass(1s);
    EXPECT_EQ(pasteboard.contents(), Pasteboard::plainTextContents("hunter2"));
    ASSERT_TRUE(context.element);
    EXPECT_TRUE(context.element->isSameElement(*field));
    EXPECT_EQ(context.insertedText, "hunter2");
    EXPECT_FALSE(context.role || context.preValue || context.preCaret || context.app || context.preNoFocus);
    EXPECT_EQ(context.dispatchedAt, 0u);
    EXPECT_FALSE(accessibility.timeoutOf("value")) << "a password field's value is never read";
}

TEST_F(TextInserterTest, PasteIntoAReadableFieldGathersTheContext) {
    const auto field = focusField({.role = "AXTextArea", .value = "Dear Ann, ", .selectedRange = {{10, 0}}});
    clock.advance(3s);
    const auto [result, context] = inserter.insert("thanks");
    EXPECT_EQ(result, Result::insertedViaPaste);
    EXPECT_EQ(keys.posted(), "v");
    EXPECT_EQ(accessibility.field(field).value, "Dear Ann, thanks");
    EXPECT_TRUE(context.element->isSameElement(*field));
    EXPECT_EQ(context.role, "AXTextArea");
    EXPECT_EQ(context.preValue, "Dear Ann, ");
    EXPECT_FALSE(context.preCaret) << "the caret is read only when the value is not";
    EXPECT_EQ(context.app, (TextInserter::InsertionTarget{4242, "org.example.Editor"}));
    EXPECT_EQ(context.dispatchedAt, clock.uptimeNanos());
    EXPECT_FALSE(context.preNoFocus);
}

// Consecutive takes read as sentences: a take that starts with a letter or digit goes in with one space
// when the text before the caret ends in a letter, a digit or closing punctuation; not after white
// space or an opening bracket or quote, not at the field's start, and nothing is added when the text
// before the caret cannot be read. Offsets count code points.
TEST_F(TextInserterTest, ATakeAfterAWordOrAClosingMarkGoesInWithOneSpace) {
    struct Case {
        std::optional<std::string> value;
        std::optional<AccessibilityTextRange> caret;
        std::string text, pasted;
    };
    const Case cases[] = {
        {"through the ordeal.", {{19, 0}}, "We will go on.", " We will go on."},
        {"as I stood in the", {{17, 0}}, "I read on like that.", " I read on like that."},
        {"Room 101", {{8, 0}}, "is empty", " is empty"},
        {"(see page 3)", {{12, 0}}, "Then", " Then"},
        {"He said «oui»", {{13, 0}}, "and left", " and left"},
        {"Zoë", {{3, 0}}, "und Kuchen", " und Kuchen"},     // after a letter of two bytes
        {"Zoë und", {{3, 0}}, "Anna", " Anna"},            // the caret within the text
        {"pick this", {{4, 5}}, "that", " that"},          // a selection is replaced from its start
        {"Dear Ann, ", {{10, 0}}, "thanks", "thanks"},     // after white space
        {"first line\n", {{11, 0}}, "Second", "Second"},
        {"a list (", {{8, 0}}, "one", "one"},              // after an opening bracket or quote
        {"He said \"", {{9, 0}}, "hello", "hello"},
        {"«", {{1, 0}}, "Bonjour", "Bonjour"},
        {"", {{0, 0}}, "Start", "Start"},                  // at the field's start
        {"Hello world", {{11, 0}}, ", and more", ", and more"}, // the take starts with punctuation
        {"word", std::nullopt, "next", "next"},            // the caret cannot be read
        {"word", {{9, 0}}, "next", "next"},                // a caret beyond the value
        {std::nullopt, {{4, 0}}, "next", "next"},          // the value cannot be read
    };
    for (const auto& c : cases) {
        const auto field = focusField({.role = "AXTextArea", .value = c.value, .selectedRange = c.caret});
        const auto [result, context] = inserter.insert(c.text);
        const std::string label = "[" + c.value.value_or("(unreadable)") + "|" + c.text + "]";
        EXPECT_EQ(result, Result::insertedViaPaste) << label;
        EXPECT_EQ(context.insertedText, c.pasted) << label;
        if (c.value) {
            EXPECT_EQ(accessibility.field(field).value, *c.value + c.pasted) << label;
        }
        pass(1s);
    }
}

TEST_F(TextInserterTest, UnreadableValueGetsTheCaretWithinAQuarterSecond) {
    focusField({.role = "AXTextField", .value = std::nullopt, .selectedRange = {{7, 2}}});
    const auto [result, context] = inserter.insert("x");
    EXPECT_EQ(result, Result::insertedViaPaste);
    EXPECT_FALSE(context.preValue);
    EXPECT_EQ(context.preCaret, (InsertionVerifier::Caret{7, 2}));
    EXPECT_EQ(accessibility.timeoutOf("selectedTextRange"), TextInserter::probeTimeout);
}

TEST_F(TextInserterTest, NoFocusIsConfirmedOnlyByTheApplicationItself) {
    struct Case {
        const char* name;
        AccessibilityError systemError;
        std::optional<FocusedElementResult> applicationAnswer; // none: the application is unknown
        bool preNoFocus;
        bool probed;
    };
    const Case cases[] = {
        {"both answer no value", AccessibilityError::noValue, FocusedElementResult{nullptr, AccessibilityError::noValue},
         true, true},
        {"the application cannot answer", AccessibilityError::noValue, std::nullopt, false, true},
        {"the application has a focus after all", AccessibilityError::noValue,
         FocusedElementResult{std::make_shared<testing::FakeElement>(99), std::nullopt}, false, true},
        {"the desktop cannot answer", AccessibilityError::cannotComplete,
         FocusedElementResult{nullptr, AccessibilityError::noValue}, false, false},
    };
    for (const auto& c : cases) {
        FakeAccessibility fresh;
        fresh.setFocus({nullptr, c.systemError});
        if (c.applicationAnswer) fresh.setApplicationFocus(editor.pid, *c.applicationAnswer);
        TextInserter subject(fresh, pasteboard, keys, workspace, clock, mainQueue);
        const auto [result, context] = subject.insert("text");
        EXPECT_EQ(result, Result::insertedViaPaste) << c.name << ": the paste goes ahead all the same";
        EXPECT_EQ(context.preNoFocus, c.preNoFocus) << c.name;
        EXPECT_FALSE(context.element || context.role || context.preValue || context.preCaret) << c.name;
        const auto probe = fresh.timeoutOf("focusedElementOfApplication");
        EXPECT_EQ(probe.has_value(), c.probed) << c.name;
        if (probe) {
            EXPECT_EQ(*probe, TextInserter::probeTimeout) << c.name;
        }
    }
}

TEST_F(TextInserterTest, ApplicationChangedDuringThePasteDropsWhatWasReadBefore) {
    const RunningApplication other{777, std::nullopt, "Other"};
    focusField({.role = "AXTextField", .value = std::nullopt, .selectedRange = {{3, 0}}});
    keys.onPost = [&](char) { workspace.setFrontmost(other); };
    const auto [result, context] = inserter.insert("text");
    EXPECT_EQ(result, Result::insertedViaPaste);
    EXPECT_EQ(context.app, (TextInserter::InsertionTarget{777, "unknown"}));
    EXPECT_FALSE(context.preCaret);
}

TEST_F(TextInserterTest, KeysThatCannotBePostedLeaveTheTextOnTheClipboard) {
    focusField({.role = "AXTextField", .value = "abc"});
    keys.canPost = false;
    pasteboard.setContents(userClipboard);
    const auto [result, context] = inserter.insert("hello");
    EXPECT_EQ(result, Result::leftOnClipboard);
    pass(1s);
    EXPECT_EQ(pasteboard.contents(), Pasteboard::plainTextContents("hello"));
    EXPECT_FALSE(context.element || context.preValue || context.role);
    EXPECT_EQ(context.insertedText, "hello");
}

TEST_F(TextInserterTest, PastedTextIsMarkedTransientAndTheClipboardComesBackAfterTheDelay) {
    focusField({.role = "AXTextField", .value = ""});
    pasteboard.setContents(userClipboard);
    inserter.insert("hello");
    const PasteboardContents pasted{{"text/plain", "hello"},
                                    {"org.nspasteboard.TransientType", ""},
                                    {"x-kde-passwordManagerHint", "secret"}};
    EXPECT_EQ(pasteboard.contents(), pasted);
    pass(TextInserter::restoreDelay - 1ms);
    EXPECT_EQ(pasteboard.contents(), pasted);
    pass(1ms);
    EXPECT_EQ(pasteboard.contents(), userClipboard) << "every type of the user's clipboard is back";
}

// The clipboard to restore is read while the target answers the field's read (its owner may be slow to
// answer too), not after it.
TEST_F(TextInserterTest, TheUsersClipboardIsReadWhileTheFieldIsRead) {
    focusField({.role = "AXTextField", .value = ""});
    pasteboard.setContents(userClipboard);
    std::optional<std::size_t> fieldReadsBefore;
    pasteboard.onRead = [&] {
        if (!fieldReadsBefore) fieldReadsBefore = accessibility.calls().size();
    };
    EXPECT_EQ(inserter.insert("hello").first, Result::insertedViaPaste);
    EXPECT_EQ(fieldReadsBefore, std::optional<std::size_t>(0));
    pass(TextInserter::restoreDelay);
    pasteboard.onRead = nullptr;
    EXPECT_EQ(pasteboard.contents(), userClipboard);
}

TEST_F(TextInserterTest, EmptyClipboardBeforeKeepsThePastedText) {
    focusField({.role = "AXTextField", .value = ""});
    inserter.insert("hello");
    pass(1s);
    EXPECT_EQ(pasteboard.plainText(), "hello");
}

// A target that takes the paste keys late (one answering accessibility reads on its own thread) must
// still find the pasted text on the clipboard: the user's clipboard comes back after the target fetched
// it, or once the bound has passed without a fetch, never on a fixed delay.
TEST_F(TextInserterTest, ClipboardComesBackOnlyAfterTheTargetFetchedThePasteOrAtTheBound) {
    struct Case {
        const char* name;
        Duration lag; // when the target fetches after the keys
        Duration stillOursUntil;     // the pasted text is on the clipboard up to here
        Duration backBy;             // the user's clipboard is back by here
        const char* field;           // the field's value afterwards
    };
    const Case cases[] = {
        {"fetched at once", 0ms, TextInserter::restoreDelay - 1ms, TextInserter::restoreDelay, "Re: hello"},
        {"fetched after a second", 1s, 1s - 1ms, 1s + 2 * TextInserter::restoreLookInterval, "Re: hello"},
        {"fetched just before the bound", 4900ms, 4900ms - 1ms, TextInserter::restoreBound, "Re: hello"},
        {"never fetched", 1h, TextInserter::restoreBound - 1ms, TextInserter::restoreBound, "Re: "},
        // The bound is the limit: a target later still finds the user's clipboard again.
        {"fetched after the bound", 6s, TextInserter::restoreBound - 1ms, TextInserter::restoreBound,
         "Re: the user's text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto field = focusField({.role = "AXTextField", .value = "Re: "});
        pasteLag = c.lag;
        pasteboard.setContents(userClipboard);
        const auto [result, context] = inserter.insert("hello");
        ASSERT_EQ(result, Result::insertedViaPaste);
        EXPECT_FALSE(inserter.pasteFetched(context)) << "nothing fetched before the keys were taken";
        pass(c.stillOursUntil);
        EXPECT_EQ(pasteboard.plainText(), "hello");
        pass(c.backBy - c.stillOursUntil);
        EXPECT_EQ(pasteboard.contents(), userClipboard);
        EXPECT_EQ(inserter.pasteFetched(context), c.lag < TextInserter::restoreBound);
        pass(2s);
        EXPECT_EQ(accessibility.field(field).value, c.field);
        EXPECT_EQ(pasteboard.contents(), userClipboard);
        pasteLag.reset();
    }
}

// A target that fetches the text again shortly after its first fetch (another type, a retry) is served
// our text both times.
TEST_F(TextInserterTest, RestoreWaitsForALookWithoutAFurtherFetch) {
    focusField({.role = "AXTextField", .value = ""});
    keys.onPost = nullptr;
    pasteboard.setContents(userClipboard);
    inserter.insert("hello");
    pass(1s);
    std::vector<std::optional<std::string>> fetched{pasteboard.fetch()};
    pass(TextInserter::restoreLookInterval - 1ms);
    fetched.push_back(pasteboard.fetch());
    EXPECT_EQ(fetched, (std::vector<std::optional<std::string>>{"hello", "hello"}));
    pass(2 * TextInserter::restoreLookInterval);
    EXPECT_EQ(pasteboard.contents(), userClipboard);
}

// The restore must not overwrite what the user copied after the paste.
TEST_F(TextInserterTest, UserCopyAfterThePasteIsNotOverwrittenByTheRestore) {
    focusField({.role = "AXTextField", .value = ""});
    pasteboard.setContents(userClipboard);
    inserter.insert("dictated");
    pass(100ms);
    pasteboard.copyFromElsewhere("copied by the user");
    pass(1s);
    EXPECT_EQ(pasteboard.contents(), Pasteboard::plainTextContents("copied by the user"));
}

// A second paste while the first one's restore is pending must bring back the user's clipboard, not
// the first dictated text.
TEST_F(TextInserterTest, SecondPasteDuringAPendingRestoreKeepsTheFirstSnapshot) {
    const auto field = focusField({.role = "AXTextField", .value = ""});
    pasteboard.setContents(userClipboard);
    inserter.insert("first ");
    pass(200ms);
    inserter.insert("second");
    EXPECT_EQ(accessibility.field(field).value, "first second");
    pass(200ms);
    EXPECT_EQ(pasteboard.plainText(), "second") << "the first restore was replaced by the second";
    pass(TextInserter::restoreDelay);
    EXPECT_EQ(pasteboard.contents(), userClipboard);
}

TEST_F(TextInserterTest, RefusedPasteDuringAPendingRestoreLeavesItsTextForTheUser) {
    focusField({.role = "AXTextField", .value = ""});
    pasteboard.setContents(userClipboard);
    inserter.insert("first");
    focusField({.role = "AXSecureTextField", .value = ""});
    EXPECT_EQ(inserter.insert("hunter2").first, Result::refusedSecureInput);
    pass(1s);
    EXPECT_EQ(pasteboard.contents(), Pasteboard::plainTextContents("hunter2"));
}

TEST_F(TextInserterTest, DestroyedInserterRestoresNothingLater) {
    focusField({.role = "AXTextField", .value = ""});
    pasteboard.setContents(userClipboard);
    {
        TextInserter shortLived(accessibility, pasteboard, keys, workspace, clock, mainQueue);
        shortLived.insert("hello");
    }
    pass(1s);
    EXPECT_EQ(pasteboard.plainText(), "hello");
}

// --- Selection copy ------------------------------------------------------------------------------

class CopySelectionTest : public TextInserterTest {
protected:
    // Runs copySelection on a worker, moving virtual time one poll interval whenever it sleeps, and
    // counts its polls.
    std::optional<std::string> copy(std::uint64_t timeoutMs) {
        Task<std::optional<std::string>> task([&](CancelToken token) { return inserter.copySelection(timeoutMs, token); });
        while (!task.isDone()) {
            if (clock.waitForSleepers(1, 50ms)) {
                ++polls;
                clock.advance(TextInserter::copyPollInterval);
            }
        }
        return task.value();
    }
    int polls = 0;
};

TEST_F(CopySelectionTest, PollsTimeoutOver15TimesAndAtLeastOnce) {
    struct Case {
        std::uint64_t timeoutMs;
        int polls;
    };
    for (const Case c : {Case{10, 1}, Case{0, 1}, Case{15, 1}, Case{44, 2}, Case{300, 20}}) {
        polls = 0;
        EXPECT_EQ(copy(c.timeoutMs), std::nullopt) << c.timeoutMs;
        EXPECT_EQ(polls, c.polls) << c.timeoutMs << " ms";
    }
    EXPECT_EQ(keys.posted(), "ccccc");
}

TEST_F(CopySelectionTest, CopiedSelectionIsReturnedAndTheClipboardRestored) {
    pasteboard.setContents(userClipboard);
    keys.onPost = [&](char) { pasteboard.copyFromElsewhere("  the selection\n"); };
    EXPECT_EQ(copy(300), "  the selection\n") << "returned untrimmed";
    EXPECT_EQ(polls, 1);
    EXPECT_EQ(pasteboard.contents(), userClipboard);
}

TEST_F(CopySelectionTest, BlankSelectionIsNothingAndTheClipboardIsRestoredAllTheSame) {
    pasteboard.setContents(userClipboard);
    keys.onPost = [&](char) { pasteboard.copyFromElsewhere(" \n\t"); };
    EXPECT_EQ(copy(300), std::nullopt);
    EXPECT_EQ(pasteboard.contents(), userClipboard);
}

TEST_F(CopySelectionTest, EmptyClipboardBeforeIsEmptiedAgain) {
    keys.onPost = [&](char) { pasteboard.copyFromElsewhere("sel"); };
    EXPECT_EQ(copy(300), "sel");
    EXPECT_TRUE(pasteboard.contents().empty());
}

TEST_F(CopySelectionTest, NothingIsTouchedWithoutTrustOrWhenTheKeysFail) {
    pasteboard.setContents(userClipboard);
    const auto count = pasteboard.changeCount();
    accessibility.setTrusted(false);
    EXPECT_EQ(copy(300), std::nullopt);
    accessibility.setTrusted(true);
    keys.canPost = false;
    EXPECT_EQ(copy(300), std::nullopt);
    EXPECT_EQ(polls, 0);
    EXPECT_EQ(pasteboard.changeCount(), count);
}

// A copy while a paste's restore is pending must put back the user's clipboard, not the dictated text.
TEST_F(CopySelectionTest, CopyDuringAPendingRestoreRestoresTheUsersClipboard) {
    focusField({.role = "AXTextField", .value = ""});
    pasteboard.setContents(userClipboard);
    inserter.insert("dictated");
    keys.onPost = [&](char letter) {
        if (letter == 'c') pasteboard.copyFromElsewhere("sel");
    };
    EXPECT_EQ(copy(300), "sel");
    EXPECT_EQ(pasteboard.contents(), userClipboard);
    pass(1s);
    EXPECT_EQ(pasteboard.contents(), userClipboard);
}

TEST_F(CopySelectionTest, CancelledCopyStillChecksAndRestores) {
    pasteboard.setContents(userClipboard);
    CancelSource cancel;
    cancel.request_stop();
    keys.onPost = [&](char) { pasteboard.copyFromElsewhere("sel"); };
    EXPECT_EQ(inserter.copySelection(300, cancel.get_token()), "sel");
    EXPECT_EQ(pasteboard.contents(), userClipboard);
}

// --- Selected text, trailing swap ---------------------------------------------------------------

TEST_F(TextInserterTest, SelectedTextOfAProcessUnlessBlank) {
    const struct {
        std::optional<std::string> selected;
        std::optional<std::string> expected;
    } cases[] = {{" two words ", " two words "}, {" \n", std::nullopt}, {std::nullopt, std::nullopt}};
    for (const auto& c : cases) {
        const auto element = accessibility.addField({.role = "AXTextArea", .selectedText = c.selected});
        accessibility.setApplicationFocus(editor.pid, {element, std::nullopt});
        EXPECT_EQ(inserter.selectedText(editor.pid), c.expected);
    }
    EXPECT_EQ(inserter.selectedText(1), std::nullopt) << "an unknown process";
}

TEST_F(TextInserterTest, ReplaceTrailingSwapsTheEndOrPutsTheReplacementOnTheClipboard) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
        bool settable;
        bool refuseWrite;
        std::string inserted;
        std::string replacement;
        bool swapped;
        std::optional<std::string> after;
    };
    const Case cases[] = {
        {"ends with the text", "Hi there teh", true, false, "teh", "the", true, "Hi there the"},
        {"counted in characters", "ok 👍🏽 nice 👍🏽", true, false, "nice 👍🏽", "great", true, "ok 👍🏽 great"},
        {"canonically equivalent end", "au caf\u00e9", true, false, "cafe\u0301", "bar", true, "au bar"},
        {"the whole value", "teh", true, false, "teh", "", true, ""},
        {"does not end with the text", "Hi there", true, false, "teh", "the", false, "Hi there"},
        {"not settable", "Hi teh", false, false, "teh", "the", false, "Hi teh"},
        {"the write fails", "Hi teh", true, true, "teh", "the", false, "Hi teh"},
        {"unreadable value", std::nullopt, true, false, "teh", "the", false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto field = focusField({.role = "AXTextArea", .value = c.value, .settable = c.settable});
        accessibility.refuseWrites = c.refuseWrite;
        pasteboard.setContents(userClipboard);
        EXPECT_EQ(inserter.replaceTrailing(c.inserted, c.replacement), c.swapped) << c.name;
        EXPECT_EQ(accessibility.field(field).value, c.after) << c.name;
        EXPECT_EQ(pasteboard.contents(), c.swapped ? userClipboard : Pasteboard::plainTextContents(c.replacement)) << c.name;
    }
    accessibility.setFocus({nullptr, AccessibilityError::noValue});
    EXPECT_FALSE(inserter.replaceTrailing("a", "b"));
    EXPECT_EQ(pasteboard.plainText(), "b");
}

} // namespace
} // namespace scrivet
