// The destination lease on a real desktop: Xvfb with a window manager, a session bus with the
// accessibility bus, and the Qt test window (Scripts/desktop-session provides them). Skipped without
// DISPLAY.

#include "ScrivetMac/Durability/MacDestinationLease.hpp"

#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/Workspace/Workspace.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "Support/DesktopInsertionProcess.hpp"
#include "Support/InsertionDesktop.hpp"
#include "Support/InsertionTestWindow.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// The window starts through QProcess, whose fork leaves Qt's threads behind in the child until it execs.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }

namespace scrivet {
namespace {

class DesktopLeaseTest : public testing::DesktopInsertionSuite<SystemClock> {
protected:
    static bool pumpUntil(const std::function<bool()>& done) { return testing::pumpUntil(*mainQueue, done); }
    static int activePid() { return insertion->workspace().frontmostApplication().value_or(RunningApplication{}).pid; }

    // The role of the focused element as accessibility reads it now.
    static std::string focusedRole() {
        auto& accessibility = insertion->accessibility();
        const auto focused = accessibility.focusedElement(Accessibility::defaultTimeout);
        if (!focused.element) return {};
        return accessibility.stringAttribute(*focused.element, AccessibilityAttribute::role, Accessibility::defaultTimeout)
            .value_or("");
    }

    // The check's answer and its one line.
    std::pair<bool, std::string> check(const MacDestinationLease& lease) {
        log.sink().clear();
        const bool current = reader().isStillCurrent(lease);
        const auto lines = log.sink().messages("destination-lease");
        EXPECT_EQ(lines.size(), 1u);
        return {current, lines.empty() ? std::string() : lines.back()};
    }

    static MacDestinationLeaseReader reader() {
        return MacDestinationLeaseReader(insertion->accessibility(), insertion->workspace(), *clock);
    }

    ScopedMemoryLog log;
};

TEST_F(DesktopLeaseTest, SameFieldStaysCurrentAnotherFieldOrApplicationDoesNot) {
    testing::TestWindowProcess window(*mainQueue);
    const int pid = window.open(SCRIVET_INSERTION_TEST_WINDOW, {"--focus", "line"});
    ASSERT_NE(pid, 0) << "the test window never became ready";
    ASSERT_TRUE(pumpUntil([&] { return activePid() == pid && focusedRole() == "AXTextField"; }))
        << "the line never became the focused field of the active window";

    const auto lease = reader().capture();
    ASSERT_TRUE(lease.has_value());
    EXPECT_EQ(lease->processID, pid);
    ASSERT_TRUE(lease->focusedWindow) << "the line's window was not found";
    EXPECT_EQ(lease->descriptor.role, "AXTextField");
    EXPECT_EQ(lease->descriptor.subrole, "");
    ASSERT_TRUE(lease->descriptor.frameInWindow.has_value()) << "the line's place in its window was not read";
    EXPECT_GE(lease->descriptor.frameInWindow->x, 0);
    EXPECT_GE(lease->descriptor.frameInWindow->y, 0);
    EXPECT_GT(lease->descriptor.frameInWindow->width, 0);
    EXPECT_GT(lease->descriptor.frameInWindow->height, 0);
    EXPECT_EQ(check(*lease), std::make_pair(true, std::string("validation=current exactElement=true")));

    // Another field of the same window: the test window's fields carry no identifier, so it is not
    // taken for the leased one.
    ASSERT_EQ(window.command("focus text").toStdString(), "focused");
    ASSERT_TRUE(pumpUntil([] { return focusedRole() == "AXTextArea"; }));
    EXPECT_EQ(check(*lease), std::make_pair(false, std::string("validation=element-changed exactElement=false")));

    // Back in the leased field: the very element again, and it still sits where it was.
    ASSERT_EQ(window.command("focus line").toStdString(), "focused");
    ASSERT_TRUE(pumpUntil([] { return focusedRole() == "AXTextField"; }));
    EXPECT_EQ(check(*lease), std::make_pair(true, std::string("validation=current exactElement=true")));
    const auto again = reader().capture();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->descriptor, lease->descriptor);

    // Another application in front.
    testing::TestWindowProcess other(*mainQueue);
    const int otherPid = other.open(SCRIVET_INSERTION_TEST_WINDOW, {"--focus", "line"});
    ASSERT_NE(otherPid, 0);
    ASSERT_TRUE(pumpUntil([&] { return activePid() == otherPid; })) << "the second window never became active";
    EXPECT_EQ(check(*lease), std::make_pair(false, std::string("validation=app-changed")));
}

} // namespace
} // namespace scrivet
