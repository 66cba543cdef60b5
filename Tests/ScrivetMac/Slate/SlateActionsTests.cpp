// The Slate's actions over fakes and a manual clock: opening the window and the application it
// returns to, inserting a note's text (0.25 s after activating that application, at once, or onto
// the clipboard), refining a note, dictating from the microphone button and the shortcut, and the
// controller's caught and dictated notices.

#include "SlateFakes.hpp"

#include "SlateNotebookTesting.hpp"
#include "ScrivetMac/DesignSystem/DSSymbols.hpp"
#include "Support/TestEnvironment.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <gtest/gtest.h>

namespace scrivet::slatetest {
namespace {

// Exercises SlateActions from the outside: a test sets the public fields of the fakes, calls one
// action and compares the calls that reached the host, the window and the trigger controller with
// an expected list. All the fakes write into the fixture's one CallList, so an expectation fixes
// the order between them as well as the calls themselves. Nothing runs on its own: a delayed
// insert needs the clock moved and the main queue run, and a refinement needs the worker run first
// and the main queue after it. Effects that write no entry, such as a replaced view or the active
// note, are read from the window or the store.
const RunningApplication editor{4242, "org.gnome.TextEditor", "Text Editor"};

class SlateActionsTest : public ::testing::Test {
protected:
    SlateActionsTest() { remake(); }

    // Only the actions are new; the fakes, the store and the call list keep their state. A fresh
    // object has no window yet and no application to return to, which the table tests rely on
    // between rows.
    void remake() {
        actions = SlateActions::make({host, controller, store, clock, mainQueue, worker});
    }
    // Runs the refinement's worker, then what it handed back to the main queue.
    void drain() {
        worker->runUntilIdle();
        mainQueue.runUntilIdle();
    }
    // The queue runs after the clock has moved, so work that has just come due is done before the
    // caller looks at the list.
    void advance(std::chrono::milliseconds by) {
        clock.advance(by);
        mainQueue.runUntilIdle();
    }
    // Hands over the entries and leaves the list empty, so each check sees only what happened
    // since the last take. Entries not taken turn up in the next check.
    CallList take() { return std::exchange(calls, {}); }

