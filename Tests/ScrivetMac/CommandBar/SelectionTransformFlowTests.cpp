// The selection flows over fakes: a run from the bar (no selection, its guards, the request it sends,
// the preview or the failure toast), generations that drop late answers silently, Replace's choice
// between pasting and copying, Copy, Redo, Follow up, and the instruction card (its cap, the re-read of
// the selection with its log line, the hint when only the instruction itself is selected, dictation).

#include "CommandBarFakes.hpp"

#include "Support/InsertionPlatformFakes.hpp"
#include "Support/TestEnvironment.hpp"

#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <gtest/gtest.h>

namespace scrivet::commandbartest {
namespace {

using namespace std::chrono_literals;

// Drives the selection flow through fakes that write what they are asked to do into one shared
// list, so a test compares the order of effects across the host, the bar, the cards and the takes.
// Starting a run only marks the bar busy; the copy, the refiner's answer and the preview or toast
// come while drain() pumps the worker and the main queue. A test therefore sets the selection and
// the answers before it drains, and calls take() to part one step from the next. Later steps go
// through the callbacks of the preview and the input card.
constexpr std::uint64_t editorWindow = 0x3a00007;
constexpr std::int32_t editorPid = 4242;
// The rectangle the fake locator reports; the tests expect both cards to be placed near it when
// they open for a selection.
const ScreenRect selectionRect{300, 200, 180, 18};
const DestinationContext mailContext{DestinationContext::Kind::email, "Mail", "body", "Dear team"};

// Shared by Copy and by a Replace that could not paste: both end with the text on the clipboard
// and the same hint.
const std::string copiedToast = "toast Copied — press Ctrl+V [doc.on.clipboard]";

class SelectionFlowTest : public ::testing::Test {
public: // the tables' cases arrange the fakes
    // An editor window is in front from the start, so a run has a window to remember as its
    // target. The bar is handed over by setBar, apart from the parts passed at construction.
    SelectionFlowTest() {
        workspace.setActiveWindow({editorWindow, editorPid});
        locator.rect = selectionRect;
        flow.setBar(&bar);
    }

    // Runs the worker and what it hands back, until both are idle.
    void drain() {
        // The sum runs both loops in each round, where || would skip the second whenever the first
        // had work. Each may post to the other, so only a round in which neither ran anything ends
        // the wait.
        while (worker->runUntilIdle() + env.mainQueue().runUntilIdle() > 0) {
        }
    }
    // Returns the lines written so far and leaves the list empty, so the next comparison sees only
    // what came after.
    Calls take() { return std::exchange(calls, {}); }
    // A run of Improve over "teh draft" answered with `answer`, its preview shown.
    void showPreview(const std::string& answer = "The draft.") {
        // The answer and the selection must be in place before the run starts. A failed ASSERT
        // leaves only this helper, not the test that called it; the last take() drops the run's
        // own lines so that the caller starts from an empty list.
        host.copied = "teh draft";
        refiner.answers.push_back(answer);
        flow.runBarTransform(BarTransform::of(SelectionTransform::polish));
        drain();
        ASSERT_EQ(flow.previewRefined(), answer);
        take();
    }

