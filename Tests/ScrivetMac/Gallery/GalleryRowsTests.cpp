/*
 * Checks the rows, level curve and chips that the overlay gallery shows. Each row carries a label,
 * a take state and an optional notice, and `GalleryRows::preset` copies the last two into a
 * `DictationController`, where they must stay put while no take runs. `GalleryLevel` supplies the
 * moving input level: a sum of two sines plus a random term, clamped to 0.06 to 1. Its static
 * `level` is tested at chosen phases, and its stepping `next` is then held against that same
 * curve.
 */
#include "ScrivetMac/Gallery/GalleryRows.hpp"

#include "ScrivetMac/Controller/DictationController.hpp"

#include "ScrivetCore/Audio/CaptureTelemetry.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace scrivet {
namespace {

TEST(GalleryRowsTest, TenOverlaysInTheirOrderWithTheirNotices) {
    const auto rows = GalleryRows::rows();
    std::vector<std::string> labels;
    // A set drops duplicates, so comparing its size with the row count below proves that no two
    // rows share an id.
    std::set<Uuid> ids;
    for (const auto& row : rows) {
        // `shownLabel` turns the stored label into the capitals on screen; row 1 is stored as
        // "Listening" and shown as "LISTENING".
        labels.push_back(GalleryRows::shownLabel(row.label));
        ids.insert(row.id);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"IDLE", "LISTENING", "IDLE PROMPT", "2 MINUTES LEFT", "TRANSCRIBING",
                                                "POLISHING", "INSERTED", "COPIED", "CLEANUP STYLE", "ERROR"}));
    EXPECT_EQ(ids.size(), rows.size());
    EXPECT_EQ(rows[GalleryRows::animatedRow].label, "Listening");

    const std::string partial = "let's ship the new dictation feature to Kubernetes";
    EXPECT_EQ(rows[2].state, TakeState::listening(""));
    EXPECT_EQ(rows[2].notice, ListenNotice{ListenNotice::StillThere{2}});
    EXPECT_EQ(rows[3].state, TakeState::listening(partial));
    EXPECT_EQ(rows[3].notice, ListenNotice{ListenNotice::TwoMinutesLeft{}});
    EXPECT_EQ(rows[8].state, TakeState::modeChanged(FormattingMode::structured));
    for (std::size_t i : {0u, 1u, 4u, 5u, 6u, 7u, 8u, 9u}) EXPECT_FALSE(rows[i].notice.has_value()) << i;
    // A new id for each sheet.
    EXPECT_NE(GalleryRows::rows().front().id, rows.front().id);
}

// Each overlay of the sheet observes a real take controller preset to its row; with no take running,
// the overlay's stop and discard change nothing, and only a new level moves it.
TEST(GalleryRowsTest, EachRowPresetsARealTakeControllerThatNoTakeMoves) {
    RunLoop mainQueue;
    ManualClock clock;
    for (const auto& row : GalleryRows::rows()) {
        SCOPED_TRACE(row.label);
        const auto controller = DictationController::make({.mainQueue = &mainQueue, .clock = &clock});
        // Both observers write to one list, so a single emptiness check further down covers the
        // state and the notice together.
        std::vector<std::string> heard;
        controller->state.subscribe([&](const TakeState&, const TakeState&) { heard.push_back("state"); });
        controller->listenNotice.subscribe(
            [&](const std::optional<ListenNotice>&, const std::optional<ListenNotice>&) { heard.push_back("notice"); });
        GalleryRows::preset(*controller, row);
        EXPECT_EQ(controller->state.value(), row.state);
        EXPECT_EQ(controller->listenNotice.value(), row.notice);
        EXPECT_FALSE(controller->isRecording.value());

        // Presetting may itself notify the observers, so the list is emptied here and then records
        // only what the stop and the discard cause.
        heard.clear();
        controller->stop("overlay-done");
        controller->cancelDictation("overlay-discard", CaptureTakeOutcome::cancelled);
        // Work that the two calls put on the main queue would run only now; without this step a
        // late change would escape the checks below.
        mainQueue.runUntilIdle();
        EXPECT_TRUE(heard.empty()) << "no take runs behind the overlay";
        EXPECT_EQ(controller->state.value(), row.state);
        EXPECT_EQ(controller->listenNotice.value(), row.notice);

        controller->inputLevel.set(0.4f);
        EXPECT_FLOAT_EQ(controller->inputLevel.value(), 0.4f);
        EXPECT_EQ(controller->state.value(), row.state) << "a level moves nothing else";
    }
}