    test::TestEnvironment env; // first: the clock and the main queue outlive the actions
    // Declared before the host and the controller, which are constructed with a reference to it.
    CallList calls;
    FakeSlateHost host{calls};
    test::FakeTriggerController controller{calls};
    ManualClock& clock = env.clock();
    TestSlateNotebook notebook{clock};
    SlateStoreNotebook& store = notebook.notebook;
    RunLoop& mainQueue = env.mainQueue();
    // A loop apart from the main queue, so a test can look at the state between asking for a
    // refinement and its being answered.
    std::shared_ptr<RunLoop> worker = std::make_shared<RunLoop>();
    std::shared_ptr<SlateActions> actions;
};

TEST_F(SlateActionsTest, TheWindowIsBuiltOnceAndRemembersTheApplicationTheUserCameFrom) {
    host.frontmost = editor;
    actions->openSlate(true);
    EXPECT_EQ(take(), (CallList{"makeWindow", "present activate"}));
    ASSERT_NE(host.window, nullptr);
    // Compares addresses: the view has to show this very store, not another with the same notes.
    EXPECT_EQ(host.window->view.slate, &store);
    EXPECT_FALSE(host.window->view.embedded);
    EXPECT_EQ(host.window->view.hotkeyLabel, "⌃⇧S");
    EXPECT_TRUE(actions->isSlatePanelVisible());
    EXPECT_EQ(actions->returnApplication(), editor);

    // Opened again while this application is in front: the window is reused, the editor kept.
    host.frontmost = RunningApplication{host.ownPID, "scrivet", "Scrivet"};
    actions->orderOutSlate();
    EXPECT_FALSE(actions->isSlatePanelVisible());
    actions->openSlate(false);
    EXPECT_EQ(take(), (CallList{"orderOut", "present"}));
    EXPECT_EQ(actions->returnApplication(), editor);

    // No active window at all keeps it too; another application replaces it.
    host.frontmost.reset();
    actions->openSlate(false);
    EXPECT_EQ(actions->returnApplication(), editor);
    host.frontmost = RunningApplication{77, "org.mozilla.firefox", "Firefox"};
    actions->openSlate(false);
    // The editor was 4242; a frontmost application with a process ID other than the host's own
    // takes its place.
    EXPECT_EQ(actions->returnApplication()->pid, 77);

    // The settings changed: the view is rebuilt with the new label.
    host.hotkeyLabel = "⌥⌘N";
    // Replacing the view adds nothing to the call list, so the new label is read from the window
    // itself.
    actions->settingsChanged();
    EXPECT_EQ(host.window->view.hotkeyLabel, "⌥⌘N");
}

TEST_F(SlateActionsTest, InsertGoesBackWhereTheUserWasOrOntoTheClipboard) {
    using R = TextInserter::Result;
    // One row per situation at the moment of inserting. The calls are split by time: atOnce before
    // the clock moves, after250ms once the full delay has passed.
    struct Case {
        const char* name;
        bool appActive;
        std::optional<RunningApplication> cameFrom;
        // Needs cameFrom to be set, since its process ID is what goes into the host's quit set.
        bool cameFromQuit;
        bool switchRefused;
        R result;
        CallList atOnce;
        CallList after250ms;
    };
    const std::string text = "Grüße aus Köln — Zoë";
    const std::string copied = "copy " + text;
    const std::string switchToast = "toast Copied — switch to your app and press Ctrl+V doc.on.clipboard";
    // With appActive false the text is inserted at once, even with no application remembered, and
    // the result picks the toast. With it true, a running editor is activated first: activate 4242
    // clears the host's active flag and the insert follows at 250 ms. If the switch is refused the
    // flag is still set by then, so the text is copied instead.
    const std::vector<Case> cases = {
        {"another application kept the focus", false, editor, false, false, R::insertedViaPaste,
         {"insert " + text, "toast Inserted checkmark"}, {}},
        {"the paste could not be posted", false, std::nullopt, false, false, R::leftOnClipboard,
         {"insert " + text, "toast Copied — press Ctrl+V doc.on.clipboard"}, {}},
        {"a secure field", false, editor, false, false, R::refusedSecureInput,
         {"insert " + text, "toast Copied — press Ctrl+V doc.on.clipboard"}, {}},
        {"back to the editor", true, editor, false, false, R::insertedViaPaste,
         {"activate 4242"}, {"insert " + text, "toast Inserted checkmark"}},
        {"the switch was refused: no paste into the Slate", true, editor, false, true, R::insertedViaPaste,
         {"activate 4242"}, {copied, switchToast}},
        {"the editor has quit", true, editor, true, false, R::insertedViaPaste, {copied, switchToast}, {}},
        {"nowhere to return to", true, std::nullopt, false, false, R::insertedViaPaste, {copied, switchToast}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without new actions a row with no cameFrom would still return to the editor of an
        // earlier row, as opening with no frontmost application keeps the remembered one.
        remake();
        host.frontmost = c.cameFrom;
        // Opening is what records the frontmost application; the window calls it causes are
        // dropped by the take that follows.
        actions->openSlate(true);
        take();
        host.active = c.appActive;
        host.quit.clear();
        if (c.cameFromQuit) host.quit.insert(c.cameFrom->pid);
        host.refuseActivation = c.switchRefused;
        host.insertResult = c.result;
        actions->insertFromSlate(text);
        mainQueue.runUntilIdle();
        EXPECT_EQ(take(), c.atOnce);
        // 249 ms and then 1 ms pin the delay to exactly 250 ms. Rows that finished at once must
        // stay silent through both steps.
        advance(std::chrono::milliseconds(249));
        EXPECT_EQ(take(), CallList{});
        advance(std::chrono::milliseconds(1));
        EXPECT_EQ(take(), c.after250ms);
    }
}

TEST_F(SlateActionsTest, EmptyTextInsertsNothingAndNoDelayedInsertOutlivesTheActions) {
    host.frontmost = editor;
    actions->openSlate(true);
    host.active = true;
    take();
    // The host is active and the editor is known, so any other text would activate 4242 here; an
    // empty one causes neither a switch nor a copy.
    actions->insertFromSlate("");
    EXPECT_EQ(take(), CallList{});

    actions->insertFromSlate("first");
    // The first activation cleared this flag. Left false, the second text would be inserted at
    // once instead of waiting for its own switch.
    host.active = true; // the user clicked back into the Slate meanwhile
    actions->insertFromSlate("second");
    EXPECT_EQ(take(), (CallList{"activate 4242", "activate 4242"}));
    advance(std::chrono::milliseconds(250));
    // Both waiting inserts run, in the order they were asked for; the second does not cancel the
    // first.
    EXPECT_EQ(take(), (CallList{"insert first", "toast Inserted checkmark", "insert second", "toast Inserted checkmark"}));

    host.active = true;
    actions->insertFromSlate("never");
    // Dropped while the insert is waiting. A whole second, four times the delay, then passes, and
    // the activation already made remains the only entry.
    actions.reset();
    advance(std::chrono::seconds(1));
    EXPECT_EQ(take(), (CallList{"activate 4242"}));
}

TEST_F(SlateActionsTest, RefinementAsksTheBackendOnceSignedInAndAnswersNoneOnFailure) {
    std::vector<std::optional<std::string>> answers;
    auto collect = [&](std::optional<std::string> a) { answers.push_back(std::move(a)); };

    host.signedIn = false;
    // Signed out, the callback gets its empty answer before any queue is run, and no refiner is
    // made.
    actions->refineSlateNote("notes", "shorter", collect);
    EXPECT_EQ(take(), (CallList{"openSignIn"}));
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{std::nullopt}));

