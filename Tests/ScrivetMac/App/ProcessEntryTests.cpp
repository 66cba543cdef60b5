/*
 * Checks what the command line answers for version, help and refused arguments: exit status,
 * standard output and standard error. run() calls runProcess inside the test process with string
 * streams, so both texts can be compared exactly. The last test starts the built executable
 * through a symbolic link instead, because there the name has to come from a real argv[0]. Answers
 * that were asked for go to standard output with status 0, refusals to standard error with status
 * 2.
 */
#include "ScrivetMac/App/ProcessEntry.hpp"

#include "ScrivetProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace scrivet;

namespace {

struct Run {
    int status;
    std::string out;
    std::string err;
};

Run run(std::vector<std::string> arguments, std::string program = "scrivet") {
    std::ostringstream out, err;
    const int status = runProcess(arguments, out, err, std::move(program));
    return {status, out.str(), err.str()};
}

TEST(ProcessEntry, AnswersVersion) {
    const auto result = run({"--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.rfind("scrivet ", 0), 0u) << result.out;
    EXPECT_TRUE(result.err.empty());
}

TEST(ProcessEntry, RejectsOtherArgumentsWithUsageAndStatusTwo) {
    // A known flag followed by a stray argument is refused as a whole, so "--version extra" prints
    // no version.
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"--nope"}, {"--version", "extra"}, {"file.wav"}}) {
        const auto result = run(arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_TRUE(result.out.empty());
        EXPECT_EQ(result.err, usageLine("scrivet") + "\n");
    }
}

// Help is asked for, not a mistake: the usage goes to standard output and the status is 0. A mode
// flag still wins, as every flag the entry tests comes first.
TEST(ProcessEntry, HelpPrintsTheUsageOnStandardOutputAndSucceeds) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"--demo", "--help"}}) {
        const auto result = run(arguments);
        EXPECT_EQ(result.status, 0) << arguments.back();
        EXPECT_EQ(result.out, usageLine("scrivet") + "\n");
        EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(run({"--list-mics", "--help"}).status, 0);
    EXPECT_EQ(run({"--list-mics", "--help"}).out.find("usage:"), std::string::npos);
}

// Every usage line names the program as it was run; nothing names another program.
TEST(ProcessEntry, UsageLinesNameTheProgramAsItWasRun) {
    const std::string usage = run({"--help"}, "dictate").out;
    EXPECT_EQ(usage.find("ScrivetMac"), std::string::npos) << usage;
    EXPECT_EQ(usage.rfind("usage: dictate --cli <file.wav> [--term Canonical:variant,variant ...]\n", 0), 0u) << usage;
    for (const char* mode : {"--cli-backend", "--cli-chunked", "--enhance", "--oracle-probe", "--version", "--help"})
        EXPECT_NE(usage.find("\n       dictate " + std::string(mode)), std::string::npos) << mode;
    EXPECT_NE(usage.find("ffmpeg -i in.wav -ar 16000 -ac 1 -c:a pcm_s16le -fflags +bitexact -map_metadata -1 in-16k.wav"),
              std::string::npos)
        << usage;
    // Each mode given without its operands is refused with its own usage line first. The first
    // element spells out its type because the loop deduces the list's type from it; bare braces
    // carry none.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--cli"}, {"--cli-backend"}, {"--cli-chunked"}, {"--enhance"}}) {
        const auto result = run(arguments, "dictate");
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err.rfind("usage: dictate " + arguments[0] + " ", 0), 0u) << result.err;
    }

    // The name is the last part of the path. An empty or null argv[0], which a caller of exec can
    // pass, gives "scrivet".
    const struct {
        const char* argv0;
        const char* name;
    } names[] = {{"build/release/bin/scrivet", "scrivet"}, {"/usr/local/bin/dictate", "dictate"}, {"scrivet", "scrivet"},
                 {"", "scrivet"}, {nullptr, "scrivet"}};
    for (const auto& c : names) EXPECT_EQ(programName(c.argv0), c.name) << (c.argv0 ? c.argv0 : "null");
}

// The program itself reads its name from argv[0]: run through a link of another name, it uses it.
TEST(ProcessEntry, TheProgramTakesItsNameFromArgvZero) {
    // The link's folder is also the working folder; the captured streams go to a second one. The
    // second run truncates the same two files, which is fine since the first result already holds
    // its text.
    testsupport::TemporaryDirectory folder, outputs;
    const auto link = folder.path() / "dictate";
    std::filesystem::create_symlink(SCRIVET_EXECUTABLE, link);
    const auto result = testsupport::runScrivet({"--help"}, folder.path(), {}, outputs.path(), link);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.rfind("usage: dictate --cli ", 0), 0u) << result.out;
    const auto refused = testsupport::runScrivet({"--cli"}, folder.path(), {}, outputs.path(), link);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "usage: dictate --cli <file.wav> [--term Canonical:variant,variant ...]\n");
}

} // namespace
