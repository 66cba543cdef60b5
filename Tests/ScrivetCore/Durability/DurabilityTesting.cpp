#include "DurabilityTesting.hpp"

#include "ScrivetCore/Support/Uuid.hpp"

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace scrivet::testing {

TemporaryRoot::TemporaryRoot()
    : path_(std::filesystem::temp_directory_path() / ("scrivet-durability-" + Uuid::random().lowercaseString())) {
    std::filesystem::create_directories(path_);
}

TemporaryRoot::~TemporaryRoot() {
    std::error_code error;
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

pid_t spawnSelf(const std::string& filter, const std::vector<std::string>& extra) {
    std::vector<std::string> variables = extra;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view e(*entry);
        bool replaced = false;
        for (const auto& v : extra) replaced |= e.substr(0, e.find('=') + 1) == std::string_view(v).substr(0, v.find('=') + 1);
        // The child runs the one test its filter names, whichever shard of the program the parent is.
        const bool shard = e.starts_with("GTEST_TOTAL_SHARDS=") || e.starts_with("GTEST_SHARD_INDEX=");
        if (!replaced && !shard) variables.emplace_back(*entry);
    }
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const std::string filterArgument = "--gtest_filter=" + filter;
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(devNull, STDOUT_FILENO);
        ::execle("/proc/self/exe", "/proc/self/exe", filterArgument.c_str(), nullptr, envp.data());
        ::_exit(127);
    }
    ::close(devNull);
    return child;
}

int waitFor(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

} // namespace scrivet::testing
