// The pointer seam on the private X server (Scripts/desktop-session): xdotool moves the pointer, the
// manual clock's polls tell each new place once, and nothing while stopped; a still pointer lets the
// polls rest until its next move. Skipped without DISPLAY.

#include "Platform/Linux/X11/X11PointerMonitor.hpp"

#include "ScrivetCore/Support/Log.hpp"
#include "Support/DesktopSession.hpp"
#include "Support/LogLines.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

class X11PointerMonitorTest : public ::testing::Test {
protected:
    void SetUp() override { SCRIVET_SKIP_WITHOUT_DISPLAY(); }
    void pass(Duration span) {
        env.clock().advance(span);
        env.mainQueue().runUntilIdle();
    }
    // A warp: the X server sends no raw motion for it.
    static void moveTo(int x, int y) {
        test::runDesktopCommand("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y));
    }
    // As a hand on the mouse moves it: the last step is device motion (XTest), which sends raw motion.
    static void handMoveTo(int x, int y) {
        test::runDesktopCommand("xdotool mousemove --sync " + std::to_string(x - 1) + " " + std::to_string(y) +
                                " mousemove_relative --sync 1 0");
    }

    test::TestEnvironment env; // first
    std::vector<PointerLocation> moves;
};

TEST_F(X11PointerMonitorTest, TellsEachNewPlaceOnceWhileRunningAndNothingWhenStopped) {
    X11PointerMonitor pointer(env.clock(), env.mainQueue());
    ASSERT_TRUE(pointer.query().has_value()) << "the X server did not answer";
    moveTo(100, 120);
    pointer.start([this](PointerLocation at) { moves.push_back(at); });
    EXPECT_TRUE(pointer.isRunning());
    EXPECT_TRUE(moves.empty()) << "nothing before the first poll";
    pass(X11PointerMonitor::interval);
    pass(X11PointerMonitor::interval); // the pointer did not move: told once
    EXPECT_EQ(moves, (std::vector<PointerLocation>{{100, 120}}));

    moveTo(640, 400);
    pass(X11PointerMonitor::interval);
    EXPECT_EQ(moves, (std::vector<PointerLocation>{{100, 120}, {640, 400}}));

    pointer.stop();
    EXPECT_FALSE(pointer.isRunning());
    moveTo(10, 10);
    pass(1s);
    EXPECT_EQ(moves.size(), 2u);

    // Started again, it tells where the pointer is now, even if it was there before.
    moveTo(640, 400);
    pointer.start([this](PointerLocation at) { moves.push_back(at); });
    pass(X11PointerMonitor::interval);
    EXPECT_EQ(moves.back(), (PointerLocation{640, 400}));
}

TEST_F(X11PointerMonitorTest, AStillPointerLetsThePollsRestUntilItMovesAgain) {
    X11PointerMonitor pointer(env.clock(), env.mainQueue());
    moveTo(200, 220);
    pointer.start([this](PointerLocation at) { moves.push_back(at); });
    pass(X11PointerMonitor::interval);
    for (int i = 1; i < X11PointerMonitor::stillPollsBeforeRest; ++i) pass(X11PointerMonitor::interval);
    EXPECT_FALSE(pointer.isResting()) << "one still poll short of the rest";
    pass(X11PointerMonitor::interval);
    EXPECT_TRUE(pointer.isResting());
    EXPECT_TRUE(pointer.isRunning());
    EXPECT_EQ(env.clock().pendingTimers(), 0u) << "a resting monitor keeps no timer";

    // The first raw motion wakes the polls, which tell the new place.
    handMoveTo(520, 300);
    ASSERT_TRUE(env.mainQueue().runUntil([&] { return !pointer.isResting(); }, 10s)) << "no motion woke it";
    pass(X11PointerMonitor::interval);
    EXPECT_EQ(moves, (std::vector<PointerLocation>{{200, 220}, {520, 300}}));

    // Stopped while resting, it tells nothing more and moves do not wake it.
    for (int i = 0; i < X11PointerMonitor::stillPollsBeforeRest; ++i) pass(X11PointerMonitor::interval);
    ASSERT_TRUE(pointer.isResting());
    pointer.stop();
    EXPECT_FALSE(pointer.isRunning());
    handMoveTo(35, 45);
    pass(1s);
    env.mainQueue().runUntilIdle();
    EXPECT_FALSE(pointer.isRunning());
    EXPECT_EQ(moves.size(), 2u);

    // Started again, it polls at once and rests again the same way.
    pointer.start([this](PointerLocation at) { moves.push_back(at); });
    pass(X11PointerMonitor::interval);
    EXPECT_EQ(moves.back(), (PointerLocation{35, 45}));
}

TEST_F(X11PointerMonitorTest, WithoutAServerItTellsNothingAndSaysSoOnce) {
    const auto sink = std::make_shared<MemoryLogSink>();
    Log::addSink(sink);
    X11PointerMonitor pointer(env.clock(), env.mainQueue(), ":999");
    EXPECT_EQ(pointer.query(), std::nullopt);
    pointer.start([this](PointerLocation at) { moves.push_back(at); });
    pass(1s);
    Log::removeSink(sink);
    EXPECT_TRUE(moves.empty());
    EXPECT_EQ(test::linesWithAll(*sink, {"does not tell where the pointer is"}), 1u);
}

} // namespace
} // namespace scrivet
