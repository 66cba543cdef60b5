// Insertion on a real desktop: Xvfb with a window manager, a session bus with the accessibility bus,
// and a Qt test window (Scripts/desktop-session provides them). Skipped without DISPLAY.

#include "ScrivetMac/Insertion/Linux/DesktopInsertion.hpp"

#include "Platform/Linux/X11/X11GlobalShortcuts.hpp"
#include "ScrivetCore/Store/KeyChord.hpp"
#include "Platform/Workspace/Workspace.hpp"
#include "Platform/KeySynth/KeySynthesizer.hpp"

#include "Platform/Pasteboard/Pasteboard.hpp"
#include "ScrivetMac/Controller/DictationController.hpp"
#include "ScrivetMac/Controller/LearningSyncEngine.hpp"
#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Account/SupabaseAuth.hpp"
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Store/SyncEngine.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "Support/TestBackend/TestBackendAuth.hpp"
#include "Support/TestBackend/TestBackendRest.hpp"
#include "Support/TestBackend/TestBackendHostedStandIn.hpp"
#include "Support/TestBackend/TestBackendTerms.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "Support/DesktopInsertionProcess.hpp"
#include "Support/InsertionDesktop.hpp"
#include "Support/GtkTestWindow.hpp"
#include "Support/InsertionTestWindow.hpp"

#include <QGuiApplication>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

// The window, xclip and the pyatspi reader start through QProcess, whose fork leaves Qt's threads
// behind in the child until it execs.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using Result = TextInserter::Result;

// Common ground for the tests below. The main queue, the clock and the insertion objects come from
// the base suite, and with a ManualClock the application's delays pass when a test advances them,
// while the window, xdotool and xclip run in real time in processes of their own.
class DesktopInsertionTest : public testing::DesktopInsertionSuite<ManualClock> {
protected:
    // Tests also call this directly to close a window between rounds. Resetting an empty pointer
    // does nothing, so the framework's own call at the end does no harm.
    void TearDown() override { window_.reset(); }

    static bool pumpUntil(const std::function<bool()>& done) { return testing::pumpUntil(*mainQueue, done); }
    static testing::ToolRun runTool(const QString& program, const QStringList& arguments) {
        return testing::runTool(*mainQueue, program, arguments);
    }

    // Opens the test window with `arguments` (the Qt one unless `program` says) and waits until its
    // field has the focus.
    void openWindow(const QStringList& arguments, const QString& program = SCRIVET_INSERTION_TEST_WINDOW) {
        // The assignment destroys the object of an earlier window before the new one is opened.
        window_ = std::make_unique<testing::TestWindowProcess>(*mainQueue);
        windowPid_ = window_->open(program, arguments);
        ASSERT_NE(windowPid_, 0) << "the test window never became ready";
        // Qt's window knows it is active before the window manager has said so on the root window.
        const auto activePid = [] { return runTool("xdotool", {"getactivewindow", "getwindowpid"}).output; };
        // xdotool ends its output with a newline, so pid 4321 has to be compared as "4321\n".
        // While another window is active the output differs and the wait goes on.
        ASSERT_TRUE(pumpUntil([&] { return activePid() == std::to_string(windowPid_) + "\n"; }))
            << "the window manager never made the test window the active one";
    }

    // The focused field's text as pyatspi reads it, once it holds `expected`.
    testing::ToolRun focusedText(const std::string& expected) {
        // The reader gets the window's pid, so it looks into this process and not whichever is in
        // front. Callers take exit code 0 as success and use the output, the text followed by a
        // newline, in their failure messages.
        return runTool(SCRIVET_SYSTEM_PYTHON, {SCRIVET_READ_FOCUSED_TEXT, QString::number(windowPid_),
                                        QString::fromStdString(expected), "10"});
    }

    // Without a target xclip asks for plain text; with one, such as "image/png" or "TARGETS", it
    // asks for that form.
    static testing::ToolRun clipboard(const char* target = nullptr) {
        QStringList arguments{"-o", "-selection", "clipboard"};
        if (target) arguments << "-t" << target;
        return runTool("xclip", arguments);
    }