TEST(GalleryLevelTest, TheLevelStaysBetweenTheFloorAndOneWhateverTheRandomTermDoes) {
    // The extremes of the random term at phases where the curve is lowest and highest.
    for (double t = 0; t < 20; t += 0.01) {
        // The random term is passed in as an argument, so its two extremes and zero can be tried
        // at each of the roughly 2000 phases without a generator.
        for (double r : {-GalleryLevel::jitter, 0.0, GalleryLevel::jitter}) {
            const float level = GalleryLevel::level(t, r);
            ASSERT_GE(level, 0.06f) << t << " " << r;
            ASSERT_LE(level, 1.0f) << t << " " << r;
        }
    }
    // Below the floor it rests at 0.06, above one exactly at 1, else it follows the curve.
    const auto curve = [](double t) { return std::sin(3 * t) * 0.32 + 0.5 + std::sin(8.1 * t) * 0.16; };
    // Both variables hold phases, not levels. The loop walks the same 0.01 grid and keeps the
    // phase where the curve is lowest and the one where it is highest.
    double lowest = 0, highest = 0;
    for (double t = 0; t < 20; t += 0.01) {
        if (curve(t) < curve(lowest)) lowest = t;
        if (curve(t) > curve(highest)) highest = t;
    }
    // These two are preconditions: the curve must pass each limit once 0.07 is taken off or added,
    // or the exact checks after them would not reach the clamp.
    ASSERT_LT(curve(lowest) - 0.07, 0.06);
    ASSERT_GT(curve(highest) + 0.07, 1.0);
    EXPECT_EQ(GalleryLevel::level(lowest, -0.07), 0.06f);
    EXPECT_EQ(GalleryLevel::level(highest, 0.07), 1.0f);
    // At phase 0 both sines are zero, so only the 0.5 offset remains, and a random term of 0.07
    // gives 0.57.
    EXPECT_FLOAT_EQ(GalleryLevel::level(0, 0), 0.5f);
    EXPECT_FLOAT_EQ(GalleryLevel::level(0, 0.07), 0.57f);
}

TEST(GalleryLevelTest, ASeededGeneratorStepsThePhaseAndRepeatsItsLevels) {
    GalleryLevel first(42), second(42), other(7);
    std::vector<float> a, b, c;
    for (int tick = 0; tick < 2000; ++tick) {
        a.push_back(first.next());
        b.push_back(second.next());
        c.push_back(other.next());
        ASSERT_GE(a.back(), 0.06f);
        ASSERT_LE(a.back(), 1.0f);
        ASSERT_GE(c.back(), 0.06f);
        ASSERT_LE(c.back(), 1.0f);
        // Each level lies within the random term of the curve at its phase.
        const double t = 0.05 * (tick + 1);
        ASSERT_GE(a.back(), GalleryLevel::level(t, -GalleryLevel::jitter) - 1e-6f);
        ASSERT_LE(a.back(), GalleryLevel::level(t, GalleryLevel::jitter) + 1e-6f);
    }
    EXPECT_NEAR(first.phase(), 100.0, 1e-9);
    // Equal seeds must give the same sequence to the last bit, while a different seed must differ
    // somewhere.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // The random term reaches both the floor and the ceiling over a long run.
    EXPECT_EQ(*std::min_element(a.begin(), a.end()), 0.06f);
    EXPECT_EQ(*std::max_element(a.begin(), a.end()), 1.0f);
}

TEST(GalleryRowsTest, TheChipsAreTheLearnedOneThenTheAddedOneWithUndo) {
    const auto chips = GalleryRows::chips();
    ASSERT_EQ(chips.size(), 2u);
    EXPECT_EQ(chips[0].text, "Learned \u2018Kubernetes\u2019");
    EXPECT_FALSE(chips[0].undo);
    // Only the text around the added term is fixed here, so the term itself can change without
    // touching this test.
    EXPECT_TRUE(chips[1].text.starts_with("Added \u2018"));
    EXPECT_TRUE(chips[1].text.ends_with("\u2019 to dictionary"));
    EXPECT_TRUE(chips[1].undo);
}

} // namespace
} // namespace scrivet
