/*
 * Checks that the kernel's mark is cut from a /proc link target only at its very end and only when
 * a path remains before it, and that executables are looked up by process id, with no result for
 * zero or negative ids.
 */
#include "Platform/Linux/Instance/ExecutablePath.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace scrivet {
namespace {

TEST(ExecutablePathTest, DropsOnlyTheKernelsDeletedMark) {
    struct Case {
        const char* target;
        const char* path;
    };
    for (const auto& c : {Case{"/usr/bin/scrivet", "/usr/bin/scrivet"},
                          Case{"/usr/bin/scrivet (deleted)", "/usr/bin/scrivet"},
                          Case{"/home/zoë/Åpp (deleted)/scrivet", "/home/zoë/Åpp (deleted)/scrivet"},
                          Case{" (deleted)", " (deleted)"}, Case{"", ""}}) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(executablePathFromProcLink(c.target), c.path);
    }
}

TEST(ExecutablePathTest, ReadsAProcesssExecutable) {
    const auto own = ownExecutablePath();
    ASSERT_TRUE(own);
    // Compares the files themselves, so differently spelled paths to one executable would pass.
    EXPECT_TRUE(std::filesystem::equivalent(*own, "/proc/self/exe"));
    EXPECT_EQ(executablePathOf(static_cast<int>(::getpid())), own);
    EXPECT_EQ(executablePathOf(0), std::nullopt);
    EXPECT_EQ(executablePathOf(-4), std::nullopt);
}

} // namespace
} // namespace scrivet