    // Runs `work` on a worker while Qt's events run here, moving the inserter's clock one poll
    // interval whenever the work sleeps on it; returns how often it slept.
    template <class T>
    static std::pair<T, int> onWorker(std::function<T(CancelToken)> work) {
        // The work has to leave this thread: it sleeps on the manual clock, and that clock is
        // moved by the loop below. Run here, it would wait for an advance that could not come.
        Task<T> task(std::move(work));
        int sleeps = 0;
        pumpUntil([&] {
            // A pending sleeper means the work has reached its next poll. Each such pass counts
            // one sleep and moves the clock by one interval, so the count equals the number of
            // polls as long as the work sleeps one interval at a time.
            if (clock->pendingSleepers() > 0) {
                ++sleeps;
                clock->advance(TextInserter::copyPollInterval);
            }
            return task.isDone();
        });
        return {task.value(), sleeps};
    }

    // Two takes into the focused field of a window just opened read as sentences: the second goes in
    // one space after the first one's closing full stop, which the inserter read before the caret over
    // the accessibility bus.
    void expectConsecutiveTakesReadAsSentences() {
        EXPECT_EQ(insertion->inserter().insert("It was the ordeal.").first, Result::insertedViaPaste);
        // The second take looks at the text before the caret, so the first one has to be in the
        // field before it starts. Otherwise it might see an empty field and have no reason to add
        // the space.
        const testing::ToolRun first = focusedText("It was the ordeal.");
        ASSERT_EQ(first.exitCode, 0) << first.output;
        const auto [result, context] = insertion->inserter().insert("We will go on");
        EXPECT_EQ(result, Result::insertedViaPaste);
        // The context reports the text as it was really pasted, with the leading space the caller
        // did not pass.
        EXPECT_EQ(context.insertedText, " We will go on");
        const testing::ToolRun second = focusedText("It was the ordeal. We will go on");
        EXPECT_EQ(second.exitCode, 0) << second.output;
        EXPECT_EQ(second.output, "It was the ordeal. We will go on\n");
    }

    std::unique_ptr<testing::TestWindowProcess> window_;
    // Belongs to the window opened last through openWindow(); windows that a test opens by itself
    // don't change it.
    int windowPid_ = 0;
};

TEST_F(DesktopInsertionTest, TheWorkspaceBringsAnotherProcesssWindowBack) {
    openWindow({"--focus", "line"});
    const int first = windowPid_;
    // A local object and not window_, because openWindow() would close the first window and this
    // test needs both alive.
    testing::TestWindowProcess second(*mainQueue);
    const int secondPid = second.open(SCRIVET_INSERTION_TEST_WINDOW, {"--focus", "text"});
    ASSERT_NE(secondPid, 0);
    // With no frontmost application the lambda falls back to a default RunningApplication, so the
    // wait goes on instead of failing on an empty optional.
    const auto activePid = [] { return insertion->workspace().frontmostApplication().value_or(RunningApplication{}).pid; };
    ASSERT_TRUE(pumpUntil([&] { return activePid() == secondPid; })) << "the second window never became active";
    // A true result says the request was made. The window manager carries it out later, which is
    // why the effect is waited for separately.
    EXPECT_TRUE(insertion->workspace().activate({.pid = first}));
    EXPECT_TRUE(pumpUntil([&] { return activePid() == first; })) << "the first window was not brought back";
    // A process without a window here.
    EXPECT_FALSE(insertion->workspace().activate({.pid = static_cast<std::int32_t>(::getpid())}));
    EXPECT_FALSE(insertion->workspace().activate({.pid = 0}));
}

