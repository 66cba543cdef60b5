/*
 * Drives the overlay's view model with a fake take and a hand-moved clock, and checks what the
 * pill would show: layout, title, body line, status text and discard confirmation. The take
 * announces a change, the view derives its answers from the take's phase and notice, and a
 * listener hears of it through the change callback. Timed steps (the 400 ms before a slow
 * microphone is admitted, the one-second tick, the two-second confirmation) come due as a test
 * calls `time.pass`, so a span counts from whatever phase was set before it.
 */
#include "ScrivetMac/Overlay/OverlayViewModel.hpp"

#include "Support/OverlayFakes.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using testing::FakeTake;
using testing::OverlayClock;
using Phase = OverlayTakeState::Phase;
using Layout = OverlayViewModel::Layout;
using NoticeKind = OverlayListenNotice::Kind;

TEST(OverlayViewModelElapsed, TruncatesToWholeSecondsAndNeverWrapsMinutes) {
    const struct {
        Duration span;
        const char* text;
    } cases[] = {
        {7s, "0:07"},      {65s, "1:05"},     {750s, "12:30"},  {59900ms, "0:59"},
        {3600s, "60:00"},  {4500s, "75:00"},  {999ms, "0:00"},  {-3s, "0:00"},
    };
    // An arbitrary base, 56 × 365 days after the clock's epoch; only the distance from it matters
    // to the result.
    const Date start{std::chrono::hours(24 * 365 * 56)};
    for (const auto& c : cases) {
        // The cast brings the span to the tick of `Date`: chrono does not implicitly turn a finer
        // time point into a coarser one.
        EXPECT_EQ(OverlayViewModel::elapsed(start, start + std::chrono::duration_cast<Date::duration>(c.span)), c.text)
            << c.span.count();
    }
}

// The view observes `take` and uses `time`, so it is declared last: members are destroyed in
// reverse order, and the view must go while both still exist.
class OverlayViewModelTest : public ::testing::Test {
protected:
    OverlayClock time;
    FakeTake take;
    std::unique_ptr<OverlayViewModel> view;

    // Kept out of the fixture's setup so that a test can put the take into a phase before the view
    // exists. On a second call the new view is built before the old one is destroyed, so both
    // observe the take for a moment.
    void makeView() { view = std::make_unique<OverlayViewModel>(take, time.clock, time.mainQueue); }
    // Starts a take that engages at once and has listened for `span`.
    void listenFor(Duration span) {
        makeView();
        take.set(Phase::listening);
        time.pass(span);
    }
};

