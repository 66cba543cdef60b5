/*
 * Gives the durability tests a throwaway folder, a fixed take identity, whole-file reads and
 * writes, the Python checker's run and a wait for a child. The random part of the folder's name
 * lets test processes that run at once share one temporary folder.
 */
#include "DurabilityTesting.hpp"

#include "ScrivetCore/Support/Uuid.hpp"

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

namespace scrivet::testing {

TemporaryRoot::TemporaryRoot()
    : path_(std::filesystem::temp_directory_path() / ("scrivet-durability-" + Uuid::random().lowercaseString())) {
    std::filesystem::create_directories(path_);
}

TemporaryRoot::~TemporaryRoot() {
    std::error_code error;
    // If a test took write access away from the root, remove_all could not empty it, so the
    // owner's rights come back first. Both calls report into an error code, since a destructor
    // must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, error);
    std::filesystem::remove_all(path_, error);
}

DurableTakeIdentity sampleIdentity(std::string takeID) {
    return DurableTakeIdentity("user-1", "session-7", takeID, DurableTakePurpose::normal, 1, "2026-12-12",
                               std::chrono::system_clock::time_point(std::chrono::seconds(1797000000)));
}

testsupport::ProcessRun runDurabilityChecker(const std::filesystem::path& root,
                                             const std::filesystem::path& expectations) {
    return testsupport::runPython(SCRIVET_DURABILITY_CHECKER, {root.string(), expectations.string()});
}

std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeWholeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Gives the raw wait status: callers need WIFEXITED or WIFSIGNALED before they read an exit code
// or a signal.
int waitFor(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

} // namespace scrivet::testing