TEST_F(DesktopInsertionTest, TheActiveWindowComesWithItsProcessAndCanBeAskedBackByItsId) {
    openWindow({"--focus", "line"});
    Workspace& workspace = insertion->workspace();
    ASSERT_TRUE(pumpUntil([&] { return workspace.activeWindow().pid == windowPid_; }));
    const ActiveWindow first = workspace.activeWindow();
    // The id is dereferenced further down, so a missing one has to end the test here.
    ASSERT_TRUE(first.window);
    testing::TestWindowProcess second(*mainQueue);
    const int secondPid = second.open(SCRIVET_INSERTION_TEST_WINDOW, {"--focus", "text"});
    ASSERT_NE(secondPid, 0);
    ASSERT_TRUE(pumpUntil([&] { return workspace.activeWindow().pid == secondPid; }));
    EXPECT_NE(workspace.activeWindow().window, first.window);
    EXPECT_TRUE(workspace.activateWindow(*first.window));
    // Compares the whole record, so both the process and the window id must be the earlier ones
    // again.
    EXPECT_TRUE(pumpUntil([&] { return workspace.activeWindow() == first; })) << "the first window was not brought back";
    // No window, and a window id nobody manages here.
    EXPECT_FALSE(workspace.activateWindow(0));
    EXPECT_FALSE(workspace.activateWindow(0x7ffffff1));
}

TEST_F(DesktopInsertionTest, PasteIntoFieldsLandsAndTheContextDescribesThem) {
    struct Case {
        const char* focus;
        const char* before;
        const char* inserted;
        const char* role;
    };
    // The two rounds cover a single-line and a multi-line field, which report different roles.
    // Both start with text, so the value recorded before the paste can be told from an empty or
    // failed reading.
    for (const Case& c : {Case{"line", "Hello ", "dear friend", "AXTextField"},
                          Case{"text", "Line one\n", "line two, with ümlauts", "AXTextArea"}}) {
        SCOPED_TRACE(c.focus);
        openWindow({"--focus", c.focus, "--text", c.before});
        const auto [result, context] = insertion->inserter().insert(c.inserted);
        EXPECT_EQ(result, Result::insertedViaPaste);
        EXPECT_EQ(context.role, c.role);
        EXPECT_EQ(context.preValue, c.before);
        ASSERT_TRUE(context.app);
        EXPECT_EQ(context.app->pid, windowPid_);
        EXPECT_NE(context.dispatchedAt, 0u);
        const testing::ToolRun read = focusedText(std::string(c.before) + c.inserted);
        EXPECT_EQ(read.exitCode, 0) << read.output;
        // The text read back ends with the reader's newline, which an exact comparison would trip
        // over; pasteLanded normalizes white space, so it can take the output as it is.
        EXPECT_TRUE(InsertionVerifier::pasteLanded(context.preValue, {read.output}, c.inserted)) << read.output;
        // Closes this round's window, so the next one starts with a window of its own.
        TearDown();
    }
}

TEST_F(DesktopInsertionTest, ConsecutiveTakesIntoAQtFieldReadAsSentences) {
    for (const char* focus : {"line", "text"}) {
        SCOPED_TRACE(focus);
        openWindow({"--focus", focus});
        expectConsecutiveTakesReadAsSentences();
        TearDown();
    }
}

// The same in GTK 3's entry and text view, which answer on the accessibility bus through their own
// bridge.
TEST_F(DesktopInsertionTest, ConsecutiveTakesIntoAGtkFieldReadAsSentences) {
    // The helper returns the reason when GTK can't be used here and nothing when it can; the
    // reason becomes the skip message.
    if (const auto missing = testing::gtkCannotBeLoaded(*mainQueue)) GTEST_SKIP() << *missing;
    for (const char* focus : {"line", "text"}) {
        SCOPED_TRACE(focus);
        // The GTK window is started through another program, so its own options are wrapped in the
        // arguments that program needs.
        openWindow(testing::gtkTestWindowArguments({"--focus", focus}), testing::gtkTestWindowProgram);
        expectConsecutiveTakesReadAsSentences();
        TearDown();
    }
}

