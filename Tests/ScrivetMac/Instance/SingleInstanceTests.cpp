/*
 * Checks how a launching copy waits for, or gives way to, copies already running, and which window
 * a reopen brings forward. A hand-off test scripts its peers by pid, path, state and time of
 * ending, and runHandOff plays that script through a fake bus on a manual clock, so a 15 s wait
 * need not be sat out. The launch thread sleeps on that clock while the test thread moves it on.
 * The run it returns holds the outcome, the clock time spent, the times of the looks at the peers
 * and the requests sent.
 */
#include "ScrivetMac/Instance/SingleInstance.hpp"

#include "Support/FakeInstanceBus.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeInstanceBus;
using Peer = FakeInstanceBus::ScriptedPeer;

constexpr const char* kSelf = "/opt/scrivet/bin/scrivet";
constexpr const char* kOther = "/home/zoë/Téléchargements/scrivet/bin/scrivet";

// No path means the peer's executable is unknown, and no endsAfter means the peer stays for the
// whole run.
Peer peer(int pid, std::optional<std::string> path, bool terminating, std::optional<std::chrono::milliseconds> endsAfter) {
    return {InstancePeer{pid, std::move(path), terminating}, endsAfter};
}

struct HandOffRun {
    HandOffOutcome outcome;
    std::chrono::milliseconds elapsed;
    std::vector<std::chrono::milliseconds> listedAt;
    std::vector<InstanceRequest> handedOff;
};

// Runs the hand-off on a thread of its own, as it blocks the thread it runs on, and moves the manual
// clock in 100 ms steps whenever it sleeps: every wait of the hand-off is a multiple of that step.
HandOffRun runHandOff(std::vector<Peer> script, const InstanceRequest& request = {}, bool answerHandOff = true) {
    ManualClock clock;
    FakeInstanceBus bus(clock, std::move(script));
    bus.answerHandOff = answerHandOff;
    const auto start = clock.uptimeNanos();
    // Atomic because both threads use it while running; outcome can be a plain variable, as it is
    // written before the flag is set and read after the join.
    std::atomic<bool> done = false;
    HandOffOutcome outcome{};
    std::thread launch([&] {
        outcome = runSingleInstanceHandOff(bus, clock, kSelf, request);
        done = true;
    });
    while (!done) {
        // The clock moves just when the launch is reported asleep, so the elapsed time is slept
        // time alone: a 0.2 s sleep takes two steps. With no sleeper the loop comes round to done
        // again, which is how it ends after a launch that never waits.
        if (clock.waitForSleepers(1, 20ms)) clock.advance(100ms);
    }
    launch.join();
    return {outcome, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(clock.uptimeNanos() - start)),
            bus.listedAt(), bus.handedOff()};
}

struct HandOffCase {
    const char* name;
    std::vector<Peer> script;
    HandOffOutcome outcome;
    std::chrono::milliseconds elapsed;
};

