#pragma once
// Shared pieces of the durability tests: a temporary root, a valid identity and request.

#include "ScrivetCore/Durability/DurableTakeIdentity.hpp"
#include "Support/ChildProcess.hpp"

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace scrivet::testing {

// A fresh folder under the system's temporary folder, removed with the object.
class TemporaryRoot {
public:
    TemporaryRoot();
    ~TemporaryRoot();
    TemporaryRoot(const TemporaryRoot&) = delete;
    TemporaryRoot& operator=(const TemporaryRoot&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

DurableTakeIdentity sampleIdentity(std::string takeID = "6f1d2c3b-4a59-4e8f-9b7a-0123456789ab");
std::string readWholeFile(const std::filesystem::path& path);
void writeWholeFile(const std::filesystem::path& path, std::string_view bytes);

// Runs the independent Python reader of the durable takes (check_durable_takes.py) over the data
// folder `root` against the JSON file `expectations`.
testsupport::ProcessRun runDurabilityChecker(const std::filesystem::path& root,
                                             const std::filesystem::path& expectations);

// Runs this test program again in a child process with only the test `filter` (testsupport::spawnTest).
inline pid_t spawnSelf(const std::string& filter, const std::vector<std::string>& extra) {
    return testsupport::spawnTest(filter, extra);
}
// Waits for the child and returns its wait status.
int waitFor(pid_t child);

} // namespace scrivet::testing