    host.signedIn = true;
    answers.clear();
    host.refiner->answer = "Meeting mit Zoë am Montag.";
    actions->refineSlateNote("meeting zoe montag", "Make it a sentence", collect);
    EXPECT_TRUE(answers.empty()) << "the answer comes from the worker";
    drain();
    // Set after the first drain, because the refiner reads this flag when the worker calls it, not
    // when the refinement is asked for.
    host.refiner->fail = true;
    actions->refineSlateNote("again", "", collect);
    drain();
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"Meeting mit Zoë am Montag.", std::nullopt}));
    // The parts are text, instruction and transform. The empty instruction arrives as an empty
    // string, not as an absent one, which would read "(none)".
    EXPECT_EQ(host.refiner->requests,
              (std::vector<std::string>{"meeting zoe montag | Make it a sentence | (none)", "again |  | (none)"}));
    EXPECT_EQ(take(), (CallList{"makeRefiner"})) << "the refiner is made once";

    // The actions went away while the backend answered: none.
    host.refiner->fail = false;
    answers.clear();
    actions->refineSlateNote("late", "x", collect);
    // The worker has not run yet. The refiner would succeed now, so the empty answer can come only
    // from the actions being gone; the callback is still called exactly once.
    actions.reset();
    drain();
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST_F(SlateActionsTest, TheMicrophoneButtonStopsASlateTakeIgnoresOthersAndStartsIntoItsNote) {
    // Two notes, with the other one active, so that a change of the active note shows.
    const Uuid other = store.newNote();
    const Uuid note = store.newNote();
    store.setActiveNoteID(other);

    // Another take records: nothing happens, the active note stays.
    controller.recording = true;
    controller.destination = ControllerTakeDestination::focusedApp();
    actions->toggleSlateDictation(note);
    EXPECT_EQ(take(), CallList{});
    EXPECT_EQ(store.activeNoteID(), other);

    // Idle: the note becomes active, the hold claim is released, a hands-free take starts into it.
    controller.recording = false;
    actions->toggleSlateDictation(note);
    EXPECT_EQ(take(), (CallList{"releaseHoldClaim", "start slate slate-mic"}));
    EXPECT_EQ(store.activeNoteID(), note);
    // The first argument says the take is hands-free, the second names the note it goes to.
    EXPECT_EQ(controller.destination, ControllerTakeDestination::slate(true, note));

    // Pressed again while the Slate take records: it stops, nothing else (no window, no sign-in check).
    host.signedIn = false;
    // Passes the other note on purpose: a running Slate take is stopped whichever note's button
    // was pressed, and the active note does not change.
    actions->toggleSlateDictation(other);
    EXPECT_EQ(take(), (CallList{"stop slate-mic"}));
    EXPECT_EQ(store.activeNoteID(), note);
}

