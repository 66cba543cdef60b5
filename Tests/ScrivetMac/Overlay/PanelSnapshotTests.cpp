// The panels' drawings against committed references, offscreen at device pixel ratios 1 and 2, in the
// light and the dark scheme where the panel follows it; the overlay and the preview draw dark in either
// scheme, so each of their looks has one reference that both schemes must match. The panels that follow
// the scheme take a switch of it at their next paint. Scripts/update-snapshots rewrites the references.

#include "ScrivetMac/Overlay/OverlayViewModel.hpp"
#include "ScrivetMac/Overlay/Panels/DesktopPanels.hpp"
#include "ScrivetMac/Widgets/ViewTesting.hpp"

#include "Support/FakeAppearance.hpp"
#include "Support/OverlayFakes.hpp"
#include "Support/WidgetSnapshots.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using Phase = OverlayTakeState::Phase;

const std::filesystem::path references = SCRIVET_OVERLAY_SNAPSHOTS;

// Uses EXPECT, so a mismatch at one ratio does not hide the result at the other.
void expectSnapshots(QWidget& widget, const std::string& name) {
    for (const double ratio : {1.0, 2.0}) EXPECT_TRUE(testsupport::matchesSnapshot(widget, references, name, ratio));
}

// The word becomes part of the toast's and the chip's reference names, as in "toast-dark", so
// changing it here means renaming the references too.
const char* schemeName(ColorScheme scheme) { return scheme == ColorScheme::dark ? "dark" : "light"; }

// One view and one window pass through the looks in sequence, so each picture depends on the steps
// before it. Moving or removing a step can change the clock or the notice in later ones.
TEST(OverlayPanelReferenceRenderings, EveryLookOfThePill) {
    testsupport::offscreenApplication();
    testing::OverlayClock time;
    testing::FakeTake take;
    OverlayViewModel view(take, time.clock, time.mainQueue);
    testsupport::FakeAppearance appearance;
    auto window = makeOverlayWindow(view, time.clock, time.mainQueue, appearance);
    auto& widget = panelWidget(*window);
    // The pill is dark in either scheme of the desktop.
    const auto look = [&](const std::string& name) {
        // The scheme goes into the trace but not into the reference name, which is what makes both
        // schemes match the same picture.
        for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
            SCOPED_TRACE(name + " " + schemeName(scheme));
            appearance.scheme = scheme;
            expectSnapshots(widget, "overlay-" + name);
        }
        // Steps between two looks, such as the frames painted for the waveform, then start from
        // the same scheme each time.
        appearance.scheme = ColorScheme::light;
    };

    look("idle");
    take.set(Phase::listening);
    time.pass(10s);
    // Two seconds of display frames of a voice rising and falling, which the waveform keeps.
    for (int frame = 0; frame < 120; ++frame) {
        // The level swings between 0.05 and 0.95, one wave in about 18 frames. 120 frames of
        // 16,667 µs add 2 s to the 10 s before, so the clock in this look reads 0:12.
        take.setLevel(float(0.5 + 0.45 * std::sin(frame * 0.35)));
        time.pass(std::chrono::microseconds(16667));
        testsupport::renderWidget(widget, 1);
    }
    look("listening");
    // Brings the take to 42 s, past the 30 s up to which a click discards at once, so the next tap
    // asks for confirmation.
    time.pass(30s);
    view.discardTapped();
    look("confirm-discard");
    // Withdraws the question while the fake take stays in listening, so that the notice has the
    // status text to itself.
    view.doneTapped();
    take.setNotice(OverlayListenNotice{OverlayListenNotice::Kind::bluetoothFallback});
    look("notice");
    take.setNotice(std::nullopt);
    take.set(Phase::preparing);
    // Longer than the 400 ms delay, so the picture shows "Get ready" and not the "Listening" that
    // stands in for it at first.
    time.pass(500ms);
    look("preparing");
    take.set(Phase::transcribing);
    look("transcribing");
    // Far longer than the pill is wide, so the reference fixes how the body line deals with a text
    // that cannot fit.
    take.set(Phase::inserted, "The meeting moved to Thursday at ten, and Zoë will bring the quarterly numbers for "
                              "the review with the whole team, so please send your notes before then.");
    look("inserted-long");
    // Uses `setState`, because this look needs the formatting mode besides a phase and a text.
    take.setState({Phase::modeChanged, "", FormattingMode::polished});
    look("mode-changed");
    take.set(Phase::error, "Something went wrong — try again");
    look("error");
    take.set(Phase::saved, "Finished — saved in History");
    look("saved");
    take.set(Phase::kept, "Recording saved — finishing in the background");
    look("kept");
    take.set(Phase::noSpeech, "No speech detected. Check that your microphone isn't muted.");
    look("no-speech");
    take.set(Phase::idle);
    // Needs the idle phase set just before: while listening, the same notice would appear inside
    // the full pill instead.
    take.setEducation("Dictating with headphones? Their microphone can take a moment to wake up.");
    take.setNotice(OverlayListenNotice{OverlayListenNotice::Kind::slowEngage});
    look("education");
}