TEST(SingleInstanceHandOffTest, WaitsAndHandsOffAsThePeersComeAndGo) {
    // Elapsed times add up from looks 0.2 s apart, at most 15 s of them, and one settle of 0.8 s
    // if a copy is left. A peer ending at 1.05 s is still there at 1.0 s and gone at 1.2 s; one
    // ending at 2 s beside a copy that stays gives 2.0 + 0.8 = 2.8 s.
    const std::vector<HandOffCase> cases = {
        {"no peer: no wait at all", {}, HandOffOutcome::continueLaunch, 0ms},
        {"a terminating copy of this executable ending after 1 s", {peer(41, kSelf, true, 1000ms)},
         HandOffOutcome::continueLaunch, 1000ms},
        {"one ending between two 0.2 s looks is seen at the next look", {peer(41, kSelf, true, 1050ms)},
         HandOffOutcome::continueLaunch, 1200ms},
        {"one still terminating after 15 s is waited for no longer", {peer(41, kSelf, true, std::nullopt)},
         HandOffOutcome::continueLaunch, 15000ms},
        {"a copy elsewhere quitting within 0.8 s", {peer(52, kOther, false, 500ms)}, HandOffOutcome::continueLaunch,
         800ms},
        {"a copy elsewhere that stays", {peer(52, kOther, false, std::nullopt)}, HandOffOutcome::handedOff, 800ms},
        {"a serving copy of this executable that stays", {peer(52, kSelf, false, std::nullopt)},
         HandOffOutcome::handedOff, 800ms},
        {"a copy whose executable is unknown counts as elsewhere", {peer(52, std::nullopt, false, std::nullopt)},
         HandOffOutcome::handedOff, 800ms},
        {"a terminating copy elsewhere is not waited for, it ends within 0.8 s", {peer(52, kOther, true, 300ms)},
         HandOffOutcome::continueLaunch, 800ms},
        {"the same-path wait comes first, then the copies elsewhere",
         {peer(41, kSelf, true, 2000ms), peer(52, kOther, false, std::nullopt)}, HandOffOutcome::handedOff, 2800ms},
        {"a copy elsewhere present during the same-path wait and quitting during the settle",
         {peer(41, kSelf, true, 400ms), peer(52, kOther, false, 1000ms)}, HandOffOutcome::continueLaunch, 1200ms},
        {"a 15 s same-path wait still hands off to a copy elsewhere",
         {peer(41, kSelf, true, std::nullopt), peer(52, kOther, false, std::nullopt)}, HandOffOutcome::handedOff,
         15800ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = runHandOff(c.script);
        EXPECT_EQ(run.outcome, c.outcome);
        EXPECT_EQ(run.elapsed, c.elapsed);
        // A launch that goes on must have sent nothing here, and one that gives way exactly one
        // request.
        EXPECT_EQ(run.handedOff.size(), c.outcome == HandOffOutcome::handedOff ? 1u : 0u);
    }
}

TEST(SingleInstanceHandOffTest, LooksAtThePeersAfreshAtEveryStep) {
    // The peer ending at 0.5 s is listed at 0.4 s and gone at 0.6 s. The second look at 0.6 s
    // shows that the copies elsewhere are read from a new list, not from the one that ended the
    // wait.
    const auto run = runHandOff({peer(41, kSelf, true, 500ms), peer(52, kOther, false, std::nullopt)});
    // Same-path looks at 0, 0.2, 0.4 and 0.6 s (gone), the other copies at 0.6 s and after the settle.
    EXPECT_EQ(run.listedAt, (std::vector<std::chrono::milliseconds>{0ms, 200ms, 400ms, 600ms, 600ms, 1400ms}));
}

TEST(SingleInstanceHandOffTest, HandsTheRunningCopyTheUrlOrTheActivation) {
    const std::vector<Peer> stays = {peer(52, kOther, false, std::nullopt)};
    // The double braces make a list of one default request, the plain activation, not an empty
    // list.
    EXPECT_EQ(runHandOff(stays).handedOff, (std::vector<InstanceRequest>{{}}));
    const InstanceRequest url{"scrivet://toggle"};
    EXPECT_EQ(runHandOff(stays, url).handedOff, (std::vector<InstanceRequest>{url}));
}

TEST(SingleInstanceHandOffTest, GoesOnWhenNoCopyServesAnyMoreAtTheHandOff) {
    // The last argument makes the bus leave the hand-off unanswered. The request still counts as
    // sent, but the launch must go on, or no copy would be running.
    const auto run = runHandOff({peer(52, kOther, false, std::nullopt)}, {}, false);
    EXPECT_EQ(run.outcome, HandOffOutcome::continueLaunch);
    EXPECT_EQ(run.handedOff.size(), 1u);
}

TEST(ReopenTest, BringsForwardTheDashboardOrSignInExceptInAGalleryLaunch) {
    struct Case {
        bool gallery, signedIn;
        ReopenWindow reopen;
    };
    // In a gallery launch the sign-in state makes no difference, so both of its values are tried.
    for (const auto& c : {Case{false, true, ReopenWindow::dashboard}, Case{false, false, ReopenWindow::signIn},
                          Case{true, true, ReopenWindow::none}, Case{true, false, ReopenWindow::none}}) {
        SCOPED_TRACE(testing::Message() << "gallery=" << c.gallery << " signedIn=" << c.signedIn);
        EXPECT_EQ(windowForReopen(c.gallery, c.signedIn), c.reopen);
    }
    EXPECT_EQ(windowForDuplicateLaunch(true), ReopenWindow::dashboard);
    EXPECT_EQ(windowForDuplicateLaunch(false), ReopenWindow::signIn);
}

} // namespace
} // namespace scrivet
