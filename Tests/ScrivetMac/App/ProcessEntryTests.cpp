#include "ScrivetMac/App/ProcessEntry.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace scrivet;

namespace {

struct Run {
    int status;
    std::string out;
    std::string err;
};

Run run(std::vector<std::string> arguments) {
    std::ostringstream out, err;
    const int status = runProcess(arguments, out, err);
    return {status, out.str(), err.str()};
}

TEST(ProcessEntry, AnswersVersion) {
    const auto result = run({"--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.rfind("scrivet ", 0), 0u) << result.out;
    EXPECT_TRUE(result.err.empty());
}

TEST(ProcessEntry, RejectsOtherArgumentsWithUsageAndStatusTwo) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"--nope"}, {"--version", "extra"}, {"file.wav"}}) {
        const auto result = run(arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_TRUE(result.out.empty());
        EXPECT_EQ(result.err, usageLine() + "\n");
    }
}

} // namespace
