#pragma once
// Where a launch keeps its durable takes and whether they run. A normal launch keeps them in
// "durable-takes-v1" of the data folder, recording and draining. A latency-benchmark run keeps them in
// "VelmoraLatencyBenchmark/<run label>/durability-store/durable-takes-v1" under the temporary folder,
// emptied at launch, and runs them only in the candidate arm of its A/B phase.

#include "ScrivetCore/Model/LatencyBenchmark.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

// The application's takes are durable; a test that needs the plain road turns them off with
// SCRIVET_TEST_DURABLE_TAKES=0 in the process environment.
inline constexpr std::string_view durableTakesTestSwitch = "SCRIVET_TEST_DURABLE_TAKES";
bool durableTakesSwitchedOn(const std::map<std::string, std::string>& environment);

namespace DurableTakesPlacement {
inline constexpr std::string_view benchmarkStoreFolder = "durability-store";
inline constexpr std::string_view rootFolder = "durable-takes-v1";

struct Placement {
    bool enabled = true;
    bool drainEnabled = true;
    // The folder that holds "durable-takes-v1".
    std::filesystem::path baseURL;
    // The durable root of a benchmark run, whose recovered takes are never delivered; none otherwise.
    std::optional<std::filesystem::path> benchmarkDurabilityRoot;
    bool operator==(const Placement&) const = default;
};

// The rule alone; no file is touched. A run whose label could not name one plain folder counts as no
// run, as it does for the stores.
Placement placement(const std::optional<LatencyBenchmarkRunConfiguration>& benchmark, const std::filesystem::path& supportFolder,
                    const std::filesystem::path& temporaryDirectory);

// The rule, with a benchmark run's store folder emptied and created (failures are logged and ignored).
Placement prepare(const std::optional<LatencyBenchmarkRunConfiguration>& benchmark, const std::filesystem::path& supportFolder,
                  const std::filesystem::path& temporaryDirectory);
} // namespace DurableTakesPlacement

} // namespace scrivet