TEST_F(DesktopInsertionTest, PasteLandsWhileTheShortcutThatStoppedTheTakeIsStillHeld) {
    // The application's shortcut, grabbed as the application grabs it: while its last key is down the
    // keyboard belongs to this process, as when a fast take is pasted before the user lets go.
    auto shortcuts = X11GlobalShortcuts::connect(*clock, *mainQueue);
    ASSERT_NE(shortcuts, nullptr);
    int pressed = 0;
    // The handler hears both edges of the shortcut and counts the key-downs, so letting go of the
    // keys does not change the number.
    shortcuts->setHandlers({.hotKey = [&](std::uint32_t, bool down) { pressed += down ? 1 : 0; }});
    // Zero means the grab succeeded. Without it the rest of the test would run with nobody holding
    // the keyboard.
    ASSERT_EQ(shortcuts->registerHotKey(1, ShortcutValidator::defaultToggle), 0);
    openWindow({"--focus", "line", "--text", "Note: "});
    // The keys are pressed and deliberately not released, so Ctrl, Shift and D are still down when
    // insert() sends its paste. The wait that follows makes sure the grab is in force by then.
    runTool("xdotool", {"keydown", "ctrl+shift+d"});
    ASSERT_TRUE(pumpUntil([&] { return pressed == 1; })) << "the shortcut never fired";
    const auto [result, context] = insertion->inserter().insert("Zoë's café");
    EXPECT_EQ(result, Result::insertedViaPaste);
    const testing::ToolRun read = focusedText("Note: Zoë's café");
    EXPECT_EQ(read.exitCode, 0) << read.output;
    // The paste has been checked by now, so the keys may go up. Left down, they would stay pressed
    // on the display that later tests share.
    runTool("xdotool", {"keyup", "ctrl+shift+d"});
    shortcuts->unregisterHotKey(1);
}

// The multi-line field is used because a Return there becomes a newline in the text, which can be
// read back. The caret stands after "Send this", so the break comes last.
TEST_F(DesktopInsertionTest, ReturnBreaksTheLineOfTheFocusedField) {
    openWindow({"--focus", "text", "--text", "Send this"});
    ASSERT_TRUE(insertion->keys().postReturn());
    const testing::ToolRun read = focusedText("Send this\n");
    EXPECT_EQ(read.exitCode, 0) << read.output;
}

// The paste is refused, yet the context still carries the element it was refused for. The words
// stay on the clipboard, so the user can paste them by hand.
TEST_F(DesktopInsertionTest, PasswordFieldIsRefusedAndTheTextIsOnTheClipboard) {
    openWindow({"--focus", "password"});
    const auto [result, context] = insertion->inserter().insert("hunter2 is mine");
    EXPECT_EQ(result, Result::refusedSecureInput);
    EXPECT_TRUE(context.element);
    EXPECT_EQ(clipboard().output, "hunter2 is mine");
}

TEST_F(DesktopInsertionTest, ClipboardOfTextAndImageIsBackAfterTheRestore) {
    openWindow({"--focus", "line", "--own-clipboard"});
    const testing::ToolRun image = clipboard("image/png");
    // Makes sure a real image was fetched before it serves as the reference. Two failed reads
    // would be equal as well, and the comparison at the end would pass for the wrong reason.
    ASSERT_EQ(image.exitCode, 0);
    ASSERT_EQ(image.output.substr(0, 4), "\x89PNG");
    EXPECT_EQ(insertion->inserter().insert("pasted words").first, Result::insertedViaPaste);
    EXPECT_EQ(focusedText("pasted words").exitCode, 0);
    // The pasted words are still there because the restore waits for the manual clock, which has
    // not moved yet.
    EXPECT_EQ(clipboard().output, "pasted words");
    // Advancing the clock makes the restore due, and running the main queue carries it out; both
    // are needed before the old contents can be expected.
    clock->advance(TextInserter::restoreDelay);
    mainQueue->runUntilIdle();
    EXPECT_EQ(clipboard().output, testing::testWindowClipboardText);
    EXPECT_EQ(clipboard("image/png").output, image.output);
}

// The clipboard's served count tells the inserter that a paste fetched its text: another client's
// request for the data counts, a request for the types offered does not.
TEST_F(DesktopInsertionTest, AnotherClientsFetchOfOurClipboardIsCountedAsServed) {
    insertion->pasteboard().setContents(Pasteboard::plainTextContents("ours to give"));
    // The count is compared with a starting value taken after the contents were set, so what
    // happened to the clipboard before plays no part. The last check asks for a higher count and
    // not an exact one, so it does not depend on how many requests one read by xclip makes.
    const auto before = insertion->pasteboard().servedCount();
    EXPECT_NE(clipboard("TARGETS").output.find("UTF8_STRING"), std::string::npos);
    EXPECT_EQ(insertion->pasteboard().servedCount(), before) << "asking for the types is no fetch";
    EXPECT_EQ(clipboard().output, "ours to give");
    EXPECT_GT(insertion->pasteboard().servedCount(), before);
}

