/*
 * Drives one `GalleryTake` through its observers, its level and the overlay's two buttons.
 */
#include "ScrivetMac/Gallery/GalleryTake.hpp"

#include "Support/LogLines.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

TEST(GalleryTakeTest, OnlyANewLevelReachesTheOverlayAndItsButtonsChangeNothing) {
    GalleryTake take({OverlayTakeState::Phase::listening, "let's ship"}, OverlayListenNotice{OverlayListenNotice::Kind::twoMinutesLeft});
    int heard = 0, heardLater = 0;
    const auto id = take.observe([&] { ++heard; });
    take.observe([&] { ++heardLater; });
    take.setInputLevel(0.4f);
    // Repeating 0.4 must not notify, so three calls give two notifications.
    take.setInputLevel(0.4f);
    take.setInputLevel(1.0f);
    EXPECT_EQ(heard, 2);
    EXPECT_FLOAT_EQ(take.inputLevel(), 1.0f);
    // Only the first observer is removed. The next level therefore reaches the second alone, whose
    // count goes to 3.
    take.unobserve(id);
    take.setInputLevel(0.06f);
    EXPECT_EQ(heard, 2);
    EXPECT_EQ(heardLater, 3);

    ScopedMemoryLog log;
    take.stop("overlay-done");
    take.cancelDictation("overlay-discard");
    EXPECT_EQ(test::linesWithAll(log.sink(), {"gallery overlay has no take", "trigger=overlay-done"}), 1u);
    // Counting the message without its trigger shows that the discard adds no second line; only
    // the stop logs it.
    EXPECT_EQ(test::linesWithAll(log.sink(), {"gallery overlay has no take"}), 1u);
    EXPECT_EQ(take.state(), (OverlayTakeState{OverlayTakeState::Phase::listening, "let's ship"}));
    EXPECT_EQ(take.listenNotice(), OverlayListenNotice{OverlayListenNotice::Kind::twoMinutesLeft});
}

} // namespace
} // namespace scrivet
