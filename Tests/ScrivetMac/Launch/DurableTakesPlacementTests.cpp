/*
 * Checks where durable takes are kept and whether they are on, for normal launches and for
 * benchmark runs. placement works out the switches and folders from the run, the support folder
 * and the temporary folder, and prepare also readies the benchmark folder on disk. A separate test
 * covers the environment switch that turns durable takes off.
 */
#include "ScrivetMac/Launch/DurableTakesPlacement.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace scrivet {
namespace {

namespace fs = std::filesystem;
using DurableTakesPlacement::Placement;

LatencyBenchmarkRunConfiguration benchmarkRun(std::string label, std::string phase, std::string arm) {
    LatencyBenchmarkRunConfiguration run;
    run.runLabel = std::move(label);
    run.phase = std::move(phase);
    run.arm = std::move(arm);
    return run;
}

TEST(DurableTakesPlacementTest, SwitchesAndFoldersFollowTheBenchmarkRun) {
    const fs::path support = "/home/ada/.local/share/Velmora";
    const fs::path tmp = "/var/tmp/x";
    const fs::path base = tmp / "VelmoraLatencyBenchmark" / "groq-ab-p7" / "durability-store";
    struct Case {
        const char* name;
        std::optional<LatencyBenchmarkRunConfiguration> run;
        Placement expected;
    };
    // Both switches are on in a benchmark just for phase "ab" with arm "candidate", compared by
    // exact case, so "AB" leaves them off. An unusable label makes the run count as a normal
    // launch as a whole: the control arm with an empty label gets both switches on and the support
    // folder.
    const std::vector<Case> cases{
        {"normal launch", std::nullopt, {true, true, support, std::nullopt}},
        {"A/B candidate", benchmarkRun("groq-ab-p7", "ab", "candidate"), {true, true, base, base / "durable-takes-v1"}},
        {"A/B control", benchmarkRun("groq-ab-p7", "ab", "control"), {false, false, base, base / "durable-takes-v1"}},
        {"other phase, candidate", benchmarkRun("groq-ab-p7", "aa", "candidate"),
         {false, false, base, base / "durable-takes-v1"}},
        {"upper-case phase", benchmarkRun("groq-ab-p7", "AB", "candidate"), {false, false, base, base / "durable-takes-v1"}},
        {"label climbing out", benchmarkRun("../..", "ab", "candidate"), {true, true, support, std::nullopt}},
        {"empty label", benchmarkRun("", "ab", "control"), {true, true, support, std::nullopt}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DurableTakesPlacement::placement(c.run, support, tmp), c.expected) << c.name;
}

TEST(DurableTakesPlacementTest, ABenchmarkRunStartsFromAnEmptyFolderAndANormalLaunchTouchesNothing) {
    testsupport::TemporaryDirectory folder;
    const fs::path support = folder.path() / "support";
    const fs::path tmp = folder.path() / "tmp";
    fs::create_directories(support / "durable-takes-v1");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // prepare runs.
    std::ofstream(support / "durable-takes-v1" / "keep") << "user data";

    const auto normal = DurableTakesPlacement::prepare(std::nullopt, support, tmp);
    EXPECT_EQ(normal.baseURL, support);
    EXPECT_TRUE(fs::exists(support / "durable-takes-v1" / "keep"));
    // The test has not created tmp, so its absence shows that a normal launch made nothing there.
    EXPECT_FALSE(fs::exists(tmp));

    const auto run = benchmarkRun("run-1", "ab", "candidate");
    const fs::path base = tmp / "VelmoraLatencyBenchmark" / "run-1" / "durability-store";
    // Leftovers of an earlier run under the same label, which would otherwise mix with the new
    // run's takes.
    fs::create_directories(base / "durable-takes-v1" / "old-take");
    const auto prepared = DurableTakesPlacement::prepare(run, support, tmp);
    EXPECT_EQ(prepared.baseURL, base);
    EXPECT_TRUE(fs::is_directory(base));
    // Even durable-takes-v1 is not there yet: prepare makes the base folder and nothing inside it.
    EXPECT_TRUE(fs::is_empty(base)); // the earlier run's takes are gone
    EXPECT_TRUE(fs::exists(support / "durable-takes-v1" / "keep"));

    // A file where the folder should be is replaced by the folder.
    fs::remove_all(base);
    // The parent run-1 is still there after the removal, so a plain file can take the folder's
    // place.
    std::ofstream(base) << "in the way";
    DurableTakesPlacement::prepare(run, support, tmp);
    EXPECT_TRUE(fs::is_directory(base));
}

TEST(DurableTakesPlacementTest, DurableTakesAreOnUnlessTheTestSwitchSaysZero) {
    // Just the exact text "0" switches durable takes off. Near misses such as "false" or " 0" with
    // its leading space leave them on, so a mistyped switch keeps the normal behaviour.
    const std::vector<std::pair<std::map<std::string, std::string>, bool>> cases = {
        {{}, true},
        {{{"SCRIVET_TEST_DURABLE_TAKES", "1"}}, true},
        {{{"SCRIVET_TEST_DURABLE_TAKES", "0"}}, false},
        {{{"SCRIVET_TEST_DURABLE_TAKES", "false"}}, true},
        {{{"SCRIVET_TEST_DURABLE_TAKES", ""}}, true},
        {{{"SCRIVET_TEST_DURABLE_TAKES", " 0"}}, true},
    };
    for (const auto& [environment, on] : cases) EXPECT_EQ(durableTakesSwitchedOn(environment), on);
}

} // namespace
} // namespace scrivet