TEST_F(DesktopInsertionTest, ReplaceTrailingSwapsTheEndOfTheField) {
    openWindow({"--focus", "line", "--text", "I said teh"});
    EXPECT_TRUE(insertion->inserter().replaceTrailing("teh", "the"));
    const testing::ToolRun read = focusedText("I said the");
    EXPECT_EQ(read.exitCode, 0) << read.output;
    EXPECT_EQ(read.output, "I said the\n");
}

TEST_F(DesktopInsertionTest, CopySelectionCopiesTheSelectionAndPutsTheClipboardBack) {
    openWindow({"--focus", "line", "--text", "copy these words", "--select-all"});
    // Two types, one of them private to the test, show that the complete contents come back and
    // not just the text.
    const PasteboardContents before{{"text/plain", "kept"}, {"application/x-scrivet-test", "bytes"}};
    insertion->pasteboard().setContents(before);
    const auto [copied, polls] = onWorker<std::optional<std::string>>(
        [](CancelToken token) { return insertion->inserter().copySelection(3000, token); });
    EXPECT_EQ(copied, "copy these words");
    // The number of polls depends on how soon the other process answers the copy, so a lower limit
    // is all that can be asked.
    EXPECT_GE(polls, 1);
    EXPECT_EQ(insertion->pasteboard().contents(), before);
}

TEST_F(DesktopInsertionTest, CopyWithoutSelectionPollsTimeoutOver15Times) {
    openWindow({"--focus", "line", "--text", "nothing selected"});
    // The polls are the timeout divided by 15 ms: 300 gives 20. For 10 ms the division would give
    // 0, yet one poll is still made.
    for (const auto& [timeoutMs, expected] : {std::pair<std::uint64_t, int>{10, 1}, {300, 20}}) {
        const auto [copied, polls] = onWorker<std::optional<std::string>>(
            [timeoutMs = timeoutMs](CancelToken token) { return insertion->inserter().copySelection(timeoutMs, token); });
        EXPECT_EQ(copied, std::nullopt);
        EXPECT_EQ(polls, expected) << timeoutMs << " ms";
    }
}