// The endings that are no failure (a text saved instead of typed, a recording kept to finish later, no
// speech) each have a title and a glyph of their own: none reads "Error" or shows the warning.
TEST_F(OverlayViewModelTest, EachStateHasItsLayoutTitleBodyLineAndGlyph) {
    // The body is a single space, not an empty string, where there is nothing to show: idle,
    // cleaning without text, and listening, whose partial words stay out of it. A mode change
    // ignores the take's text and builds its line from the formatting mode.
    const struct {
        OverlayTakeState state;
        Layout layout;
        const char* title;
        const char* body;
        OrbStage orb;
    } cases[] = {
        {{Phase::listening, "partial words"}, Layout::full, "Listening", " ", OrbStage::listening},
        {{Phase::transcribing}, Layout::full, "Transcribing", "Finalizing transcript…", OrbStage::transcribing},
        {{Phase::cleaning, ""}, Layout::full, "Polishing", " ", OrbStage::cleaning},
        {{Phase::cleaning, "half cleaned"}, Layout::full, "Polishing", "half cleaned", OrbStage::cleaning},
        {{Phase::inserted, "the inserted text"}, Layout::full, "Inserted", "the inserted text", OrbStage::inserted},
        {{Phase::copiedToClipboard, "copied"}, Layout::full, "Copied — press Ctrl+V", "copied",
         OrbStage::copiedToClipboard},
        {{Phase::error, "The network is offline."}, Layout::full, "Error", "The network is offline.", OrbStage::error},
        {{Phase::saved, "Finished — saved in History"}, Layout::full, "Saved", "Finished — saved in History",
         OrbStage::saved},
        {{Phase::saved, "Focus changed — saved to Slate"}, Layout::full, "Saved", "Focus changed — saved to Slate",
         OrbStage::saved},
        {{Phase::kept, "Recording saved — finishing in the background"}, Layout::full, "Finishing later",
         "Recording saved — finishing in the background", OrbStage::kept},
        {{Phase::noSpeech, "No speech detected. Check that your microphone isn't muted."}, Layout::full, "No speech",
         "No speech detected. Check that your microphone isn't muted.", OrbStage::noSpeech},
        {{Phase::modeChanged, "", FormattingMode::clean}, Layout::full, "Cleanup style",
         "Clean — Lightly tidied — your exact words", OrbStage::modeChanged},
        {{Phase::modeChanged, "", FormattingMode::polished}, Layout::full, "Cleanup style",
         "Polished — Grammar & flow polished — reads well, always prose", OrbStage::modeChanged},
        {{Phase::modeChanged, "", FormattingMode::structured}, Layout::full, "Cleanup style",
         "Structured — Fully formatted — headings, lists, structure", OrbStage::modeChanged},
        {{Phase::idle}, Layout::micro, "Velmora", " ", OrbStage::idle},
    };
    makeView();
    for (const auto& c : cases) {
        // One view goes through all the rows, so a title or body left over from the row before
        // would show up here.
        take.setState(c.state);
        EXPECT_EQ(view->layout(), c.layout) << c.title;
        EXPECT_EQ(view->title(), c.title);
        EXPECT_EQ(view->bodyLine(), c.body) << c.title;
        EXPECT_EQ(OverlayViewModel::orbStage(view->displayState().phase), c.orb) << c.title;
    }
    // Checked through the static mapping alone, because a view in this phase still reads
    // "Listening" for its first 400 ms.
    EXPECT_EQ(OverlayViewModel::orbStage(Phase::preparing), OrbStage::preparing);
}

TEST_F(OverlayViewModelTest, ListenNoticesReplaceTheClockWithTheirText) {
    // For `stillThere` the number picks the wording: 1 and 2 have their own, and other values, 0
    // as well as 3, fall through to the last warning.
    const struct {
        OverlayListenNotice notice;
        const char* text;
    } cases[] = {
        {{NoticeKind::stillThere, 1}, "Still there?"},
        {{NoticeKind::stillThere, 2}, "Still there? Stopping soon."},
        {{NoticeKind::stillThere, 3}, "Stopping in 30 seconds."},
        {{NoticeKind::stillThere, 0}, "Stopping in 30 seconds."},
        {{NoticeKind::twoMinutesLeft}, "2 minutes left."},
        {{NoticeKind::bluetoothFallback}, "Bluetooth mic not responding — switched to built-in"},
        {{NoticeKind::micFallback}, "Mic not responding — switched to built-in"},
        {{NoticeKind::slowEngage}, "Tip: headphones help"},
    };
    // 12.5 s is cut to 0:12. The 20 s further down bring the total to 32.5 s, so a clock that had
    // stopped or restarted during the notices could not read 0:32.
    listenFor(12500ms);
    ASSERT_EQ(view->statusText(), "0:12");
    for (const auto& c : cases) {
        take.setNotice(c.notice);
        EXPECT_EQ(view->statusText(), c.text);
        EXPECT_FALSE(view->statusIsElapsedTime());
        EXPECT_EQ(view->layout(), Layout::full) << "a notice while listening keeps the full pill";
    }
    time.pass(20s);
    take.setNotice(std::nullopt);
    EXPECT_EQ(view->statusText(), "0:32") << "the clock comes back counting from the same start";
    EXPECT_TRUE(view->statusIsElapsedTime());
}

