#include "Platform/Linux/Accessibility/AccessibilityBus.hpp"

#include "Platform/Linux/Accessibility/AccessibilityBusStandIns.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <memory>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

constexpr Duration bound = 5s;

// Where the probe is sent: the environment names the bus, org.a11y.Bus on the session bus names it,
// or the session bus itself never answers.
enum class Named { byEnvironment, bySessionBus, sessionBusSilent };
// What stands at the named address, or at org.a11y.Bus.
enum class Target { answeringBus, silentSocket, nobody, noService, silentService };

struct ProbeCase {
    const char* name;
    Named named;
    Target target;
    AccessibilityBusState expected;
    const char* detail; // a fragment of the detail, for the failures
};

class AccessibilityBusProbeTest : public ::testing::TestWithParam<ProbeCase> {};

// Each bus the desktop may hand over ends the probe in its own state, and one that takes the
// connection and never answers (or a session bus or org.a11y.Bus that never answers) ends it when the
// clock passes the bound: nothing waits for ever.
TEST_P(AccessibilityBusProbeTest, EndsInTheStateOfTheBusFound) {
    const ProbeCase& c = GetParam();
    test::PrivateBus session;
    test::PrivateBus accessibilityBus;
    if (session.address().empty() || accessibilityBus.address().empty()) GTEST_SKIP() << "dbus-daemon does not start";
    test::SilentSocket silent;
    testsupport::TemporaryDirectory empty;
    const std::string nobody = "unix:path=" + (empty.path() / "nobody").string();

    std::string target;
    switch (c.target) {
    case Target::answeringBus: target = accessibilityBus.address(); break;
    case Target::silentSocket: target = silent.address(); break;
    case Target::nobody: target = nobody; break;
    case Target::noService:
    case Target::silentService: break;
    }
    AccessibilityBusEnvironment environment;
    std::unique_ptr<test::AccessibilityBusService> service;
    switch (c.named) {
    case Named::byEnvironment: environment.accessibilityBusAddress = target; break;
    case Named::bySessionBus:
        environment.sessionBusAddress = session.address();
        if (c.target != Target::noService) {
            service = std::make_unique<test::AccessibilityBusService>(
                session.address(), c.target == Target::silentService ? std::nullopt : std::optional(target));
            ASSERT_TRUE(service->ready());
        }
        break;
    case Named::sessionBusSilent: environment.sessionBusAddress = silent.address(); break;
    }

    ManualClock clock;
    auto probing = std::async(std::launch::async, [&] { return probeAccessibilityBus(environment, clock, bound); });
    const bool waitsForSilence = c.expected == AccessibilityBusState::silent || c.named == Named::sessionBusSilent ||
                                 c.target == Target::silentService;
    if (waitsForSilence) {
        // Once the silent side has the connection or the request, the bound passes on the clock.
        ASSERT_TRUE(test::eventually([&] {
            return c.target == Target::silentService ? service->addressRequests() > 0 : silent.connections() > 0;
        }));
        clock.advance(bound);
    }
    ASSERT_EQ(probing.wait_for(30s), std::future_status::ready) << "the probe did not end";
    const auto probe = probing.get();
    EXPECT_EQ(probe.state, c.expected) << toRaw(probe.state) << ": " << probe.detail;
    EXPECT_NE(probe.detail.find(c.detail), std::string::npos) << probe.detail;
    EXPECT_EQ(probe.address, c.expected == AccessibilityBusState::noAddress ? std::string() : target);
}

