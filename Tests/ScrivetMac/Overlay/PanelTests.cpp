/*
 * Checks the logic of the overlay's panels (where they stand, when they fade, when they let clicks
 * through) with fakes for the window, the screens and the take. A panel finds its place from the
 * screen under the pointer, orders its window to the front and leaves opacity and position to an
 * animator; the preview has no animation and simply follows the take's display. The fake window
 * notes click-through changes as "through 0" or "through 1" and ordering as "front" and "out", and
 * the tests compare that list. Fades and timeouts run on the test's clock and queue, so nothing
 * moves until time is passed.
 */
#include "ScrivetMac/Overlay/LearnedChipPanel.hpp"
#include "ScrivetMac/Overlay/LivePreviewPanel.hpp"
#include "ScrivetMac/Overlay/OverlayPanel.hpp"
#include "ScrivetMac/Overlay/ToastPanel.hpp"

#include "Support/OverlayFakes.hpp"

#include "ScrivetCore/Support/Log.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using testing::FakeScreens;
using testing::FakeTake;
using testing::OverlayClock;
using Phase = OverlayTakeState::Phase;
using Events = std::vector<std::string>;

// ---- placement

TEST(PanelPlacement, TheScreenUnderThePointerElseThePrimary) {
    auto screens = FakeScreens::twoScreens();
    // The primary counts only when no screen holds the pointer: the second row names screen 1 as
    // primary and still gets screen 0. The test is made on the whole screen and the usable area is
    // returned, so a pointer in the dock finds its screen.
    const struct {
        PanelPoint pointer;
        std::optional<std::size_t> primary;
        std::optional<PanelRect> area;
    } cases[] = {
        {{100, 100}, 0, PanelRect{0, 30, 1280, 770}},
        {{1279, 799}, 1, PanelRect{0, 30, 1280, 770}},
        {{1280, 500}, 0, PanelRect{1280, 0, 1920, 1032}}, // the left edge belongs to the right screen
        {{2000, 1050}, 0, PanelRect{1280, 0, 1920, 1032}}, // in the dock: still that screen
        {{1000, 900}, 1, PanelRect{1280, 0, 1920, 1032}},  // under no screen: the primary
        {{1000, 900}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        screens.at = c.pointer;
        screens.primaryIndex = c.primary;
        EXPECT_EQ(availableAreaUnderPointer(screens), c.area) << c.pointer.x << "," << c.pointer.y;
    }
    // The primary index is left at 0 although the list is empty: it must lead to no area, not to a
    // read beyond the list.
    screens.list.clear();
    screens.primaryIndex = 0;
    EXPECT_EQ(availableAreaUnderPointer(screens), std::nullopt);
}

TEST(PanelPlacement, DistancesFromTheBottomAreFlippedIntoTheDesktopsDownwardSpace) {
    const PanelRect area{1280, 0, 1920, 1032};
    // The panel's top edge stands `aboveBottom` plus its own height above the bottom edge.
    EXPECT_EQ(originAboveBottom(area, {224, 46}, 120), (PanelPoint{1280 + 960 - 112, 1032 - 120 - 46}));
    EXPECT_EQ(originAboveBottom(area, {440, 84}, 172), (PanelPoint{1280 + 960 - 220, 1032 - 172 - 84}));
    // The area starts at y 30, so 16 below its top is 46 on the desktop; x is 640 − 150 = 490.
    EXPECT_EQ(originBelowTop(PanelRect{0, 30, 1280, 770}, {300, 40}, 16), (PanelPoint{490, 46}));
}

// The recording overlay beside onboarding's window (520 × 640 and its frame, centred): it never covers
// the window's buttons, which sit where the overlay would.
TEST(PanelPlacement, APanelStandsClearOfAWindowItWouldCover) {
    const PanelSize overlay{224, 46};
    // Sides are tried in the order left, right, below, above, 8 away from the window. In the first
    // row the right side has room too, but the left wins: 380 − 8 − 224 = 148. In the third
    // neither side fits in 700, so the panel goes to 65 + 670 + 8 = 743. In the fourth that would
    // end at 844, below the screen, so it goes above: 120 − 8 − 46 = 66.
    const struct {
        const char* name;
        PanelRect area;
        PanelRect window;
        PanelPoint origin;
    } cases[] = {
        {"1280 × 800: beside the window, on its left", {0, 0, 1280, 800}, {380, 65, 522, 670}, {148, 634}},
        {"a window at the left: on its right", {0, 0, 1280, 800}, {100, 65, 522, 670}, {630, 634}},
        {"a narrow screen: below the window", {0, 0, 700, 800}, {90, 65, 522, 670}, {238, 743}},
        {"a narrow screen, the window low on it: above", {0, 0, 700, 800}, {90, 120, 522, 670}, {238, 66}},
        {"a window elsewhere: where wanted", {0, 0, 1280, 800}, {0, 0, 300, 300}, {528, 634}},
        {"room nowhere: where wanted", {0, 0, 600, 700}, {0, 0, 600, 700}, {188, 534}},
    };
    for (const auto& c : cases) {
        // The place the panel would take without a window. It is kept when nothing overlaps, and
        // also when no side has room, so the result is usable in either case.
        const PanelPoint wanted = originAboveBottom(c.area, overlay, 120);
        EXPECT_EQ(originClearOf(c.area, overlay, wanted, c.window, 8), c.origin) << c.name;
    }
}

// ---- the animator

TEST(PanelAnimatorTest, MovesOpacityAndOriginLinearlyAndCompletesOnce) {
    OverlayClock time;
    testing::FakeWindow<PanelWindow> window;
    window.setOpacity(0);
    // Starts 8 below the target; y grows downwards, so the window rises as it fades in.
    window.moveTo({10, 108});
    PanelAnimator animator(window, time.clock, time.mainQueue);
    int completions = 0;
    animator.animate(1.0, 200ms, [&] { ++completions; }, PanelPoint{10, 100});
    time.pass(100ms);
    // Halfway through 200 ms the values should be 0.5 and y 104. The tolerance leaves room for the
    // last frame having run a little before the 100 ms mark.
    EXPECT_NEAR(window.opacity(), 0.5, 0.1);
    EXPECT_NEAR(window.origin().y, 104, 1);
    // Past the end at 220 ms: the final values must be exact, not those of the last frame before
    // the end.
    time.pass(120ms);
    EXPECT_EQ(window.opacity(), 1.0);
    EXPECT_EQ(window.origin(), (PanelPoint{10, 100}));
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(animator.isRunning());
    // Without a target point only the opacity is animated.
    animator.animate(0.0, 200ms, [&] { ++completions; });
    time.pass(50ms);
    // The count must stay at 1. A dropped completion is what lets a panel that is shown again
    // during its fade-out escape the order-out tied to that fade.
    animator.animate(1.0, 100ms); // replaces the fade-out, whose completion is dropped
    time.pass(300ms);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(window.opacity(), 1.0);
}

// ---- recording overlay panel

class OverlayPanelTest : public ::testing::Test {
protected:
    OverlayClock time;
    FakeTake take;
    FakeScreens screens = FakeScreens::twoScreens();
    testing::FakeWindow<PanelWindow> window{OverlayPanel::size};
    // Built last and so destroyed first, because the panel works on the window, screens, take and
    // clock declared above it.
    std::unique_ptr<OverlayPanel> panel =
        std::make_unique<OverlayPanel>(window, screens, take, time.clock, time.mainQueue);
};

TEST_F(OverlayPanelTest, StartsTransparentOffScreenAndClickThrough) {
    EXPECT_EQ(window.opacity(), 0);
    EXPECT_FALSE(window.isOnScreen());
    EXPECT_EQ(window.events, (Events{"through 1"}));
}

TEST_F(OverlayPanelTest, ClicksReachThePanelOnlyWhileListening) {
    // Listening appears twice to show that clicks are let in again after being shut out. The start
    // sets "through 1"; of the phases, only listening, transcribing, listening and inserted change
    // the value, which gives the five events below.
    const struct {
        Phase phase;
        bool clickThrough;
    } cases[] = {
        {Phase::preparing, true}, {Phase::listening, false}, {Phase::transcribing, true},
        {Phase::cleaning, true},  {Phase::listening, false}, {Phase::inserted, true},
        {Phase::idle, true},
    };
    for (const auto& c : cases) {
        take.set(c.phase, "words");
        EXPECT_EQ(window.clickThrough(), c.clickThrough) << static_cast<int>(c.phase);
    }
    take.set(Phase::idle);
    EXPECT_EQ(window.events, (Events{"through 1", "through 0", "through 1", "through 0", "through 1"}))
        << "repeated values are dropped";
}

// Each phase the take enters is one line; an ending's sentence goes with it, the user's words never do.
TEST_F(OverlayPanelTest, EachPhaseIsLoggedOnceWithTheSentenceOfAnEnding) {
    ScopedMemoryLog log;
    take.set(Phase::preparing);
    take.set(Phase::listening, "meet zoe");
    // A new level and a longer partial text are both announced to the panel, but the phase stays
    // the same, so neither adds a line.
    take.setLevel(0.7f);
    take.set(Phase::listening, "meet zoe at the cafe");
    take.set(Phase::inserted, "Meet Zoë at the café.");
    take.set(Phase::noSpeech, "No speech detected.");
    take.set(Phase::kept, "Recording saved — finishing in the background");
    take.set(Phase::idle);
    EXPECT_EQ(log.sink().messages("overlay"),
              (std::vector<std::string>{"state phase=preparing", "state phase=listening", "state phase=inserted",
                                        "state phase=noSpeech text=\"No speech detected.\"",
                                        "state phase=kept text=\"Recording saved — finishing in the background\"",
                                        "state phase=idle"}));
}

TEST_F(OverlayPanelTest, ShowPlacesAboveTheBottomOfThePointersScreenAndFadesInOneTurnLater) {
    ScopedMemoryLog log;
    // Set before the show, as the panel reads the pointer at that moment: the second screen's
    // centre is 2240, and its area ends at 1032.
    screens.at = {2000, 300};
    panel->show();
    EXPECT_TRUE(window.isOnScreen());
    EXPECT_EQ(window.origin(), (PanelPoint{2240 - 112, 1032 - 120 - 46}));
    // About halfway through the fade, hence the wide bounds. By 190 ms it has to be complete.
    time.pass(90ms);
    EXPECT_GT(window.opacity(), 0.3);
    EXPECT_LT(window.opacity(), 0.7);
    time.pass(100ms);
    EXPECT_EQ(window.opacity(), 1.0);
    screens.at = {10, 10};
    // A show while the panel is already visible still places it anew and takes the next generation
    // number.
    panel->show(); // follows the pointer
    EXPECT_EQ(window.origin(), (PanelPoint{640 - 112, 800 - 120 - 46}));
    EXPECT_EQ(log.sink().messages("overlay"), (std::vector<std::string>{"show gen=1", "show gen=2"}));
}

TEST_F(OverlayPanelTest, AHideBeforeTheQueuedFadeInSkipsItAndOrdersOut) {
    panel->show();
    panel->hide();
    // The hide raises the number as well. The queued fade-in was made for number 1, so it finds
    // itself outdated and leaves the opacity at 0.
    EXPECT_EQ(panel->showGeneration(), 2);
    time.pass(300ms);
    EXPECT_EQ(window.opacity(), 0.0);
    EXPECT_FALSE(window.isOnScreen());
    EXPECT_EQ(window.events, (Events{"through 1", "front", "out"}));
}

TEST_F(OverlayPanelTest, AShowDuringTheFadeOutKeepsThePanelAndFadesBackIn) {
    panel->show();
    time.pass(300ms);
    panel->hide();
    time.pass(100ms);
    EXPECT_LT(window.opacity(), 1.0);
    panel->show();
    time.pass(400ms);
    EXPECT_TRUE(window.isOnScreen());
    EXPECT_EQ(window.opacity(), 1.0);
    // Two "front" and no "out": the new fade-in took over from the fade-out, and its order-out
    // never ran.
    EXPECT_EQ(window.events, (Events{"through 1", "front", "front"}));
}

TEST_F(OverlayPanelTest, AShowQueuedBehindTheFadeOutsLastFrameKeepsThePanel) {
    panel->show();
    time.pass(300ms);
    panel->hide();
    // The fade-out is nearly over here. Advancing the clock without running the queue leaves its
    // last frame waiting, so the show comes in before that frame and its completion. `drain` then
    // runs them, and the completion must see that the panel has been shown again.
    time.pass(215ms);
    time.clock.advance(10ms); // the fade-out's last frame is queued, not yet run
    panel->show();
    time.drain();
    EXPECT_TRUE(window.isOnScreen());
    time.pass(300ms);
    EXPECT_EQ(window.opacity(), 1.0);
}

TEST_F(OverlayPanelTest, WithoutAnyScreenThePanelKeepsItsOrigin) {
    screens.list.clear();
    // With no area there is nothing to place against, so the move is skipped, but the panel still
    // appears.
    panel->show();
    EXPECT_TRUE(window.moves.empty());
    EXPECT_TRUE(window.isOnScreen());
}

TEST_F(OverlayPanelTest, QueuedFadeInOfAGonePanelDoesNothing) {
    panel->show();
    panel.reset();
    // A value that no step of a fade-in would leave after 300 ms, so any late write to the window
    // would be noticed. The queued step must recognise that its panel is gone.
    window.setOpacity(0.25);
    time.pass(300ms);
    EXPECT_EQ(window.opacity(), 0.25);
    EXPECT_EQ(take.observers(), 0u);
}

// ---- toast

class ToastPanelTest : public ::testing::Test {
protected:
    OverlayClock time;
    FakeScreens screens = FakeScreens::twoScreens();
    testing::FakeToastWindow window;
    ToastPanel toast{window, screens, time.clock, time.mainQueue};
};

TEST_F(ToastPanelTest, FadesInStaysAndFadesOutByItself) {
    toast.show("Copied — press Ctrl+V", "doc.on.clipboard");
    EXPECT_EQ(window.content, (ToastContent{"Copied — press Ctrl+V", "doc.on.clipboard"}));
    EXPECT_TRUE(window.clickThrough());
    // Read from the window and not fixed, since a toast is as wide as its text; the origin then
    // centres that width on the screen.
    const double width = window.size().width;
    EXPECT_EQ(window.origin(), (PanelPoint{640 - width / 2, 30 + 16}));
    time.pass(170ms);
    EXPECT_EQ(window.opacity(), 1.0);
    // The fade-out begins about 1.6 s after the show: at 1.59 s the toast is still opaque, at 1.73
    // s it is fading, and at 1.87 s it is gone.
    time.pass(1420ms); // 1.59 s after show
    EXPECT_EQ(window.opacity(), 1.0);
    time.pass(140ms);
    EXPECT_LT(window.opacity(), 1.0);
    EXPECT_TRUE(window.isOnScreen());
    time.pass(140ms); // 1.87 s: the fade is over and the order-out ran one turn later
    EXPECT_FALSE(window.isOnScreen());
    EXPECT_EQ(window.events, (Events{"through 1", "front", "out"}));
}

TEST_F(ToastPanelTest, ASecondToastHalfASecondLaterReplacesTheFirstAndStaysItsFullTime) {
    toast.show("first", "checkmark");
    // The first toast's fade-out, due about 1.6 s after its show, now falls some 1.1 s into the
    // second one's time. If it still acted, it would take the second toast away early.
    time.pass(500ms);
    screens.at = {2500, 40};
    toast.show("the second, longer message", "checkmark");
    EXPECT_EQ(window.events, (Events{"through 1", "front", "out", "front"})) << "no fade: out at once";
    // The replaced toast was fully opaque, so the opacity must go back to 0 for the new one to
    // fade in.
    EXPECT_EQ(window.opacity(), 0.0);
    EXPECT_EQ(window.origin().x, 2240 - window.size().width / 2) << "placed for its own size on the pointer's screen";
    EXPECT_EQ(window.origin().y, 16);
    time.pass(1590ms); // past the first toast's fade-out time
    EXPECT_EQ(window.opacity(), 1.0);
    EXPECT_TRUE(window.isOnScreen());
    time.pass(280ms);
    EXPECT_FALSE(window.isOnScreen());
}

// ---- learned-term chip

class LearnedChipTest : public ::testing::Test {
protected:
    OverlayClock time;
    FakeScreens screens = FakeScreens::twoScreens();
    testing::FakeChipWindow window;
    bool reduceMotion = false;
    // The setting is passed as a function, so a test can change `reduceMotion` after the chip is
    // built and before it is shown.
    LearnedChipPanel chip{window, screens, time.clock, time.mainQueue, [this] { return reduceMotion; }};
    std::vector<std::string> tapped;
    std::vector<std::vector<std::string>> undone;

    auto onTap() {
        return [this](const std::string& term) { tapped.push_back(term); };
    }
    auto onUndo() {
        return [this](const std::vector<std::string>& terms) { undone.push_back(terms); };
    }
};

TEST(LearnedChipText, ListsThreeQuotedTermsAndCountsTheRest) {
    using V = std::vector<std::string>;
    // The "Added" wording, Undo and the 8 s need both created terms and `canUndo`; with one of
    // them missing it is "Learned" for 2.5 s. "Added" lists the created terms, not the learned
    // ones, as the fifth row shows. In either form three are named and the rest counted: five give
    // "+2".
    const struct {
        V terms;
        V created;
        bool canUndo;
        LearnedChipContent content;
    } cases[] = {
        {{"pipeline", "backlog"}, {}, true, {"Learned ‘pipeline’, ‘backlog’", false, 2500ms}},
        {{"a", "b", "c", "d", "e"}, {}, false, {"Learned ‘a’, ‘b’, ‘c’ +2", false, 2500ms}},
        {{"a", "b", "c"}, {}, false, {"Learned ‘a’, ‘b’, ‘c’", false, 2500ms}},
        {{"a", "b", "c"}, {"b", "c"}, true, {"Added ‘b’, ‘c’ to dictionary", true, 8s}},
        {{"x"}, {"kanban", "b", "c", "d", "e"}, true, {"Added ‘kanban’, ‘b’, ‘c’ to dictionary +2", true, 8s}},
        {{"a", "b"}, {"b"}, false, {"Learned ‘a’, ‘b’", false, 2500ms}},
        {{"Zoë"}, {}, false, {"Learned ‘Zoë’", false, 2500ms}},
    };
    for (const auto& c : cases) EXPECT_EQ(LearnedChipPanel::content(c.terms, c.created, c.canUndo), c.content);
}

TEST_F(LearnedChipTest, WithoutTermsNothingChanges) {
    chip.show({"a"}, {}, onTap());
    const auto before = window.events;
    // An empty list of learned terms returns early even though a created term is given, so the
    // chip already on screen keeps its text and actions.
    chip.show({}, {"b"}, onTap(), onUndo());
    EXPECT_EQ(window.events, before);
    EXPECT_EQ(window.content.text, "Learned ‘a’");
}

TEST_F(LearnedChipTest, SlidesUpWhileFadingInAndLeavesAfterItsDuration) {
    chip.show({"a", "b", "c", "d", "e"}, {}, onTap());
    // The final place: 510 across, 488 down. The first move puts the chip 8 lower, and the slide
    // ends there together with the fade.
    const PanelPoint target{640 - 130, 800 - 240 - 72};
    EXPECT_EQ(window.moves.front(), (PanelPoint{target.x, target.y + 8}));
    // Unlike the toast, the chip has to receive clicks for its tap and Undo actions.
    EXPECT_FALSE(window.clickThrough());
    time.pass(210ms);
    EXPECT_EQ(window.origin(), target);
    EXPECT_EQ(window.opacity(), 1.0);
    time.pass(2280ms); // 2.49 s
    EXPECT_EQ(window.opacity(), 1.0);
    // 2.68 s in total, just past the 2.66 s at which the fade ends.
    time.pass(190ms); // the fade takes 0.16 s from 2.5 s
    EXPECT_FALSE(window.isOnScreen());
    EXPECT_FALSE(chip.isShown());
    EXPECT_EQ(window.redraws, 0) << "no countdown without Undo";
}

TEST_F(LearnedChipTest, WithReducedMotionItFadesInWhereItStays) {
    reduceMotion = true;
    chip.show({"a"}, {}, onTap());
    time.pass(300ms);
    // A single move: the chip goes straight to its final place, and the opacity alone is animated.
    EXPECT_EQ(window.moves, (std::vector<PanelPoint>{{640 - 130, 800 - 240 - 72}}));
}

TEST_F(LearnedChipTest, UndoableChipCountsDownForEightSeconds) {
    chip.show({"a", "b", "c"}, {"b", "c"}, onTap(), onUndo());
    EXPECT_TRUE(window.content.showsUndo);
    time.pass(4s);
    // The countdown gives the share of time left: 4 of 8 s is 0.5. Four seconds at display rate
    // come to about 240 frames, so more than 200 redraws are expected.
    EXPECT_NEAR(window.actions.countdown(), 0.5, 0.001);
    EXPECT_GT(window.redraws, 200) << "the bar is redrawn at display rate";
    time.pass(3990ms);
    EXPECT_TRUE(window.isOnScreen());
    time.pass(200ms);
    EXPECT_FALSE(window.isOnScreen());
    // Stays at 0 once time is up instead of going negative, and the redraws stop with the chip, so
    // no timer runs on for a hidden window.
    EXPECT_EQ(window.actions.countdown(), 0.0);
    const int redraws = window.redraws;
    time.pass(1s);
    EXPECT_EQ(window.redraws, redraws);
}

TEST_F(LearnedChipTest, ATapFadesOutAndHandsBackTheFirstListedTerm) {
    chip.show({"a", "b", "c"}, {"b", "c"}, onTap(), onUndo());
    time.pass(1s);
    window.actions.tap();
    // The chip names the created terms "b" and "c", so the tap hands back "b", although "a" comes
    // first among the learned ones.
    EXPECT_EQ(tapped, (std::vector<std::string>{"b"}));
    time.pass(200ms);
    EXPECT_FALSE(window.isOnScreen());
    EXPECT_TRUE(undone.empty());
}

TEST_F(LearnedChipTest, UndoFadesOutAndHandsBackExactlyTheCreatedTerms) {
    chip.show({"a", "b", "c", "d"}, {"b", "d"}, onTap(), onUndo());
    time.pass(1s);
    window.actions.undo();
    // Undo receives the created terms only; "a" and "c" were learned but not created, so they must
    // not be undone.
    EXPECT_EQ(undone, (std::vector<std::vector<std::string>>{{"b", "d"}}));
    EXPECT_TRUE(tapped.empty());
    time.pass(200ms);
    EXPECT_FALSE(window.isOnScreen());
}

TEST_F(LearnedChipTest, ANewChipReplacesTheOldAtOnceAndGetsItsFullDuration) {
    chip.show({"a"}, {}, onTap());
    time.pass(2s);
    chip.show({"b"}, {}, onTap());
    EXPECT_EQ(window.events, (Events{"through 0", "front", "out", "front"}));
    // 4.49 s after the first show, 10 ms before the second chip's own 2.5 s are over. The first
    // chip's end, due at 2.5 s, must have been ignored.
    time.pass(2490ms); // past the first chip's end
    EXPECT_TRUE(window.isOnScreen());
    EXPECT_EQ(window.opacity(), 1.0);
    window.actions.tap();
    // The actions are replaced together with the text, so the tap reports the second chip's term.
    EXPECT_EQ(tapped, (std::vector<std::string>{"b"}));
}

TEST_F(LearnedChipTest, DismissAnyRemovesTheChipAtOnceAndItsFadeLeavesTheNextAlone) {
    chip.show({"a"}, {}, onTap());
    time.pass(300ms);
    // The fade's completion would order the window out. After the dismissal and the new show that
    // completion must no longer act, which is why the events hold a single "out".
    window.actions.tap(); // a fade-out begins
    chip.dismissAny();
    EXPECT_FALSE(window.isOnScreen());
    chip.show({"b"}, {}, onTap());
    time.pass(1s);
    EXPECT_TRUE(window.isOnScreen());
    EXPECT_EQ(window.opacity(), 1.0);
    EXPECT_EQ(window.events, (Events{"through 0", "front", "out", "front"}));
}

// ---- live preview

class LivePreviewPanelTest : public ::testing::Test {
protected:
    FakeTake take;
    FakeScreens screens = FakeScreens::twoScreens();
    testing::FakePreviewWindow window;
    // Takes no clock or queue: the preview comes and goes at once, without a fade.
    LivePreviewPanel preview{window, screens, take};
};

TEST(LivePreviewText, CleanedAndRawRunsWithOneBlankBetween) {
    // The blank stands between the two runs only when both have text, so a single run gets no
    // stray space at either end.
    const struct {
        OverlayPreviewDisplay display;
        LivePreviewText text;
        const char* joined;
    } cases[] = {
        {{"", "raw words"}, {"", "raw words"}, "raw words"},
        {{"Cleaned text.", ""}, {"Cleaned text.", ""}, "Cleaned text."},
        {{"Cleaned.", "and raw"}, {"Cleaned.", "and raw"}, "Cleaned. and raw"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LivePreviewPanel::text(c.display), c.text);
        EXPECT_EQ(LivePreviewPanel::text(c.display).joined(), c.joined);
    }
}

TEST_F(LivePreviewPanelTest, ShowsWithTheFirstDisplayAndHidesWhenItClears) {
    EXPECT_FALSE(window.isOnScreen());
    EXPECT_TRUE(window.clickThrough());
    take.setDisplay(OverlayPreviewDisplay{"Hello", "world"});
    EXPECT_TRUE(preview.isVisible());
    EXPECT_EQ(window.origin(), (PanelPoint{640 - 220, 800 - 172 - 84}));
    EXPECT_EQ(window.text, (LivePreviewText{"Hello", "world"}));
    // The panel passes its limit of 180 to the take, which does the clipping.
    EXPECT_EQ(take.clippedTo, 180u);
    take.setDisplay(OverlayPreviewDisplay{"Hello world", "again"});
    EXPECT_EQ(window.text, (LivePreviewText{"Hello world", "again"})) << "updated in place";
    take.setDisplay(std::nullopt);
    EXPECT_FALSE(window.isOnScreen());
    // The update in between adds no second "front": a visible preview only has its text replaced.
    EXPECT_EQ(window.events, (Events{"through 1", "front", "out"}));
}

TEST_F(LivePreviewPanelTest, PlacedOnThePointersScreenWhenItAppearsAndStaysThere) {
    screens.at = {2000, 500};
    take.setDisplay(OverlayPreviewDisplay{"", "one"});
    const PanelPoint placed{2240 - 220, 1032 - 172 - 84};
    EXPECT_EQ(window.origin(), placed);
    // The pointer is now on the other screen. Placing the preview again at each update would make
    // it jump while the user dictates.
    screens.at = {100, 100};
    take.setDisplay(OverlayPreviewDisplay{"", "one two"});
    EXPECT_EQ(window.moves, (std::vector<PanelPoint>{placed}));
}

// The take announces its input level many times a second: the text is set again only when it changed.
TEST_F(LivePreviewPanelTest, TheTextIsSetOnlyWhenTheDisplayChanges) {
    take.setLevel(0.2f);
    EXPECT_EQ(window.textsSet, 0) << "no display, nothing shown yet";
    take.setDisplay(OverlayPreviewDisplay{"Hello", "world"});
    // Each of these calls notifies the panel while the display stays equal, so the count remains
    // at 1.
    for (const float level : {0.3f, 0.5f, 0.1f}) take.setLevel(level);
    take.set(Phase::listening);
    EXPECT_EQ(window.textsSet, 1);
    take.setDisplay(OverlayPreviewDisplay{"Hello", "world again"});
    take.setLevel(0.4f);
    EXPECT_EQ(window.textsSet, 2);
    EXPECT_EQ(window.text, (LivePreviewText{"Hello", "world again"}));
    take.setDisplay(std::nullopt);
    take.setLevel(0.0f);
    // Clearing the display counts as the third set, with no text; the level that follows adds
    // none.
    EXPECT_EQ(window.textsSet, 3);
    EXPECT_EQ(window.text, std::nullopt);
}

TEST_F(LivePreviewPanelTest, LongTextIsClippedBeforeItIsShown) {
    take.setDisplay(OverlayPreviewDisplay{std::string(300, 'x'), "tail"});
    ASSERT_TRUE(window.text);
    EXPECT_EQ(window.text->raw, "tail");
    // The cut is made at the front of the cleaned run, marked by the ellipsis, so the newest raw
    // words survive whole. `rfind` with position 0 is a test for "starts with".
    EXPECT_EQ(window.text->cleaned.rfind("…", 0), 0u);
}

} // namespace
} // namespace scrivet