// The same notice leaves the full pill in place while listening; only in idle does it choose the
// education layout. Another notice in idle, such as `micFallback`, falls back to the micro pill.
TEST_F(OverlayViewModelTest, TheSlowEngageNoticeWhileIdleShowsOnlyTheEducationPill) {
    makeView();
    take.setNotice(OverlayListenNotice{NoticeKind::slowEngage});
    EXPECT_TRUE(view->showsEducation());
    EXPECT_EQ(view->layout(), Layout::education);
    EXPECT_EQ(view->educationText(), "Tip: headphones help");
    EXPECT_FALSE(view->showsTrailingGroup());
    take.setNotice(OverlayListenNotice{NoticeKind::micFallback});
    EXPECT_EQ(view->layout(), Layout::micro);
}

// Records the title after every change the view announces.
struct TitleRecorder {
    std::vector<std::string> titles;
    // The one-second tick announces changes too, so equal neighbours are folded into one entry.
    // The title at the time of attaching is not recorded. The callback holds the recorder and the
    // view by reference, so both must outlive the last announced change.
    void attach(OverlayViewModel& view) {
        view.setOnChange([this, &view] {
            if (titles.empty() || titles.back() != view.title()) titles.push_back(view.title());
        });
    }
};

TEST_F(OverlayViewModelTest, AMicrophoneEngagingWithinTheDelayNeverShowsGetReady) {
    makeView();
    TitleRecorder recorder;
    recorder.attach(*view);
    const Date start = time.clock.now();
    take.set(Phase::preparing);
    EXPECT_EQ(view->title(), "Listening");
    time.pass(390ms);
    take.set(Phase::listening);
    // Runs well past the 400 ms mark, which shows that the delay begun by the preparing phase no
    // longer acts once listening has started.
    time.pass(2s);
    EXPECT_EQ(recorder.titles, (std::vector<std::string>{"Listening"}));
    // The status text cannot tell the two possible starts apart: 2.39 s from preparing and 2 s
    // from listening both read 0:02. This check does.
    EXPECT_EQ(view->startedAt(), start) << "the clock started with the preparing phase";
    EXPECT_EQ(view->statusText(), "0:02");
}

TEST_F(OverlayViewModelTest, ASlowMicrophoneShowsGetReadyAfterTheDelayAndRestartsTheClock) {
    makeView();
    TitleRecorder recorder;
    recorder.attach(*view);
    take.set(Phase::preparing);
    // 399 ms and then 1 ms put the limit at exactly 400 ms. Until then the view looks like a
    // normal take with a running clock; from then on it has no start time at all.
    time.pass(399ms);
    EXPECT_EQ(view->title(), "Listening");
    EXPECT_EQ(view->statusText(), "0:00");
    EXPECT_FALSE(view->slowPreparing());
    time.pass(1ms);
    EXPECT_TRUE(view->slowPreparing());
    EXPECT_EQ(view->title(), "Get ready");
    EXPECT_FALSE(view->showsTrailingGroup());
    EXPECT_FALSE(view->startedAt());
    time.pass(600ms);
    const Date listening = time.clock.now();
    take.set(Phase::listening);
    EXPECT_EQ(view->startedAt(), listening);
    EXPECT_FALSE(view->slowPreparing());
    // From the new start this is 1.5 s, so 0:01. Counted from the preparing phase it would be 2.5
    // s and read 0:02.
    time.pass(1500ms);
    EXPECT_EQ(view->statusText(), "0:01");
    EXPECT_EQ(recorder.titles, (std::vector<std::string>{"Listening", "Get ready", "Listening"}));
}

TEST_F(OverlayViewModelTest, AShortTakeIsDiscardedAtTheFirstClick) {
    // 30 s is the last length that is discarded without a question; the 40 s used below lies
    // beyond it.
    for (const Duration span : {Duration(25s), Duration(30s)}) {
        take.calls.clear();
        listenFor(span);
        view->discardTapped();
        EXPECT_EQ(take.calls, (std::vector<std::string>{"cancel hud-discard"})) << span.count();
        EXPECT_FALSE(view->confirmDiscard());
    }
}