INSTANTIATE_TEST_SUITE_P(
    Buses, AccessibilityBusProbeTest,
    ::testing::Values(
        ProbeCase{"EnvironmentNamesAnAnsweringBus", Named::byEnvironment, Target::answeringBus,
                  AccessibilityBusState::reachable, ""},
        ProbeCase{"EnvironmentNamesASilentSocket", Named::byEnvironment, Target::silentSocket,
                  AccessibilityBusState::silent, "no answer to Hello within 5000 ms"},
        ProbeCase{"EnvironmentNamesNobody", Named::byEnvironment, Target::nobody, AccessibilityBusState::unreachable,
                  "nobody"},
        ProbeCase{"SessionBusNamesAnAnsweringBus", Named::bySessionBus, Target::answeringBus,
                  AccessibilityBusState::reachable, ""},
        ProbeCase{"SessionBusNamesASilentSocket", Named::bySessionBus, Target::silentSocket,
                  AccessibilityBusState::silent, "no answer to Hello within 5000 ms"},
        ProbeCase{"SessionBusNamesNobody", Named::bySessionBus, Target::nobody, AccessibilityBusState::unreachable,
                  "nobody"},
        ProbeCase{"SessionBusWithoutTheLauncher", Named::bySessionBus, Target::noService,
                  AccessibilityBusState::noAddress, "org.a11y.Bus: org.freedesktop.DBus.Error.ServiceUnknown"},
        ProbeCase{"LauncherThatNeverAnswers", Named::bySessionBus, Target::silentService,
                  AccessibilityBusState::noAddress, "org.a11y.Bus did not answer within 5000 ms"},
        ProbeCase{"SessionBusThatNeverAnswers", Named::sessionBusSilent, Target::noService,
                  AccessibilityBusState::noAddress, "session bus silent: no answer to Hello within 5000 ms"}),
    [](const ::testing::TestParamInfo<ProbeCase>& param) { return std::string(param.param.name); });

// Without any address, the probe ends at once.
TEST(AccessibilityBusProbe, WithoutAnyBusThereIsNoAddress) {
    ManualClock clock;
    const auto probe = probeAccessibilityBus({}, clock, bound);
    EXPECT_EQ(probe.state, AccessibilityBusState::noAddress);
    EXPECT_EQ(probe.detail, "no session bus");
}

// A probe waiting on a silent bus gives up when asked to stop, without the clock moving.
TEST(AccessibilityBusProbe, StopsWhenCancelled) {
    test::SilentSocket silent;
    ManualClock clock;
    std::stop_source stop;
    auto probing = std::async(std::launch::async, [&] {
        return probeAccessibilityBus({silent.address(), "", ""}, clock, bound, stop.get_token());
    });
    ASSERT_TRUE(test::eventually([&] { return silent.connections() > 0; }));
    stop.request_stop();
    ASSERT_EQ(probing.wait_for(30s), std::future_status::ready);
    EXPECT_THROW(probing.get(), CancellationError);
}

// The desktop's switch on the session bus of Scripts/desktop-session, where org.a11y.Bus starts by
// activation: turned off by hand, turnOn() turns it on, and another client (gdbus) reads it on.
TEST(BusAccessibilitySwitch, TurnsTheDesktopsSwitchOnAndReadsItBack) {
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (session == nullptr || *session == '\0') GTEST_SKIP() << "no session bus (run inside Scripts/desktop-session)";
    SystemClock clock;
    if (!setDesktopAccessibilityEnabled(session, false, clock, bound)) GTEST_SKIP() << "no accessibility service on the session bus";
    BusAccessibilitySwitch toggle(session, clock, bound);
    ASSERT_EQ(toggle.isEnabled(), false);
    EXPECT_EQ(toggle.turnOn(), AccessibilitySwitchOutcome::on);
    EXPECT_EQ(toggle.isEnabled(), true);
    const auto read = testsupport::runCommand(
        "gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method "
        "org.freedesktop.DBus.Properties.Get org.a11y.Status IsEnabled");
    if (read.status == 0) {
        EXPECT_EQ(read.out, "(<true>,)\n");
    }
}

// A session bus without the accessibility service: nothing to read, nothing turned on.
TEST(BusAccessibilitySwitch, ABusWithoutTheServiceHasNoSwitch) {
    test::PrivateBus session;
    if (session.address().empty()) GTEST_SKIP() << "dbus-daemon does not start";
    SystemClock clock;
    BusAccessibilitySwitch toggle(session.address(), clock, bound);
    EXPECT_EQ(toggle.isEnabled(), std::nullopt);
    EXPECT_EQ(toggle.turnOn(), AccessibilitySwitchOutcome::noService);
    BusAccessibilitySwitch none("", clock, bound);
    EXPECT_EQ(none.turnOn(), AccessibilitySwitchOutcome::noService);
}

} // namespace
} // namespace scrivet
