#pragma once
// Where the stores keep their files, and which launch road the command line picks. A gallery or demo
// launch keeps them in "ScrivetUIPreview" under the user's runtime folder ($XDG_RUNTIME_DIR, else the
// temporary folder), a latency-benchmark run in "VelmoraLatencyBenchmark/<run label>/product-store"
// under the temporary folder; both are emptied at launch, so such a launch never touches the user's
// data. Any other launch uses the stores' default folder. An emptied folder is this user's alone (mode
// 0700, owner checked) and its emptying never follows a link.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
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
// A folder to empty that stands where it should but belongs to another user: nothing of it is touched.
class FolderRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The run label of the latency benchmark configured by the environment, or none when no benchmark
// run is configured (always none in this application, which resolves it as a release build).
using BenchmarkRunLabel = std::function<std::optional<std::string>(const ProcessEnvironment&)>;

// Whether a run label may name a folder: 1 to 240 bytes of ASCII letters, digits, "_" and "-".
bool isValidRunLabel(std::string_view label);

// Where the preview folders go: $XDG_RUNTIME_DIR when it is an absolute path, else `temporaryDirectory`.
std::filesystem::path scratchParent(const ProcessEnvironment& environment, const std::filesystem::path& temporaryDirectory);

// The rule alone; no file is touched. A label that could not name one plain folder counts as no run.
std::optional<std::filesystem::path> base(const std::vector<std::string>& arguments,
                                          const ProcessEnvironment& environment,
                                          const std::filesystem::path& temporaryDirectory,
                                          const BenchmarkRunLabel& benchmarkRunLabel = {});

// Makes `folder` an empty folder of this user with mode 0700, creating its parents: a link or a file
// at its place is removed (a link is never followed), and so is everything inside it, where links are
// removed and never followed either. Throws FolderRefused, touching nothing, when what stands there
// belongs to another user. Other failures are logged and ignored: the stores then report their own
// errors on first use.
void empty(const std::filesystem::path& folder);
} // namespace IsolatedStore

// The base folder of the stores, computed once at launch: the rule above, and an isolated folder
// emptied and created (FolderRefused passes through). None: the stores use their default folder.
std::optional<std::filesystem::path> isolatedStoreBaseURL(const std::vector<std::string>& arguments,
                                                          const ProcessEnvironment& environment,
                                                          const std::filesystem::path& temporaryDirectory,
                                                          const IsolatedStore::BenchmarkRunLabel& benchmarkRunLabel = {});

} // namespace scrivet