TEST_F(OverlayViewModelTest, ALongTakeAsksForASecondClickWithinTwoSeconds) {
    listenFor(40s);
    view->discardTapped();
    EXPECT_TRUE(take.calls.empty());
    // The question takes the clock's place in the status text, and nothing has reached the take
    // yet.
    EXPECT_EQ(view->statusText(), "Click again to discard");
    time.pass(1900ms);
    view->discardTapped();
    EXPECT_EQ(take.calls, (std::vector<std::string>{"cancel hud-discard"}));
    EXPECT_FALSE(view->confirmDiscard());
}

TEST_F(OverlayViewModelTest, AnUnansweredConfirmationGivesTheClockBackAfterTwoSeconds) {
    listenFor(40s);
    view->discardTapped();
    // 1999 ms and then 1 ms pin the limit to two seconds. The clock ran on behind the question, so
    // 40 s has become 0:42.
    time.pass(1999ms);
    EXPECT_TRUE(view->confirmDiscard());
    time.pass(1ms);
    EXPECT_FALSE(view->confirmDiscard());
    EXPECT_EQ(view->statusText(), "0:42");
    view->discardTapped();
    EXPECT_TRUE(take.calls.empty()) << "a withdrawn confirmation asks again";
    EXPECT_TRUE(view->confirmDiscard());
}

TEST_F(OverlayViewModelTest, ANewConfirmationGetsItsOwnTwoSeconds) {
    listenFor(40s);
    view->discardTapped();
    time.pass(1500ms);
    take.set(Phase::transcribing);
    take.set(Phase::listening); // a new listening phase withdraws the confirmation
    EXPECT_FALSE(view->confirmDiscard());
    // The new listening phase restarted the clock, so it needs more than 30 s again before a click
    // asks instead of cancelling.
    time.pass(31s);
    view->discardTapped();
    time.pass(1s); // the first revert would have fired here
    EXPECT_TRUE(view->confirmDiscard());
}

TEST_F(OverlayViewModelTest, DoneWithdrawsTheConfirmationAndStopsTheTake) {
    listenFor(40s);
    view->discardTapped();
    view->doneTapped();
    EXPECT_FALSE(view->confirmDiscard());
    EXPECT_EQ(take.calls, (std::vector<std::string>{"stop hud-done"}));
    // The fake only notes the stop and stays in listening, so the clock is what the status shows
    // once the question is gone.
    EXPECT_TRUE(view->statusIsElapsedTime());
}

TEST_F(OverlayViewModelTest, LeavingListeningClearsTheStartAndTheConfirmation) {
    listenFor(40s);
    view->discardTapped();
    take.set(Phase::transcribing);
    EXPECT_FALSE(view->startedAt());
    EXPECT_FALSE(view->confirmDiscard());
    EXPECT_FALSE(view->showsTrailingGroup());
    EXPECT_EQ(view->statusText(), "");
    // Without a start time there is no length to compare with the limit, so the click cancels
    // directly even though the take had run for 40 s.
    view->discardTapped();
    EXPECT_EQ(take.calls, (std::vector<std::string>{"cancel hud-discard"})) << "no start time: discarded at once";
}

TEST_F(OverlayViewModelTest, AViewBuiltDuringATakeStartsItsClockAndTicksEverySecond) {
    take.set(Phase::listening);
    makeView();
    int changes = 0;
    view->setOnChange([&] { ++changes; });
    ASSERT_TRUE(view->startedAt());
    // Ticks fall at 1, 2 and 3 s, so 3.5 s give three changes. The callback was attached after the
    // view was built, so the start itself is not counted.
    time.pass(3500ms);
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(view->statusText(), "0:03");
    take.set(Phase::idle);
    // Leaving listening is announced as a change of its own, so the count is reset after it and
    // not before.
    changes = 0;
    time.pass(3s);
    EXPECT_EQ(changes, 0) << "the tick stops with listening";
}

TEST_F(OverlayViewModelTest, TheViewStopsObservingWhenItGoes) {
    makeView();
    // The view registers as it is built and must unregister in its destructor, or the take would
    // go on calling a view that is gone.
    EXPECT_EQ(take.observers(), 1u);
    view.reset();
    EXPECT_EQ(take.observers(), 0u);
}

} // namespace
} // namespace scrivet