    test::TestEnvironment env; // first: the main queue outlives the flow
    // Declared above the fakes that write into it, so it is built before them and outlives them.
    Calls calls;
    FakeHost host{calls};
    FakeTakes takes{calls};
    testing::FakeWorkspace workspace;
    FakeInputPanel input{calls};
    FakePreviewPanel preview{calls};
    FakeLocator locator;
    FakeRefiner refiner;
    FakeBarPanel bar{calls, {}};
    // A plain loop run by the test instead of a thread: work stands still until drain(), which
    // lets a test act between a request and its answer.
    std::shared_ptr<RunLoop> worker = std::make_shared<RunLoop>();
    // Stands last because it is built from the members above; it is also destroyed first, while
    // they still exist.
    SelectionTransformFlow flow{
        {host, takes, workspace, input, preview, locator, refiner.function(), env.clock(), env.mainQueue(), worker}};
};

// --- Runs from the bar ---

TEST_F(SelectionFlowTest, NothingSelectedSaysSoAndTheBarReturnsToRest) {
    flow.runBarTransform(BarTransform::of(SelectionTransform::polish));
    // Checked before any drain: the label must appear at once, not after the copy has been tried.
    EXPECT_EQ(take(), (Calls{"pill Improving…"}));
    EXPECT_EQ(bar.model().busy(), "Improving…");
    drain();
    EXPECT_EQ(host.copyTimeouts, (std::vector<std::uint64_t>{350}));
    // The pill goes back to rest before the toast, and the missing selection is noticed before the
    // refiner is asked.
    EXPECT_EQ(take(), (Calls{"pill rest", "toast Select text first [text.cursor]"}));
    EXPECT_FALSE(bar.model().busy());
    EXPECT_TRUE(refiner.requests.empty());
}

TEST_F(SelectionFlowTest, ARunStartsOnlyWhenSignedInIdleAndNotAlreadyRunning) {
    struct Case {
        const char* name;
        std::function<void(SelectionFlowTest&)> arrange;
        Calls expected;
    };
    const std::vector<Case> cases{
        {"signed out", [](SelectionFlowTest& t) { t.host.signedIn = false; }, {"sign in"}},
        {"a take runs", [](SelectionFlowTest& t) { t.takes.idle = false; }, {}},
        {"another run is busy", [](SelectionFlowTest& t) { t.bar.model().setBusy("Rewriting prompt…"); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionFlowTest& t = *this;
        // The three cases share one fixture, so whatever the previous case spoiled is put back
        // before the next one is arranged.
        t.host.signedIn = true;
        t.takes.idle = true;
        t.bar.model().setBusy(std::nullopt);
        c.arrange(t);
        // A refused start must not move the generation on, since that would make a preview already
        // on the screen count as superseded.
        const int gen = flow.previewGen();
        host.copied = "text";
        flow.runBarTransform(BarTransform::of(SelectionTransform::polish));
        drain();
        EXPECT_EQ(take(), c.expected);
        EXPECT_EQ(flow.previewGen(), gen);
        // There is text to copy in each case, so an empty list shows that the guards stand before
        // the copy, not after it.
        EXPECT_TRUE(host.copyTimeouts.empty());
        EXPECT_TRUE(refiner.requests.empty());
    }
}

TEST_F(SelectionFlowTest, ASecondRunWhileTheFirstIsBusyIsIgnored) {
    host.copied = "teh draft";
    refiner.answers = {"The draft.", "Other."};
    flow.runBarTransform(BarTransform::of(SelectionTransform::polish));
    // Called before the drain, so only the busy state set by the first call can hold it back.
    flow.runBarTransform(BarTransform::of(SelectionTransform::promptEngineer));
    drain();
    ASSERT_EQ(refiner.requests.size(), 1u);
    EXPECT_EQ(refiner.requests[0].transform, "polish");
    // One accepted run leaves the generation at 1; the ignored one adds nothing.
    EXPECT_EQ(flow.previewGen(), 1);
    EXPECT_EQ(take(), (Calls{"pill Improving…", "pill rest", "preview show Improved: The draft."}));
}

TEST_F(SelectionFlowTest, EachTransformSendsItsRequestAndShowsItsPreview) {
    struct Case {
        BarTransform transform;
        bool contextAware;
        // In order: the text, the instruction, the transform's wire name and the context. A custom
        // transform sends "custom" with its instruction, while its name, here "Formal", serves
        // only as the preview's title.
        Request expected;
        std::string shown;
    };
    const CustomTransform formal{"2b7e1516-28ae-4a6b-8f1c-4b1f5c0e9a01", "Formal", "Make it formal", 0};
    const std::vector<Case> cases{
        {BarTransform::of(SelectionTransform::polish), false, {"teh draft", std::nullopt, "polish", std::nullopt},
         "preview show Improved: Answer."},
        {BarTransform::of(SelectionTransform::promptEngineer), true,
         {"teh draft", std::nullopt, "promptEngineer", mailContext}, "preview show Prompt rewritten: Answer."},
        {BarTransform::of(formal), true, {"teh draft", "Make it formal", "custom", mailContext},
         "preview show Formal: Answer."},
    };
    // The context is there for all three cases, so the first request lacks it only because
    // contextAware is false.
    host.context = mailContext;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transform.wireId);
        host.contextAware = c.contextAware;
        host.copied = "teh draft";
        refiner.requests.clear();
        refiner.answers = {"Answer."};
        flow.runBarTransform(c.transform);
        drain();
        EXPECT_EQ(refiner.requests, (std::vector<Request>{c.expected}));
        EXPECT_EQ(take(), (Calls{"pill " + c.transform.busyLabel, "pill rest", c.shown}));
        EXPECT_EQ(preview.near, selectionRect);
        EXPECT_EQ(flow.previewRefined(), "Answer.");
    }
}

TEST_F(SelectionFlowTest, AFailedOrBlankAnswerShowsTheFailureAndKeepsThePreview) {
    showPreview("The draft.");
    // No answer and an answer of nothing but white space must end alike; without the second, a
    // blank text could replace the user's selection.
    for (const std::optional<std::string>& answer : {std::optional<std::string>(), std::optional<std::string>(" \n\t ")}) {
        SCOPED_TRACE(answer ? "blank" : "refused");
        host.copied = "another";
        refiner.answers = {answer};
        flow.runBarTransform(BarTransform::of(SelectionTransform::promptEngineer));
        drain();
        EXPECT_EQ(take(), (Calls{"pill Rewriting prompt…", "pill rest",
                                 "toast Couldn't rewrite that [exclamationmark.triangle]"}));
        // The refined text is exchanged only once a usable answer has arrived, so the earlier one
        // survives both failures.
        EXPECT_EQ(flow.previewRefined(), "The draft.");
    }
}

// --- Generations ---

TEST_F(SelectionFlowTest, DiscardingTheCardWhileRedoRunsDropsTheAnswerSilently) {
    for (const std::optional<std::string>& answer : {std::optional<std::string>("Redone."), std::optional<std::string>()}) {
        SCOPED_TRACE(answer.value_or("refused"));
        showPreview("The draft.");
        refiner.answers = {answer};
        preview.callbacks.onRedo();
        // Confirms that the redo is under way before the card is dismissed; otherwise the test
        // could pass without a late answer to drop.
        EXPECT_TRUE(preview.model().busy());
        preview.dismiss();
        drain();
        // Only the dismissal is seen. The refused answer also stays silent, because a toast about
        // a card already discarded would make no sense.
        EXPECT_EQ(take(), (Calls{"preview dismiss"}));
        EXPECT_EQ(flow.previewRefined(), "The draft.");
    }
}

TEST_F(SelectionFlowTest, DiscardingTheOldCardBeforeANewRunAnswersDropsTheNewAnswer) {
    showPreview("The draft.");
    const auto oldCallbacks = preview.callbacks;
    host.copied = "second text";
    refiner.answers = {"Second."};
    flow.runBarTransform(BarTransform::of(SelectionTransform::polish));
    // The new run has started but not answered. Dismissing the old card moves the generation on,
    // so the answer arrives for one that is past.
    preview.dismiss();
    drain();
    // The pill returns to rest although the answer is dropped. Were it skipped along with the
    // preview, the bar would stay busy and refuse each later run.
    EXPECT_EQ(take(), (Calls{"pill Improving…", "preview dismiss", "pill rest"}));
    EXPECT_FALSE(bar.model().busy());
    EXPECT_EQ(flow.previewRefined(), "The draft.");
    // The old card's Redo and Follow up belong to a superseded preview.
    oldCallbacks.onRedo();
    oldCallbacks.onFollowUp();
    drain();
    EXPECT_TRUE(take().empty());
    // One request from showPreview and one from the second run; the old card's two callbacks sent
    // nothing.
    EXPECT_EQ(refiner.requests.size(), 2u);
}

// --- Replace and Copy ---

TEST_F(SelectionFlowTest, ReplacePastesOnlyIntoTheWindowTheTextCameFrom) {
    struct Case {
        const char* name;
        ActiveWindow target; // active when the run started
        ActiveWindow front;  // active at Replace
        bool pasteWorks;
        Calls expected;
    };
    const ActiveWindow editor{editorWindow, editorPid};
    const ActiveWindow ownCard{0x5800003, 900};
    // A paste needs the same known window on both sides. An equal process is not enough, as the
    // case with another window of the editor shows, and two unknown windows do not count as equal.
    // The last case differs: our own card in front covers the target, so the editor is asked back
    // and then pasted into.
    const std::vector<Case> cases{
        {"the same window", editor, editor, true, {"paste The draft.", "toast Improved [checkmark]"}},
        {"the paste could not go out", editor, editor, false, {"paste The draft.", copiedToast}},
        {"another application", editor, {0x4400001, 777}, true, {"clipboard The draft.", copiedToast}},
        {"another window of the same process", editor, {0x3a00099, editorPid}, true,
         {"clipboard The draft.", copiedToast}},
        {"neither process known", {}, {}, true, {"clipboard The draft.", copiedToast}},
        {"no window known", {std::nullopt, editorPid}, {std::nullopt, editorPid}, true,
         {"clipboard The draft.", copiedToast}},
        {"our own card has the focus", editor, ownCard, true, {"paste The draft.", "toast Improved [checkmark]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        workspace.setActiveWindow(c.target);
        showPreview("The draft.");
        // The front window changes after the run, so the comparison is between the target
        // remembered at the start and the window active at Replace.
        workspace.setActiveWindow(c.front);
        host.pasteWorks = c.pasteWorks;
        const int gen = flow.previewGen();
        preview.callbacks.onReplace();
        Calls expected{"preview dismiss"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(take(), expected);
        EXPECT_EQ(flow.previewGen(), gen + 1) << "the dismissal ends the preview";
    }
    // Seven cases, one activation: only our own card in front makes the flow ask for the editor.
    // Another application in front is left where it is.
    EXPECT_EQ(workspace.activations(), (std::vector<std::uint64_t>{editorWindow}));
}

TEST_F(SelectionFlowTest, ReplaceWaitsBoundedForTheWindowAskedBackFromOurCard) {
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> broughtAfter; // none: the window manager refuses
        Calls expected;
    };
    const std::vector<Case> cases{
        {"brought at the second look", 50ms, {"paste The draft.", "toast Improved [checkmark]"}},
        {"brought at the last look", 200ms, {"paste The draft.", "toast Improved [checkmark]"}},
        {"never brought", std::nullopt, {"clipboard The draft.", copiedToast}},
    };
    const ActiveWindow editor{editorWindow, editorPid};
    // Asking for the window now only records the wish; the test itself decides when the editor
    // comes to the front.
    workspace.activatesAtOnce = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        workspace.setActiveWindow(editor);
        showPreview("The draft.");
        workspace.setActiveWindow({0x5800003, host.ownPid}); // the follow-up card took the focus
        preview.callbacks.onReplace();
        EXPECT_EQ(take(), (Calls{"preview dismiss"})) << "nothing pasted into our own card";
        // Time moves in 25 ms steps, and the window changes just before the clock reaches the
        // chosen moment: for 200 ms that is the round with waited at 175. The rounds go on to 250
        // ms, past the last look, so the refused case has time to fall back to the clipboard.
        for (auto waited = 0ms; waited < 250ms; waited += 25ms) {
            if (c.broughtAfter && waited + 25ms == *c.broughtAfter) workspace.setActiveWindow(editor);
            env.clock().advance(25ms);
            env.mainQueue().runUntilIdle();
            if (!calls.empty()) break;
        }
        EXPECT_EQ(take(), c.expected);
    }
}

TEST_F(SelectionFlowTest, CopyPutsTheCurrentTextOnTheClipboardAndKeepsTheCard) {
    showPreview("The draft.");
    const int gen = flow.previewGen();
    preview.callbacks.onCopy();
    EXPECT_EQ(take(), (Calls{"clipboard The draft.", copiedToast}));
    // The generation stays, so the card's Redo and Follow up still belong to the current preview
    // after a copy.
    EXPECT_EQ(flow.previewGen(), gen);
}

TEST_F(SelectionFlowTest, RedoSendsTheRunAgainAndShowsTheNewText) {
    // With a context in the first request, comparing the two requests also proves that Redo
    // carries it along.
    host.contextAware = true;
    host.context = mailContext;
    showPreview("The draft.");
    refiner.answers = {"A draft."};
    preview.callbacks.onRedo();
    drain();
    ASSERT_EQ(refiner.requests.size(), 2u);
    // Redo starts from the original "teh draft", not from the refined text on the card.
    EXPECT_EQ(refiner.requests[1], refiner.requests[0]);
    // The open card gets a new text; it is not shown a second time, and the bar's pill takes no
    // part.
    EXPECT_EQ(take(), (Calls{"preview text A draft."}));
    EXPECT_EQ(flow.previewRefined(), "A draft.");

    refiner.answers = {"   "};
    preview.callbacks.onRedo();
    drain();
    EXPECT_EQ(take(), (Calls{"toast Couldn't improve that [exclamationmark.triangle]"}));
    // A failed redo must clear the busy mark as well, or the card would seem to work on for good.
    EXPECT_FALSE(preview.model().busy());
    EXPECT_EQ(flow.previewRefined(), "A draft.");
}

// --- Follow up ---

TEST_F(SelectionFlowTest, AFollowUpRevisesThePreviewAndKeepsItsTitle) {
    host.contextAware = true;
    host.context = mailContext;
    showPreview("The draft.");
    preview.callbacks.onFollowUp();
    EXPECT_TRUE(flow.followUpActive());
    EXPECT_EQ(take(), (Calls{"input show Follow up"}));
    // The follow-up card is placed by the preview it revises, not by the selection.
    EXPECT_EQ(input.near, preview.frame());
    EXPECT_EQ(input.model().placeholder(), CommandInputText::followUpPlaceholder);

    input.onApply(); // nothing typed: the input stays open
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(input.shown);

    input.model().setInstruction("  shorter  ");
    refiner.answers = {"Draft."};
    input.onApply();
    EXPECT_FALSE(flow.followUpActive());
    EXPECT_TRUE(preview.model().busy());
    drain();
    // The text sent is the preview's current "The draft.", not the original selection, and the
    // instruction has lost its outer spaces. It goes out as a custom request with the run's own
    // context.
    EXPECT_EQ(refiner.requests.back(), (Request{"The draft.", "shorter", "custom", mailContext}));
    EXPECT_EQ(take(), (Calls{"input dismiss", "preview text Draft."}));
    EXPECT_EQ(preview.model().title(), "Improved");
    EXPECT_EQ(flow.previewRefined(), "Draft.");
}

TEST_F(SelectionFlowTest, AFailedFollowUpKeepsTheTextAndSaysSo) {
    for (const std::optional<std::string>& answer : {std::optional<std::string>(), std::optional<std::string>("\n")}) {
        SCOPED_TRACE(answer ? "blank" : "refused");
        showPreview("The draft.");
        preview.callbacks.onFollowUp();
        input.model().setInstruction("shorter");
        refiner.answers = {answer};
        input.onApply();
        drain();
        EXPECT_EQ(take(), (Calls{"input show Follow up", "input dismiss",
                                 "toast Couldn't revise — try again [exclamationmark.triangle]"}));
        EXPECT_EQ(flow.previewRefined(), "The draft.");
        // The flow's text and the card's text are checked apart, since Replace and Copy must act
        // on what the user sees.
        EXPECT_EQ(preview.model().text(), "The draft.");
        EXPECT_FALSE(preview.model().busy());
    }
}

TEST_F(SelectionFlowTest, ReplaceDuringAFollowUpEndsItsDictation) {
    showPreview("The draft.");
    preview.callbacks.onFollowUp();
    input.onToggleMic();
    take();
    preview.callbacks.onReplace();
    // The take is cancelled first, so no dictation can reach a card that is closing. Both cards
    // are gone before the paste goes out.
    EXPECT_EQ(take(), (Calls{"take cancel command-input", "input dismiss", "preview dismiss", "paste The draft.",
                             "toast Improved [checkmark]"}));
    EXPECT_FALSE(flow.followUpActive());
    EXPECT_FALSE(takes.hasCommandInputSink());
}

// --- The instruction card ---

TEST_F(SelectionFlowTest, TheCardSnapshotsTheTargetThenRunsTheInstructionOverIt) {
    host.copied = "teh draft";
    host.contextAware = true;
    host.context = mailContext;
    flow.openCommandInput();
    EXPECT_TRUE(take().empty()) << "the card opens once the selection is copied";
    drain();
    EXPECT_EQ(take(), (Calls{"input show Custom"}));
    EXPECT_EQ(input.near, selectionRect);
    // The snapshot holds the text, the process, the context, the place and the window as they were
    // before the card took the keys; Apply works from it rather than from whatever is in front by
    // then.
    EXPECT_EQ(flow.commandSelection(),
              (BarSelection{"teh draft", editorPid, mailContext, selectionRect, editorWindow}));

    // 600 user-perceived characters of two code points each: 500 of them are sent.
    std::string typed;
    // Each round adds one letter and one combining accent: 600 characters, 1200 code points, 1800
    // bytes. The cut keeps 500 characters, or 1500 bytes; counting code points would keep only 250
    // characters, and counting bytes could split one.
    for (int i = 0; i < 600; ++i) typed += "e\u0301";
    input.model().setInstruction(typed);
    refiner.answers = {"Done."};
    input.onApply();
    drain();
    ASSERT_EQ(refiner.requests.size(), 1u);
    EXPECT_EQ(Text::graphemeCount(*refiner.requests[0].instruction), 500u);
    EXPECT_EQ(refiner.requests[0].instruction, Text::graphemePrefix(typed, 500));
    EXPECT_EQ(refiner.requests[0].text, "teh draft");
    EXPECT_EQ(refiner.requests[0].context, mailContext);
    EXPECT_EQ(take(), (Calls{"input dismiss", "pill Working…", "pill rest", "preview show Custom: Done."}));
    // The snapshot is used up by the run, so the next card cannot act on an old selection.
    EXPECT_FALSE(flow.commandSelection());
}

TEST_F(SelectionFlowTest, ABlankInstructionDoesNothing) {
    host.copied = "teh draft";
    flow.openCommandInput();
    drain();
    take();
    input.model().setInstruction(" \n\t ");
    input.onApply();
    drain();
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(input.shown);
    // The card stays open with its snapshot, so the user can still type an instruction and apply
    // it to the same text.
    EXPECT_TRUE(flow.commandSelection());
    EXPECT_TRUE(refiner.requests.empty());
}

TEST_F(SelectionFlowTest, WithoutASnapshotTheSelectionIsReadAgainAndLogged) {
    struct Case {
        const char* name;
        ActiveWindow front; // when the card opened
        std::map<std::int32_t, std::string> ax;
        std::optional<std::string> copiedLater;
        std::string logLine;
        std::optional<std::string> sent; // none: the hint is shown
    };
    // The logged length counts characters after trimming: " Grüße, José " has 13, logged as 11,
    // yet is sent with its spaces. The flag, the space, both forms of é and the t make 5.
    // Accessibility wins over the copy, whose "ignored" is never sent. A selection equal to the
    // instruction is taken for the card's own field, so it brings the hint instead of a request.
    const std::vector<Case> cases{
        {"accessibility answers", {editorWindow, editorPid}, {{editorPid, " Grüße, José "}}, "ignored",
         "Velmora command re-read: ax=true len=11 pid=4242", " Grüße, José "},
        {"the copy answers", {editorWindow, editorPid}, {}, "🇫🇷 e\u0301t\u00e9",
         "Velmora command re-read: ax=false len=5 pid=4242", "🇫🇷 e\u0301t\u00e9"},
        {"nothing at all", {}, {}, std::nullopt, "Velmora command re-read: ax=false len=0 pid=-1", std::nullopt},
        {"only the instruction itself", {editorWindow, editorPid}, {{editorPid, "make it formal"}}, std::nullopt,
         "Velmora command re-read: ax=true len=14 pid=4242", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedMemoryLog log;
        workspace.setActiveWindow(c.front);
        // With nothing to copy, the card still opens but holds no snapshot, which is what sends
        // Apply to the second read.
        host.copied = std::nullopt; // nothing selected when the card opened
        flow.openCommandInput();
        drain();
        ASSERT_TRUE(input.shown);
        // The user selects now, while the card has the key focus.
        workspace.setActiveWindow({0x5800003, host.ownPid});
        host.axSelections = c.ax;
        host.copied = c.copiedLater;
        input.model().setInstruction("make it formal");
        refiner.requests.clear();
        refiner.answers = {"Done."};
        take();
        input.onApply();
        drain();
        EXPECT_TRUE(log.sink().contains(c.logLine)) << ::testing::PrintToString(log.sink().messages());
        if (c.sent) {
            ASSERT_EQ(refiner.requests.size(), 1u);
            EXPECT_EQ(refiner.requests[0].text, *c.sent);
            EXPECT_EQ(refiner.requests[0].instruction, "make it formal");
            EXPECT_FALSE(input.shown);
            EXPECT_FALSE(input.model().needsSelection());
        } else {
            EXPECT_TRUE(refiner.requests.empty());
            EXPECT_TRUE(input.shown);
            EXPECT_TRUE(input.model().needsSelection());
            // The hint leaves the card open, so it is closed here before the next case opens it
            // again.
            input.onCancel();
        }
    }
    // The target's window was asked back before each read that knew it.
    EXPECT_EQ(workspace.activations(), (std::vector<std::uint64_t>{editorWindow, editorWindow, editorWindow}));
}

TEST_F(SelectionFlowTest, DictationFillsTheInstructionWithOneSpaceBetween) {
    struct Case {
        std::string typed;
        std::string dictated;
        std::string expected;
    };
    // The space goes in only between two texts: "make it" and "shorter" are joined by one, while
    // an empty field takes the dictation as it is.
    const std::vector<Case> cases{
        {"", "make it shorter", "make it shorter"},
        {"make it", "shorter", "make it shorter"},
    };
    host.copied = "teh draft";
    flow.openCommandInput();
    drain();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        take();
        input.model().setInstruction(c.typed);
        input.onToggleMic();
        // A held take is released before the card's own take starts.
        EXPECT_EQ(take(), (Calls{"release hold", "take start command-input command"}));
        EXPECT_TRUE(input.model().dictating());
        input.onToggleMic(); // pressed again while dictating: the take stops
        EXPECT_EQ(take(), (Calls{"take stop command-input"}));
        // Stopping does not deliver the text; it arrives afterwards through the sink, which must
        // be gone once it has been used.
        takes.finish(c.dictated);
        EXPECT_EQ(input.model().instruction(), c.expected);
        EXPECT_FALSE(input.model().dictating());
        EXPECT_FALSE(takes.hasCommandInputSink());
    }
}

TEST_F(SelectionFlowTest, ATakeEndingWithoutTextStopsTheCardsDictation) {
    host.copied = "teh draft";
    flow.openCommandInput();
    drain();
    input.onToggleMic();
    // This call alone does not end the dictation: while a sink waits, text may still come.
    flow.endCommandInputDictating(); // the sink is still waiting: nothing changes
    EXPECT_TRUE(input.model().dictating());
    takes.sink = nullptr; // the take failed: the controller dropped the sink
    flow.endCommandInputDictating();
    EXPECT_FALSE(input.model().dictating());
}

TEST_F(SelectionFlowTest, CancellingTheCardEndsItsTakeAndForgetsTheSnapshot) {
    host.copied = "teh draft";
    flow.openCommandInput();
    drain();
    input.onToggleMic();
    take();
    input.onCancel();
    // The take ends before the card closes, and as a cancel rather than a stop, so no text is
    // delivered later to a card that is gone.
    EXPECT_EQ(take(), (Calls{"take cancel command-input", "input dismiss"}));
    EXPECT_FALSE(flow.commandSelection());
    EXPECT_FALSE(takes.hasCommandInputSink());
}

} // namespace
} // namespace scrivet::commandbartest
