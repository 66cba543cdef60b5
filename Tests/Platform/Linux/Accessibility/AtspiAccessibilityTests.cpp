#include "Platform/Linux/Accessibility/AtspiAccessibility.hpp"

#include "ScrivetCore/Support/Clock.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

// Without any bus (no session bus, no display to find the accessibility bus through) the reads are
// absent and every call comes back within its bound: the paste goes ahead unverified.
TEST(AtspiAccessibility, WithoutABusEveryReadIsAbsent) {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("AT_SPI_BUS_ADDRESS");
    unsetenv("DISPLAY");
    SystemClock clock;
    AtspiAccessibility accessibility(clock, 5s);
    EXPECT_FALSE(accessibility.isAvailable());
    EXPECT_TRUE(accessibility.isTrusted()) << "keys can be posted without the bus";
    const auto focused = accessibility.focusedElement(250ms);
    EXPECT_FALSE(focused.element);
    EXPECT_EQ(focused.error, AccessibilityError::cannotComplete);
    EXPECT_EQ(accessibility.focusedElementOfApplication(1, 250ms).error, AccessibilityError::cannotComplete);
    EXPECT_FALSE(accessibility.focusedWindowOfApplication(1, 250ms));
}

} // namespace
} // namespace scrivet