TEST(ToastPanelReferenceRenderings, BothSchemes) {
    testsupport::offscreenApplication();
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        testsupport::FakeAppearance appearance;
        appearance.scheme = scheme;
        auto window = makeToastWindow(appearance);
        window->setContent({"Copied — press Ctrl+V", "doc.on.clipboard"});
        expectSnapshots(panelWidget(*window), std::string("toast-") + schemeName(scheme));
    }
}

TEST(LearnedChipReferenceRenderings, PlainAndUndoableInBothSchemes) {
    testsupport::offscreenApplication();
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        testsupport::FakeAppearance appearance;
        appearance.scheme = scheme;
        auto window = makeLearnedChipWindow(appearance);
        // Five terms with nothing created: three are listed and the rest become "+2", without an
        // Undo button.
        window->setContent(LearnedChipPanel::content({"pipeline", "backlog", "kanban", "Zoë", "SLA"}, {}, false), {});
        expectSnapshots(panelWidget(*window), std::string("chip-learned-") + schemeName(scheme));
        // Here the created terms are listed, with Undo. The countdown is a constant 0.5, so the
        // bar is drawn half full whatever the time; the tap and undo actions stay empty because
        // nothing is clicked.
        window->setContent(LearnedChipPanel::content({"kanban"}, {"kanban", "Zoë"}, true),
                           {{}, {}, [] { return 0.5; }});
        expectSnapshots(panelWidget(*window), std::string("chip-undo-") + schemeName(scheme));
    }
}

TEST(PanelColoursTest, ToastAndChipFollowTheDesktopIntoTheDarkScheme) {
    testsupport::offscreenApplication();
    EXPECT_TRUE(test::followsASwitchToDark([](const Appearance& appearance) {
        // The probe reports a compositor, so no window mask is cut and only the colours can
        // differ.
        std::shared_ptr<ToastWindow> window = makeToastWindow(appearance, [] { return true; });
        window->setContent({"Copied — press Ctrl+V", "doc.on.clipboard"});
        // An aliasing pointer: it points to the widget but shares ownership of the window, so the
        // window lives as long as the caller holds the widget.
        return std::shared_ptr<QWidget>(window, &panelWidget(*window));
    })) << "toast";
    EXPECT_TRUE(test::followsASwitchToDark([](const Appearance& appearance) {
        std::shared_ptr<LearnedChipWindow> window = makeLearnedChipWindow(appearance, [] { return true; });
        window->setContent(LearnedChipPanel::content({"kanban"}, {"kanban"}, true), {{}, {}, [] { return 0.5; }});
        return std::shared_ptr<QWidget>(window, &panelWidget(*window));
    })) << "chip";
}

// The preview is drawn without the desktop's appearance: dark glass in either scheme.
TEST(LivePreviewReferenceRenderings, CleanedAndRawWordsAndALongText) {
    testsupport::offscreenApplication();
    auto window = makeLivePreviewWindow();
    window->setText(LivePreviewText{"So the plan for today is", "uh basically to finish the"});
    expectSnapshots(panelWidget(*window), "preview-short");
    // Opens with the ellipsis that a clipped text starts with, and is long enough to need several
    // lines.
    window->setText(LivePreviewText{
        "…the quarterly review covers revenue, hiring and the roadmap; after that we look at the support queue, "
        "the open incidents and what the on-call rotation",
        "should look like next month when two people are away"});
    expectSnapshots(panelWidget(*window), "preview-long");
}

} // namespace
} // namespace scrivet
