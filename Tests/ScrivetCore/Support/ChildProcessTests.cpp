// Real tiny children: each way a wait ends (its exit status, a signal, the deadline on a manual clock,
// a stop, a program that does not start), what the child is given (environment, streams, descriptors,
// signal mask), and that none is left a zombie.

#include "ScrivetCore/Support/ChildProcess.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/OwnedDescriptor.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <string>
#include <vector>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using Outcome = ChildOutcome;

// True once `pid`, a child of this process, has been reaped (it is no child of ours any more).
bool reaped(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

std::string describe(const Outcome& outcome) {
    if (const auto* exited = outcome.as<Outcome::Exited>()) return "exited " + std::to_string(exited->code);
    if (const auto* signalled = outcome.as<Outcome::Signalled>()) return "signalled " + std::to_string(signalled->signal);
    if (outcome.as<Outcome::TimedOut>()) return "timed out";
    if (outcome.as<Outcome::Stopped>()) return "stopped";
    if (const auto* notStarted = outcome.as<Outcome::NotStarted>()) return "not started: " + notStarted->error;
    return "unread: " + outcome.as<Outcome::Unread>()->error;
}

ChildSpawn shell(const std::string& script) { return {.arguments = {"/bin/sh", "-c", script}}; }

TEST(ChildProcess, EachWayAWaitEndsIsReportedAndTheChildIsReaped) {
    enum class End { itself, deadline, stop };
    struct Case {
        const char* what;
        ChildSpawn spawn;
        End end;
        bool limited; // waits with a deadline and a stop token, else with neither
        Outcome outcome;
    };
    // A descriptor of this process left open across exec, which the child must not get.
    const OwnedDescriptor ours(::open("/dev/null", O_RDONLY));
    const std::string leaked = "/proc/self/fd/" + std::to_string(ours.fd);
    const std::string sleep60 = "exec sleep 60";
    auto withEnvironment = shell("test \"$SCRIVET_CHILD\" = yes && test -z \"$HOME\"");
    withEnvironment.environment = std::vector<std::string>{"SCRIVET_CHILD=yes"};
    auto onPath = ChildSpawn{.arguments = {"sh", "-c", "exit 5"}, .searchPath = true};
    const std::vector<Case> cases{
        {"an exit status", shell("exit 3"), End::itself, true, {Outcome::Exited{3}}},
        {"an exit status, waited for plainly", shell("exit 3"), End::itself, false, {Outcome::Exited{3}}},
        {"killed by a signal", shell("kill -9 $$"), End::itself, true, {Outcome::Signalled{SIGKILL}}},
        {"killed at the deadline", shell(sleep60), End::deadline, true, {Outcome::TimedOut{}}},
        {"killed when stopped", shell(sleep60), End::stop, true, {Outcome::Stopped{}}},
        {"a program that does not exist", {.arguments = {"/nonexistent/scrivet-child"}}, End::itself, true,
         {Outcome::NotStarted{std::strerror(ENOENT)}}},
        {"a program on no folder of PATH", {.arguments = {"scrivet-no-such-program"}, .searchPath = true}, End::itself,
         false, {Outcome::NotStarted{std::strerror(ENOENT)}}},
        {"a program found on PATH", onPath, End::itself, false, {Outcome::Exited{5}}},
        {"the environment given, and no other", withEnvironment, End::itself, false, {Outcome::Exited{0}}},
        {"input and output from and to nothing",
         shell("test \"$(readlink /proc/$$/fd/0)\" = /dev/null && test \"$(readlink /proc/$$/fd/1)\" = /dev/null"),
         End::itself, false, {Outcome::Exited{0}}},
        {"no other descriptor of ours", shell("test ! -e " + leaked), End::itself, false, {Outcome::Exited{0}}},
        // SIGUSR2 (12) is blocked on the starting thread below.
        {"no signal blocked", shell("blocked=$(sed -n 's/^SigBlk:[[:space:]]*//p' /proc/$$/status); test $((0x$blocked & 0x800)) -eq 0"),
         End::itself, false, {Outcome::Exited{0}}},
    };
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    sigset_t before;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr2, &before), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ManualClock clock;
        CancelSource stop;
        ChildProcess child(c.spawn);
        const auto pid = child.pid();
        EXPECT_EQ(pid.has_value(), !c.outcome.as<Outcome::NotStarted>());
        const auto deadline = ChildDeadline::after(clock, 60s);
        auto waiting = std::async(std::launch::async, [&] {
            return c.limited ? child.wait(deadline, stop.get_token()) : child.wait();
        });
        if (c.end != End::itself) {
            // Nothing ends it until the deadline or the stop, however close to the deadline.
            clock.advance(59s);
            EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout) << "ended before its time";
            if (c.end == End::stop) {
                stop.request_stop();
            } else {
                clock.advance(1s);
            }
        }
        if (waiting.wait_for(20s) != std::future_status::ready) {
            ::kill(*pid, SIGKILL); // lets the wait end, and the test with it
            ADD_FAILURE() << "the wait did not end";
        }
        const auto outcome = waiting.get();
        EXPECT_EQ(outcome, c.outcome) << describe(outcome);
        EXPECT_EQ(outcome.succeeded(), c.outcome == Outcome{Outcome::Exited{0}});
        EXPECT_EQ(child.wait(), outcome) << "a second wait tells the same";
        EXPECT_EQ(clock.pendingTimers(), 0u) << "the deadline's timer was left";
        if (pid) {
            EXPECT_TRUE(reaped(*pid)) << "a zombie remains";
        }
    }
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
}

// A child that was never waited for, or whose stop came before the wait, is killed and reaped all the
// same.
TEST(ChildProcess, AChildLeftOrStoppedBeforeTheWaitIsKilledAndReaped) {
    pid_t left = 0;
    {
        const ChildProcess child(shell("exec sleep 60"));
        ASSERT_TRUE(child.pid());
        left = *child.pid();
    }
    EXPECT_TRUE(reaped(left));

    CancelSource stop;
    stop.request_stop();
    ChildProcess child(shell("exec sleep 60"));
    ASSERT_TRUE(child.pid());
    EXPECT_EQ(child.wait(std::nullopt, stop.get_token()), Outcome{Outcome::Stopped{}});
    EXPECT_TRUE(reaped(*child.pid()));
}

// While this process ignores SIGCHLD the system reaps its children itself: their end cannot be read,
// and a clean exit is not taken for one.
TEST(ChildProcess, AnEndTheSystemTookIsUnreadNotSuccess) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &before), 0);
    ManualClock clock;
    CancelSource stop;
    const auto plain = ChildProcess::run(shell("exit 0"));
    const auto limited = ChildProcess::run(shell("exit 0"), ChildDeadline::after(clock, 60s), stop.get_token());
    ASSERT_EQ(::sigaction(SIGCHLD, &before, nullptr), 0);
    for (const auto& outcome : {plain, limited}) {
        EXPECT_TRUE(outcome.as<Outcome::Unread>()) << describe(outcome);
        EXPECT_FALSE(outcome.succeeded());
    }
}

} // namespace
} // namespace scrivet
