#include "ScrivetMac/Launch/IsolatedStore.hpp"

#include "ScrivetCore/Model/LatencyBenchmark.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <algorithm>
#include <system_error>

namespace scrivet {

namespace {

const Log& launchLog() {
    static const Log log("com.scrivet.mac", "launch");
    return log;
}

bool contains(const std::vector<std::string>& arguments, std::string_view argument) {
    return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
}

} // namespace

LaunchRoad launchRoad(const std::vector<std::string>& arguments) {
    if (contains(arguments, IsolatedStore::galleryArgument)) return LaunchRoad::gallery;
    if (contains(arguments, IsolatedStore::demoArgument)) return LaunchRoad::demo;
    return LaunchRoad::normal;
}

namespace IsolatedStore {

bool isValidRunLabel(std::string_view label) { return LatencyBenchmarkRunConfiguration::isValidRunLabel(label); }

std::optional<std::filesystem::path> base(const std::vector<std::string>& arguments,
                                          const ProcessEnvironment& environment,
                                          const std::filesystem::path& temporaryDirectory,
                                          const BenchmarkRunLabel& benchmarkRunLabel) {
    if (launchRoad(arguments) != LaunchRoad::normal) return temporaryDirectory / previewFolder;
    if (!benchmarkRunLabel) return std::nullopt;
    const auto label = benchmarkRunLabel(environment);
    if (!label) return std::nullopt;
    if (!isValidRunLabel(*label)) {
        launchLog().error("benchmark run label cannot name a folder; the default store folder is used " +
                          Log::kv("bytes", static_cast<std::int64_t>(label->size())));
        return std::nullopt;
    }
    return temporaryDirectory / benchmarkFolder / *label / benchmarkStoreFolder;
}

void empty(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    if (error) launchLog().notice("store folder not removed " + Log::kv("path", folder.string()) + " " +
                                  Log::kv("error", error.message()));
    error.clear();
    std::filesystem::create_directories(folder, error);
    if (error) launchLog().error("store folder not created " + Log::kv("path", folder.string()) + " " +
                                 Log::kv("error", error.message()));
}

} // namespace IsolatedStore

std::optional<std::filesystem::path> isolatedStoreBaseURL(const std::vector<std::string>& arguments,
                                                          const ProcessEnvironment& environment,
                                                          const std::filesystem::path& temporaryDirectory,
                                                          const IsolatedStore::BenchmarkRunLabel& benchmarkRunLabel) {
    auto folder = IsolatedStore::base(arguments, environment, temporaryDirectory, benchmarkRunLabel);
    if (folder) IsolatedStore::empty(*folder);
    return folder;
}

} // namespace scrivet
