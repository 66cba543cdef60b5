#pragma once
// For tests that need the private X server of Scripts/desktop-session: whether one is there, and
// commands that drive it (xdotool, setxkbmap), checked for success.

#include "Support/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace scrivet::test {

inline bool hasDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

#define SCRIVET_SKIP_WITHOUT_DISPLAY()                                                                      \
    do {                                                                                                   \
        if (!::scrivet::test::hasDisplay()) GTEST_SKIP() << "DISPLAY is not set: run inside Scripts/desktop-session"; \
    } while (false)

// Runs a command of the X server's tools; a failure fails the test with what it said.
inline std::string runDesktopCommand(const std::string& command) {
    const auto run = testsupport::runCommand(command);
    EXPECT_EQ(run.status, 0) << command << ": " << run.err;
    return run.out;
}

// Sets the server's keyboard layout and puts US back at the end of the scope.
class ScopedLayout {
public:
    explicit ScopedLayout(const std::string& layout) { runDesktopCommand("setxkbmap " + layout); }
    ~ScopedLayout() { testsupport::runCommand("setxkbmap us"); }
    ScopedLayout(const ScopedLayout&) = delete;
    ScopedLayout& operator=(const ScopedLayout&) = delete;
};

} // namespace scrivet::test