// The focused field read in one exchange follows the focus from field to field (the role it keeps is
// read again after each move), gives what the separate reads give, and never the text of a password
// field.
TEST_F(DesktopInsertionTest, TheFocusedFieldFollowsTheFocusAndMatchesTheSeparateReads) {
    openWindow({"--focus", "text", "--text", "Café notes\nline two"});
    Accessibility& accessibility = insertion->accessibility();
    struct Step {
        const char* focus; // the command that moves the focus there; none for the field opened with
        const char* role;
        std::optional<std::string> value;
        std::optional<AccessibilityTextRange> range;
    };
    // Neighbouring steps need different roles, because the wait below takes the new role as the
    // sign that the focus has arrived; with equal roles it could stop at the old field. The range
    // counts characters and not bytes: "Café notes" is 10, the newline 1 and "line two" 8, so the
    // caret is at 19, although é takes two bytes in UTF-8.
    const Step steps[] = {
        {nullptr, "AXTextArea", "Café notes\nline two", AccessibilityTextRange{19, 0}},
        {"focus password", "AXSecureTextField", std::nullopt, std::nullopt},
        {"focus line", "AXTextField", "", AccessibilityTextRange{0, 0}},
        {"focus text", "AXTextArea", "Café notes\nline two", AccessibilityTextRange{19, 0}},
    };
    AccessibilityElementRef previous;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.focus ? step.focus : "opened");
        if (step.focus) {
            ASSERT_EQ(window_->command(step.focus), "focused");
        }
        // The focus event reaches the tracker a moment after the window has moved the focus.
        FocusedField field;
        // The wait may need several reads before the role fits, so the callbacks are counted
        // against the number of reads and not against one.
        int reads = 0;
        int meanwhile = 0;
        ASSERT_TRUE(pumpUntil([&] {
            ++reads;
            // Assigned to the variable outside the lambda, so the checks below look at the very
            // read that ended the wait.
            field = accessibility.focusedField(Accessibility::defaultTimeout, TextInserter::probeTimeout,
                                               [&] { ++meanwhile; });
            return field.role == step.role;
        })) << field.role.value_or("(no role)");
        EXPECT_EQ(meanwhile, reads) << "what runs meanwhile runs once a read";
        ASSERT_TRUE(field.focus.element);
        EXPECT_EQ(field.value, step.value);
        EXPECT_EQ(field.selectedRange, step.range);
        // The same facts are now fetched by separate calls and must agree, beginning with the
        // element itself, which is compared by identity and not by its contents.
        int separateMeanwhile = 0;
        const FocusedElementResult separate =
            accessibility.focusedElementWhile(Accessibility::defaultTimeout, [&] { ++separateMeanwhile; });
        EXPECT_EQ(separateMeanwhile, 1);
        ASSERT_TRUE(separate.element);
        EXPECT_TRUE(field.focus.element->isSameElement(*separate.element));
        EXPECT_EQ(accessibility.stringAttribute(*separate.element, AccessibilityAttribute::role,
                                                Accessibility::defaultTimeout),
                  step.role);
        // The password step has no value to compare, so its text is not requested here.
        if (step.value) {
            EXPECT_EQ(accessibility.stringAttribute(*separate.element, AccessibilityAttribute::value,
                                                    Accessibility::defaultTimeout),
                      step.value);
            EXPECT_EQ(accessibility.selectedTextRange(*separate.element, TextInserter::probeTimeout), step.range);
        }
        // The first round has no predecessor. After that, getting the earlier element back would
        // mean a stale one was kept although the focus had moved.
        if (previous) {
            EXPECT_FALSE(field.focus.element->isSameElement(*previous)) << "the element before the focus moved";
        }
        previous = field.focus.element;
    }
}

TEST_F(DesktopInsertionTest, ContextReaderSeesTheFieldButNeverAPassword) {
    openWindow({"--focus", "line", "--text", "Meeting notes"});
    const auto line = insertion->contextReader().read();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->kind, DestinationContext::Kind::shortField);
    EXPECT_EQ(line->field, "AXTextField");
    EXPECT_NE(line->sample.find("Meeting notes"), std::string::npos) << line->sample;
    EXPECT_NE(line->sample.find("Scrivet insertion test"), std::string::npos) << line->sample;
    EXPECT_FALSE(line->app.empty());
    TearDown();

    // The field really contains the word, so its absence from the sample says something. The
    // search is for the beginning of the word, which also catches a shortened copy.
    openWindow({"--focus", "password", "--text", "s3cret-word"});
    const auto password = insertion->contextReader().read();
    ASSERT_TRUE(password);
    EXPECT_EQ(password->field, "AXSecureTextField");
    EXPECT_EQ(password->sample.find("s3cret"), std::string::npos) << password->sample;
}

