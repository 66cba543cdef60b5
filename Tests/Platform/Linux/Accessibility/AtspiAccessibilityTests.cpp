#include "Platform/Linux/Accessibility/AtspiAccessibility.hpp"

#include "Platform/Linux/Accessibility/AccessibilityBusStandIns.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "Support/LogLines.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

// The accessibility log's lines, for the tests that follow the probes.
class AccessibilityLog {
public:
    AccessibilityLog() { Log::addSink(sink_); }
    ~AccessibilityLog() { Log::removeSink(sink_); }
    AccessibilityLog(const AccessibilityLog&) = delete;
    AccessibilityLog& operator=(const AccessibilityLog&) = delete;
    std::size_t count(const std::vector<std::string>& fragments) const { return test::linesWithAll(*sink_, fragments); }
    std::string text() const {
        std::string all;
        for (const auto& line : sink_->messages("accessibility")) all += line + "\n";
        return all;
    }

private:
    std::shared_ptr<MemoryLogSink> sink_ = std::make_shared<MemoryLogSink>();
};

// Without any bus (no session bus, no display to find the accessibility bus through) the reads are
// absent and every call comes back within its bound: the paste goes ahead unverified.
TEST(AtspiAccessibility, WithoutABusEveryReadIsAbsent) {
    SystemClock clock;
    AtspiAccessibility accessibility(clock, 5s, AccessibilityBusEnvironment{});
    EXPECT_FALSE(accessibility.isAvailable());
    EXPECT_TRUE(accessibility.isTrusted()) << "keys can be posted without the bus";
    const auto focused = accessibility.focusedElement(250ms);
    EXPECT_FALSE(focused.element);
    EXPECT_EQ(focused.error, AccessibilityError::cannotComplete);
    EXPECT_EQ(accessibility.focusedElementOfApplication(1, 250ms).error, AccessibilityError::cannotComplete);
    EXPECT_FALSE(accessibility.focusedWindowOfApplication(1, 250ms));
    // What the caller does during a read is done all the same, once.
    int meanwhile = 0;
    EXPECT_FALSE(accessibility.focusedElementWhile(250ms, [&] { ++meanwhile; }).element);
    EXPECT_FALSE(accessibility.focusedField(250ms, 250ms, [&] { ++meanwhile; }).focus.element);
    EXPECT_EQ(meanwhile, 2);
}

// An accessibility bus that takes the connection and never answers leaves libatspi alone: the reads
// are absent at once (the verifier abstains), nothing aborts, and the end does not wait for the probe.
TEST(AtspiAccessibility, ASilentBusLeavesTheReadsAbsentAndTheEndPrompt) {
    test::SilentSocket silent;
    AccessibilityLog log;
    ManualClock clock;
    {
        AtspiAccessibility accessibility(clock, 0s, {silent.address(), "", ""});
        ASSERT_TRUE(test::eventually([&] { return silent.connections() > 0; })) << "the bus was never probed";
        EXPECT_FALSE(accessibility.isAvailable());
        EXPECT_EQ(accessibility.focusedElement(250ms).error, AccessibilityError::cannotComplete);
        EXPECT_FALSE(accessibility.focusedWindowOfApplication(1, 250ms));
        clock.advance(5s);
        ASSERT_TRUE(test::eventually([&] { return log.count({"accessibility bus not usable", "state=silent"}) == 1; }))
            << log.text();
        EXPECT_FALSE(accessibility.isAvailable());
    }
    EXPECT_EQ(log.count({"left behind"}), 0u) << log.text();
}

// A bus that is not usable at first is probed again every 30 s on the clock and used once it answers;
// a libatspi that cannot register there (the bus closed its connection) is undone, not left to abort
// the process, and started again by the next probe.
TEST(AtspiAccessibility, ABusThatAnswersLateIsUsedAfterTheNextProbe) {
    SystemClock real;
    const auto session = probeAccessibilityBus(AccessibilityBusEnvironment::ofProcess(), real, 5s);
    if (session.state != AccessibilityBusState::reachable)
        GTEST_SKIP() << "no accessibility bus on this session: run inside Scripts/desktop-session (" << session.detail << ")";
    // Connection 1: the first probe, held while the relay is shut. Once open, 2: the second probe, 3:
    // libatspi's own, closed at once; then 4 and 5, the third probe and libatspi, carried.
    test::GatedRelay relay(session.address, std::nullopt, {3});
    // libatspi reads the address from the environment, as the application's process entry hands it over.
    setenv("AT_SPI_BUS_ADDRESS", relay.address().c_str(), 1);
    AccessibilityLog log;
    ManualClock clock;
    AtspiAccessibility accessibility(clock, 0s, AccessibilityBusEnvironment::ofProcess());
    ASSERT_TRUE(test::eventually([&] { return relay.accepted() == 1; })) << "the bus was never probed";
    clock.advance(5s);
    ASSERT_TRUE(test::eventually([&] { return log.count({"accessibility bus not usable", "state=silent"}) == 1; })) << log.text();
    EXPECT_FALSE(accessibility.isAvailable());

    // The clock stops at each probe's due time: a probe's own bound then starts there.
    relay.open();
    clock.advance(25s);
    ASSERT_TRUE(test::eventually([&] { return log.count({"libatspi did not start"}) == 1; })) << log.text();
    EXPECT_FALSE(accessibility.isAvailable());

    clock.advance(30s);
    ASSERT_TRUE(test::eventually([&] { return accessibility.isAvailable(); })) << log.text();
    EXPECT_EQ(log.count({"accessibility bus usable", "after_failure=libatspi"}), 1u) << log.text();
    EXPECT_EQ(relay.accepted(), 5u);
    unsetenv("AT_SPI_BUS_ADDRESS");
}

} // namespace
} // namespace scrivet