TEST_F(SlateActionsTest, TheShortcutDictatesIntoTheActiveNoteWhenSignedInAndIdle) {
    struct Case {
        const char* name;
        bool signedIn;
        bool onboardingOpen;
        bool recording;
        bool handsFree;
        CallList expected;
    };
    // Open onboarding keeps the sign-in from being opened as well. The last two rows make the same
    // calls; hold and hands-free differ only in the destination checked below.
    const std::vector<Case> cases = {
        {"signed out, onboarding open", false, true, false, false, {}},
        {"signed out", false, false, false, true, {"openSignIn"}},
        {"already recording", true, false, true, false, {}},
        {"hold", true, false, false, false, {"makeWindow", "present", "releaseHoldClaim", "start slate slate-key"}},
        {"hands-free", true, false, false, true, {"makeWindow", "present", "releaseHoldClaim", "start slate slate-key"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remake();
        // Not made active explicitly: the row relies on a new note becoming the active one.
        const Uuid active = store.newNote();
        host.signedIn = c.signedIn;
        host.onboardingOpen = c.onboardingOpen;
        controller.recording = c.recording;
        controller.destination = ControllerTakeDestination::focusedApp();
        actions->beginSlateDictation(c.handsFree);
        EXPECT_EQ(take(), c.expected);
        // Four entries mark the rows that start a take; only those have a destination to compare.
        if (c.expected.size() == 4) {
            EXPECT_EQ(controller.destination, ControllerTakeDestination::slate(c.handsFree, active));
            EXPECT_FALSE(host.active) << "the window came forward without taking the focus";
        }
    }
}

TEST_F(SlateActionsTest, TheWindowsMicrophoneFollowsTheSlateTake) {
    actions->openSlate(false);
    ASSERT_NE(host.window, nullptr);
    controller.recording = true;
    // A Slate take counts even when it names no note.
    controller.destination = ControllerTakeDestination::slate(true, std::nullopt);
    controller.publish(TakeState::listening(""));
    EXPECT_TRUE(host.window->dictating);
    controller.destination = ControllerTakeDestination::focusedApp();
    // Publishes the same state as before, so only the changed destination can turn the microphone
    // off.
    controller.publish(TakeState::listening(""));
    EXPECT_FALSE(host.window->dictating) << "a take into another application";
}

TEST_F(SlateActionsTest, CaughtAndDictatedNoticesBringTheSlateForward) {
    NotificationCenter center;
    actions->observeNotifications(center);
    const Uuid first = store.newNote();
    store.setText(first, "Ruf Zoë zurück");
    const Uuid second = store.newNote();
    store.setText(second, "Ruf Zoë zurück");
    const Uuid other = store.newNote();
    store.setText(other, "andere");
    // Holds what the notice carries, the note expected to be active afterwards and the calls
    // expected.
    struct Case {
        const char* name;
        NotificationCenter::UserInfo info;
        std::optional<Uuid> active;
        CallList shown;
    };
    const std::string toast = "toast Couldn't insert — saved to Slate tray.and.arrow.down";
    // Only "silent" set to "true" holds back the toast; a missing key and "false" both show it.
    const std::vector<Case> cases = {
        // The store keeps the newest note first: of two identical notes the newer one is found.
        {"silent: forward, no toast; the first identical note", {{"object", "Ruf Zoë zurück"}, {"silent", "true"}}, second,
         {"present"}},
        {"phantom paste rescue: toast", {{"object", "Ruf Zoë zurück"}}, second, {"present", toast}},
        {"no matching note: active kept, toast", {{"object", "nirgends"}}, other, {"present", toast}},
        {"no object", {{"silent", "false"}}, other, {"present", toast}},
    };
    // Opened beforehand so that each row shows a plain "present" without "makeWindow".
    actions->openSlate(false);
    take();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each row from the note that matches neither caught text, so a match shows as a
        // change to the second note and a miss as no change.
        store.setActiveNoteID(other);
        center.post(AppNotification::scrivetSlateCaught, c.info);
        EXPECT_EQ(store.activeNoteID(), c.active);
        EXPECT_EQ(take(), c.shown);
    }
    // The object here is a note's ID, not its text, and no toast follows.
    center.post(AppNotification::scrivetSlateDictated, {{"object", other.uppercaseString()}});
    EXPECT_EQ(take(), (CallList{"present"}));

    // Gone actions hear nothing more.
    actions.reset();
    center.post(AppNotification::scrivetSlateDictated);
    EXPECT_EQ(take(), CallList{});
}

// Every symbol a Slate toast names is drawn.
TEST(SlateToastSymbolsTest, EachIsDrawn) {
    // Lists the names by hand: a symbol added for another toast is checked only once it is added
    // here.
    for (const auto name : {SlateToastSymbols::copied, SlateToastSymbols::saved})
        EXPECT_TRUE(symbolOrFilled(name).has_value()) << name;
}

} // namespace
} // namespace scrivet::slatetest
