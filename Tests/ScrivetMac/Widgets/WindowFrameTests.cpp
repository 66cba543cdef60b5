// A window's saved frame: its strict reading from the user defaults and the placement rule.

#include "ScrivetMac/Widgets/WindowFrame.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace scrivet {
namespace {

// Each text goes through `decode` and must give exactly the listed frame, or `nullopt` when it is
// refused.
TEST(WindowFrameTest, SavedFramesAreReadStrictly) {
    struct Case {
        std::string text;
        std::optional<WindowFrame> frame;
    };
    // The accepted rows fix the limits: negative origins pass, x may be 100000 but not 100001, and
    // a width of 1 passes where 0 does not. A number has one spelling, so "+10", "-0" and "010"
    // are refused, as is any extra space. The last row passes its length, 8, because a plain
    // literal would end at the NUL and read as the valid "1 2 3 4".
    const std::vector<Case> cases = {
        {"10 20 1040 680", WindowFrame{10, 20, 1040, 680}},
        {"-1920 -5 800 600", WindowFrame{-1920, -5, 800, 600}},
        {"100000 0 1 1", WindowFrame{100000, 0, 1, 1}},
        {"", std::nullopt},
        {"10 20 1040", std::nullopt},
        {"10 20 1040 680 7", std::nullopt},
        {"10  20 1040 680", std::nullopt},
        {" 10 20 1040 680", std::nullopt},
        {"10 20 1040 680 ", std::nullopt},
        {"+10 20 1040 680", std::nullopt},
        {"10 20 0 680", std::nullopt},
        {"10 20 1040 -680", std::nullopt},
        {"100001 0 10 10", std::nullopt},
        {"99999999999999999999 0 10 10", std::nullopt},
        {"1.5 0 10 10", std::nullopt},
        {"-0 0 10 10", std::nullopt},
        {"010 0 10 10", std::nullopt},
        {"a b c d", std::nullopt},
        {std::string("1 2 3 4\0", 8), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(WindowFrame::decode(c.text), c.frame) << '"' << c.text << '"';
    // Four different values, one negative, so swapped fields or a lost sign would break the round
    // trip.
    const WindowFrame frame{-3, 4, 5, 6};
    EXPECT_EQ(WindowFrame::decode(frame.encoded()), frame);
    EXPECT_EQ(WindowFrame::defaultsKey("ScrivetDashboard"), "windowFrame.ScrivetDashboard");
}

TEST(WindowFrameTest, ASavedFrameOnTheScreenWinsElseTheDefaultSizeIsCentred) {
    const WindowFrame screen{0, 0, 1280, 800};
    // The default size centred: (1280 - 1040) / 2 = 120 and (800 - 680) / 2 = 60.
    const WindowFrame centred{120, 60, 1040, 680};
    struct Case {
        const char* name;
        std::optional<WindowFrame> saved;
        WindowFrame expected;
    };
    // Any overlap keeps the saved frame unchanged: at 1200, 700 a corner of 80 by 100 still shows.
    // At x = -900 a width of 900 ends exactly at 0, which only touches the screen and counts as
    // off it.
    const std::vector<Case> cases = {
        {"nothing saved", std::nullopt, centred},
        {"saved on the screen", WindowFrame{30, 40, 900, 500}, WindowFrame{30, 40, 900, 500}},
        {"saved partly off the screen", WindowFrame{1200, 700, 900, 500}, WindowFrame{1200, 700, 900, 500}},
        {"saved on a screen that is gone", WindowFrame{2000, 0, 900, 500}, centred},
        {"saved just past the left edge", WindowFrame{-900, 0, 900, 500}, centred},
    };
    for (const auto& c : cases) EXPECT_EQ(WindowFrame::initial(c.saved, screen, 1040, 680), c.expected) << c.name;
}

} // namespace
} // namespace scrivet
