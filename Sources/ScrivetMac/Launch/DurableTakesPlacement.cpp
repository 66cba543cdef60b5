/*
 * Chooses the durable takes' folder and switches from the benchmark configuration, and empties
 * that folder only when it belongs to a benchmark run.
 */
#include "ScrivetMac/Launch/DurableTakesPlacement.hpp"

#include "ScrivetMac/Launch/IsolatedStore.hpp"

namespace scrivet {

bool durableTakesSwitchedOn(const std::map<std::string, std::string>& environment) {
    const auto it = environment.find(std::string(durableTakesTestSwitch));
    // Only the exact value "0" switches off; "false" or "00" leaves durable takes on.
    return it == environment.end() || it->second != "0";
}

namespace DurableTakesPlacement {

Placement placement(const std::optional<LatencyBenchmarkRunConfiguration>& benchmark, const std::filesystem::path& supportFolder,
                    const std::filesystem::path& temporaryDirectory) {
    if (!benchmark || !IsolatedStore::isValidRunLabel(benchmark->runLabel)) return {true, true, supportFolder, std::nullopt};
    const bool runs = benchmark->featureEnabled();
    // The valid label is one path component, so each label has its own folder under the temporary
    // one.
    const auto base = temporaryDirectory / IsolatedStore::benchmarkFolder / benchmark->runLabel / benchmarkStoreFolder;
    return {runs, runs, base, base / rootFolder};
}

Placement prepare(const std::optional<LatencyBenchmarkRunConfiguration>& benchmark, const std::filesystem::path& supportFolder,
                  const std::filesystem::path& temporaryDirectory) {
    auto chosen = placement(benchmark, supportFolder, temporaryDirectory);
    // The root is set only for a benchmark, so the user's support folder never reaches empty().
    if (chosen.benchmarkDurabilityRoot) IsolatedStore::empty(chosen.baseURL);
    return chosen;
}

} // namespace DurableTakesPlacement

} // namespace scrivet
