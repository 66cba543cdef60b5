#pragma once
// Where the stores keep their files, and which launch road the command line picks. A gallery or demo
// launch keeps them in "ScrivetUIPreview" under the temporary folder, a latency-benchmark run in
// "VelmoraLatencyBenchmark/<run label>/product-store" there; both are emptied at launch, so such a launch
// never touches the user's data. Any other launch uses the stores' default folder.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

using ProcessEnvironment = std::map<std::string, std::string>;

// The road of the tray application's launch. Arguments count only as whole elements: "--gallery"
// anywhere counts, "--gallery=x" does not. The gallery wins over the demo.
enum class LaunchRoad { gallery, demo, normal };
LaunchRoad launchRoad(const std::vector<std::string>& arguments);

namespace IsolatedStore {
inline constexpr std::string_view galleryArgument = "--gallery";
inline constexpr std::string_view demoArgument = "--demo";
inline constexpr std::string_view previewFolder = "ScrivetUIPreview";
inline constexpr std::string_view benchmarkFolder = "VelmoraLatencyBenchmark";
inline constexpr std::string_view benchmarkStoreFolder = "product-store";
// What a "--gallery" launch prints: the gallery screens are not part of this build.
inline constexpr std::string_view galleryUnavailable = "scrivet: the UI gallery is not available in this build";

// The run label of the latency benchmark configured by the environment, or none when no benchmark
// run is configured (always none in this application, which resolves it as a release build).
using BenchmarkRunLabel = std::function<std::optional<std::string>(const ProcessEnvironment&)>;

// Whether a run label may name a folder: 1 to 240 bytes of ASCII letters, digits, "_" and "-".
bool isValidRunLabel(std::string_view label);

// The rule alone; no file is touched. A label that could not name one plain folder counts as no run.
std::optional<std::filesystem::path> base(const std::vector<std::string>& arguments,
                                          const ProcessEnvironment& environment,
                                          const std::filesystem::path& temporaryDirectory,
                                          const BenchmarkRunLabel& benchmarkRunLabel = {});

// Removes whatever is at `folder` (a link is removed, never followed) and creates the folder with its
// parents. Failures are logged and ignored: the stores then report their own errors on first use.
void empty(const std::filesystem::path& folder);
} // namespace IsolatedStore

// The base folder of the stores, computed once at launch: the rule above, and an isolated folder
// emptied and created. None: the stores use their default folder.
std::optional<std::filesystem::path> isolatedStoreBaseURL(const std::vector<std::string>& arguments,
                                                          const ProcessEnvironment& environment,
                                                          const std::filesystem::path& temporaryDirectory,
                                                          const IsolatedStore::BenchmarkRunLabel& benchmarkRunLabel = {});

} // namespace scrivet