// Learning from a take pasted into a line edit and corrected there by the user (xdotool): a store in
// a temporary folder, a signed-in session and the take controller over this desktop's field access.
class DesktopLearningTest : public DesktopInsertionTest {
protected:
    // A skip inside the base's SetUp ends that function but not this one, hence the check before
    // anything is built on the desktop. TearDown still runs after a skip, which is why it tests
    // the controller and the engine for null.
    void SetUp() override {
        DesktopInsertionTest::SetUp();
        if (IsSkipped()) return;
        Log::addSink(sink);
        AppStore::Options options;
        options.baseURL = folder.path() / "store";
        store = std::make_unique<AppStore>(std::move(options), *clock, *mainQueue, notifications, Calendar::utc());
    }
    // The controller is shut down first, so it starts nothing new while the rest is being taken
    // apart. After the engine has stopped, the main queue is emptied, and the empty job on the
    // serial worker returns once the jobs queued before it are done. The base closes the window
    // last.
    void TearDown() override {
        if (controller) controller->shutdown();
        if (engine) {
            engine->stop();
            mainQueue->runUntilIdle();
            worker->sync([] {});
        }
        Log::removeSink(sink);
        DesktopInsertionTest::TearDown();
    }
    // Needs a session, since the owner's id is read from the current one. The token provider is
    // bound to that owner, and the controller is given the same owner and session generation, so
    // what is learned is filed under this account.
    void makeController(std::optional<AuthSession> session) {
        sessions = std::make_shared<SessionManager>(nullptr, std::move(session), nullptr, *clock, nullptr, nullptr);
        controller = DictationController::make({.mainQueue = mainQueue,
                                                .clock = clock,
                                                .store = store.get(),
                                                .sessions = sessions,
                                                .notifications = &notifications,
                                                .fieldAccess = &insertion->fieldAccess()});
        lease = sessions->ownerBoundTokenProvider(sessions->current()->userId);
        controller->setCorrectionLearningAccount(lease->ownerID(), lease->sessionGenerationID());
    }
    // Pastes the misheard take, lets the user correct it in the field and closes the observation's
    // window: the field's events reach the observation through AT-SPI (the manual clock stands still,
    // so nothing is polled).
    void pasteAndCorrect() {
        // The field starts with "Notes: ", so the observation has to find the pasted words inside
        // a longer text. The steps depend on each other: the paste must be visible before the
        // observation starts, and the observation must be running before the user types.
        openWindow({"--focus", "line", "--text", "Notes: "});
        const std::string pasted = "Then ask kubernetis about the rollout.";
        const auto [result, context] = insertion->inserter().insert(pasted);
        ASSERT_EQ(result, Result::insertedViaPaste);
        ASSERT_TRUE(focusedText("Notes: " + pasted).exitCode == 0);
        ASSERT_TRUE(controller->learning().startLearningObservation(context, nullptr));
        mainQueue->runUntilIdle();

        // Counts the log lines that report a change event. The log is the test's view into the
        // observation, so rewording that message would make the wait below fail.
        const auto changes = [&] {
            int n = 0;
            for (const auto& line : sink->messages("learning")) n += line.starts_with("observe: change anchored");
            return n;
        };
        const std::string typed = "Notes: Then ask Kubernetes about the rollout.";
        // Selecting everything makes the typed sentence replace the field's text. It differs from
        // the old one in a single word, "kubernetis" becoming "Kubernetes", and that is the
        // correction to be learned.
        runTool("xdotool", {"key", "--clearmodifiers", "ctrl+a"});
        runTool("xdotool", {"type", "--delay", "20", QString::fromStdString(typed)});
        ASSERT_EQ(focusedText(typed).exitCode, 0);
        // Has to come before the clock is advanced: the 30 seconds end the observation, and a
        // change that arrived after that would no longer count.
        ASSERT_TRUE(pumpUntil([&] { return changes() > 0; })) << "no change event reached the observation";
        clock->advance(30s);
        mainQueue->runUntilIdle();
    }
    bool learned(const std::string& term) const { return store->dictionary.value()[EntryID::forTerm(term)].has_value(); }
    // If the file does not exist the result is an empty string, so a search in it simply finds
    // nothing.
    std::string dictionaryFile() const {
        std::ifstream file(folder.path() / "store" / "dictionary.json");
        std::stringstream json;
        json << file.rdbuf();
        return json.str();
    }

    std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
    // Declared before the store and the defaults, which keep their files in it. Members are
    // destroyed in reverse order, so the folder goes after them, and the controller and the engine
    // go before the store they work on.
    testsupport::TemporaryDirectory folder;
    NotificationCenter notifications;
    std::unique_ptr<AppStore> store;
    std::shared_ptr<SessionManager> sessions;
    std::shared_ptr<OwnerBoundTokenProvider> lease;
    std::shared_ptr<DictationController> controller;
    std::shared_ptr<SerialQueue> worker = std::make_shared<SerialQueue>("desktop-learning-sync");
    UserDefaults defaults{folder.path() / "defaults.json"};
    std::shared_ptr<SyncEngine> engine;
};

