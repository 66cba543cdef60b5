// The controller as the overlays see it: every take state and notice in the overlay's words, the
// slow-headset hint's text, reads that already hold the announced value while observers hear it, and
// an observer that leaves mid-change.

#include "ScrivetMac/Delegate/ControllerOverlayTake.hpp"

#include "ScrivetMac/Controller/DictationController.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using Phase = OverlayTakeState::Phase;
using Kind = OverlayListenNotice::Kind;

// Each row is compared as a whole value, so it also pins the members it leaves out. The
// modeChanged row expects an empty text beside its formatting mode, and the rows with text expect
// it unaltered, including the accented letters and the dash.
TEST(ControllerOverlayTakeTest, StatesAndNoticesInTheOverlaysWords) {
    const struct {
        TakeState state;
        OverlayTakeState expected;
    } states[] = {
        {TakeState::idle(), {Phase::idle, ""}},
        {TakeState::preparing(), {Phase::preparing, ""}},
        {TakeState::listening("Zoë at the"), {Phase::listening, "Zoë at the"}},
        {TakeState::transcribing(), {Phase::transcribing, ""}},
        {TakeState::cleaning("café"), {Phase::cleaning, "café"}},
        {TakeState::inserted("12 Rue de Rivoli"), {Phase::inserted, "12 Rue de Rivoli"}},
        {TakeState::copiedToClipboard("copied"), {Phase::copiedToClipboard, "copied"}},
        {TakeState::error("No speech detected"), {Phase::error, "No speech detected"}},
        {TakeState::modeChanged(FormattingMode::structured), {Phase::modeChanged, "", FormattingMode::structured}},
        {TakeState::saved("Finished — saved in History"), {Phase::saved, "Finished — saved in History"}},
        {TakeState::kept("Recording saved — finishing in the background"),
         {Phase::kept, "Recording saved — finishing in the background"}},
        {TakeState::noSpeech("No speech detected."), {Phase::noSpeech, "No speech detected."}},
    };
    // All rows share this one expectation, so the phase number printed after a failure is what
    // tells which row broke.
    for (const auto& c : states)
        EXPECT_EQ(ControllerOverlayTake::overlayState(c.state), c.expected) << static_cast<int>(c.expected.phase);

    // Only stillThere is built with a level. Its 2 has to come through the conversion, while the
    // other four kinds must report 0.
    const struct {
        ListenNotice notice;
        OverlayListenNotice expected;
    } notices[] = {
        {ListenNotice::stillThere(2), {Kind::stillThere, 2}},
        {ListenNotice::twoMinutesLeft(), {Kind::twoMinutesLeft, 0}},
        {ListenNotice::bluetoothFallback(), {Kind::bluetoothFallback, 0}},
        {ListenNotice::micFallback(), {Kind::micFallback, 0}},
        {ListenNotice::slowEngage(), {Kind::slowEngage, 0}},
    };
    for (const auto& c : notices)
        EXPECT_EQ(ControllerOverlayTake::overlayNotice(c.notice), c.expected) << static_cast<int>(c.expected.kind);
}

class ControllerOverlayTakeObserveTest : public ::testing::Test {
protected:
    // The queue and the clock stand before the controller because it is made with plain pointers
    // to them. Members are destroyed in reverse order, so the fixture lets go of the take and the
    // controller first.
    RunLoop mainQueue;
    ManualClock clock;
    std::shared_ptr<DictationController> controller = DictationController::make({.mainQueue = &mainQueue, .clock = &clock});
    ControllerOverlayTake take{controller};
};

TEST_F(ControllerOverlayTakeObserveTest, ObserversReadTheNewValues) {
    std::vector<std::string> heard;
    // The callback gets no arguments and has to ask the take for everything. Each entry is
    // text|notice level|input level|cleaned preview, with "-" for an absent optional. The level is
    // cut to four characters, so 0.5 prints as "0.50".
    take.observe([&] {
        const auto notice = take.listenNotice();
        const auto preview = take.previewDisplay();
        heard.push_back(take.state().text + "|" + (notice ? std::to_string(notice->level) : "-") + "|" +
                        std::to_string(take.inputLevel()).substr(0, 4) + "|" + (preview ? preview->cleaned : "-"));
    });
    // Nothing here runs mainQueue, so the entries can only come from observers called inside set()
    // itself. Five sets give four entries, and clearing the notice at the end counts as a change
    // too.
    controller->state.set(TakeState::listening("Meet Zoë"));
    controller->listenNotice.set(ListenNotice::stillThere(1));
    controller->inputLevel.set(0.5f);
    controller->livePreviewModel.set(LivePreviewDisplay{"Meet Zoë", "at the"});
    controller->listenNotice.set(std::nullopt);
    // The level alone notifies nobody: the next notice reads it.
    EXPECT_EQ(heard, (std::vector<std::string>{"Meet Zoë|-|0.00|-", "Meet Zoë|1|0.00|-", "Meet Zoë|1|0.50|Meet Zoë",
                                               "Meet Zoë|-|0.50|Meet Zoë"}));
}

TEST_F(ControllerOverlayTakeObserveTest, AnObserverThatLeavesMidChangeIsNotCalledAgain) {
    int first = 0, second = 0;
    // The first observer captures this variable by reference, because the second one's ID does not
    // exist until it is registered. The ID is therefore read only when a change arrives.
    std::size_t secondID = 0;
    take.observe([&] {
        ++first;
        take.unobserve(secondID); // a panel going away while the change is delivered
    });
    secondID = take.observe([&] { ++second; });
    controller->state.set(TakeState::preparing());
    controller->state.set(TakeState::transcribing());
    // The second change makes the first observer call unobserve with an ID that is already gone,
    // so removing twice has to be harmless. The second count stays 0 only if observers are called
    // in the order they registered.
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 0);
}

// The slow-headset notice reads the engage education's one text.
TEST_F(ControllerOverlayTakeObserveTest, TheSlowHeadsetNoticeReadsTheEngageEducationText) {
    controller->listenNotice.set(ListenNotice::slowEngage());
    EXPECT_EQ(take.listenNotice(), (OverlayListenNotice{Kind::slowEngage, 0}));
    EXPECT_EQ(take.educationCopy(),
              "Audio from your headset started slowly. If it uses multipoint, turning that off may make starts faster.");
}

TEST_F(ControllerOverlayTakeObserveTest, ClippingKeepsTheTailWithAnEllipsis) {
    // The cleaned text has 204 bytes and the raw tail 4, so 208 bytes must shrink to the limit of
    // 40. The raw tail has to survive whole, and the cut falls on the front of the cleaned text,
    // whose last word stays.
    const OverlayPreviewDisplay display{std::string(200, 'a') + " end", "tail"};
    const auto cut = take.clipped(display, 40);
    EXPECT_LE(cut.cleaned.size() + cut.rawTail.size(), 40u + 4); // the ellipsis is three bytes and a space
    EXPECT_EQ(cut.rawTail, "tail");
    EXPECT_TRUE(cut.cleaned.ends_with("end"));
    // Five and four bytes are under 40, so the display comes back unchanged and without an
    // ellipsis.
    EXPECT_EQ(take.clipped({"short", "tail"}, 40), (OverlayPreviewDisplay{"short", "tail"}));
}

} // namespace
} // namespace scrivet