TEST_F(DesktopLearningTest, ACorrectionTypedIntoThePastedFieldIsLearnedIntoTheDictionary) {
    // The expiry is counted from the manual clock, and 24 hours leave ample room for the 30
    // seconds the helper advances. No sync engine or proposer is set, so the term is learned
    // without asking a backend.
    makeController(AuthSession{"access", "refresh", "user-1", "ada@example.com", clock->now() + 24h});
    pasteAndCorrect();
    // A failed ASSERT inside the helper returns from the helper alone, so the test has to stop
    // itself here.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(pumpUntil([&] { return learned("Kubernetes"); }))
        << "nothing was learned: " << ::testing::PrintToString(sink->messages("learning"));
    // The first check looked at the store in memory; this one shows that the term has also been
    // written to disk.
    EXPECT_NE(dictionaryFile().find("Kubernetes"), std::string::npos);
}

// The same correction with the account's backend (the loopback test backend): the term arbiter is
// asked about the held term, and once its answer releases it the account's sync engine pushes it.
TEST_F(DesktopLearningTest, ACorrectionTypedIntoThePastedFieldIsAskedAboutAndPushedToTheAccount) {
    test::TestBackend backend;
    test::TestAuthBackend auth{backend};
    test::TestRestBackend rest{backend, auth, test::accountTableKeys()};
    test::TestTermsBackend terms{backend};
    // The long lifetime keeps the token from expiring when the test moves the clock.
    auth.setExpiresIn(1e9);
    auth.addUser("ada@x", "pw", "user-1");
    const SupabaseConfig config{auth.baseURL(), "anon"};
    const auto http = makeCurlHttpClient();
    // The negotiation's outcome is kept outside any one provider object, so it is cleared to make
    // this test independent of those that ran before it.
    BackendProvider::resetLearningContractNegotiation();
    makeController(SupabaseAuth(config, http, *clock).signInWithPassword("ada@x", "pw"));
    // The engine shares the controller's token provider and store, so a term the controller adds
    // is what the engine sends for "user-1". It is kept in the fixture so that TearDown can stop
    // it.
    engine = SyncEngine::create(config, lease, *store, http,
                                {clock, mainQueue, worker, &defaults, {}, &notifications});
    const auto learningSync = makeLearningSyncEngine(engine);
    // The engine and the proposer have to be in place before the correction is made, since the
    // learning that uses them starts inside pasteAndCorrect().
    controller->setSyncEngine(learningSync);
    controller->setMakeProposer([&](const std::shared_ptr<OwnerBoundTokenProvider>& owner) {
        return std::make_shared<BackendProvider>(config, owner, http, *clock);
    });

    pasteAndCorrect();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(pumpUntil([&] { return learned("Kubernetes"); }))
        << "the arbiter's answer released nothing: " << ::testing::PrintToString(sink->messages("learning"));
    const auto questions = terms.calls();
    // One correction leads to one question. Its "final" field holds the whole corrected text,
    // including the "Notes: " that was there before the paste. A missing field would read as an
    // empty string and fail the comparison without throwing.
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(questions[0].body).value("final", ""),
              "Notes: Then ask Kubernetes about the rollout.");

    clock->advance(1s); // the dictionary push's debounce
    const auto pushed = [&] {
        // Waits for the jobs already queued on the worker before looking at the rows, so a push in
        // progress is finished first. If the row still isn't there, the next pass runs the main
        // queue again and looks once more.
        worker->sync([] {});
        for (const auto& row : rest.rows("dictionary_entries", "user-1"))
            if (row.value("canonical", "") == "Kubernetes") return true;
        return false;
    };
    EXPECT_TRUE(pumpUntil(pushed)) << "the account never received the learned term";
    // The push must leave the local entry in place, so the file is read again once the account has
    // received the term.
    EXPECT_NE(dictionaryFile().find("Kubernetes"), std::string::npos);
}

} // namespace
} // namespace scrivet
