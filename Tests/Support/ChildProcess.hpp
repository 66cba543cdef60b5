#pragma once
// Runs a shell command or a Python program in a child process and returns what it printed: the
// independent readers and reference computations the tests compare our results with.

#include "Support/TemporaryDirectory.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace scrivet::testsupport {

struct ProcessRun {
    int status = -1; // the exit status, 0 for success; -1 when it could not start or did not exit
    std::string out; // what it wrote to standard output
    std::string err; // what it wrote to standard error
};

// The bytes of a file; empty when it cannot be read.
inline std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// `text` as one word of the shell.
inline std::string shellWord(std::string_view text) {
    std::string word = "'";
    for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// Runs `command` under /bin/sh, keeping its standard output and standard error apart.
inline ProcessRun runCommand(const std::string& command) {
    TemporaryDirectory scratch;
    const auto errors = scratch.path() / "stderr";
    ProcessRun run;
    FILE* pipe = ::popen(("(" + command + "\n) 2>" + shellWord(errors.string())).c_str(), "r");
    if (pipe == nullptr) {
        run.err = "popen failed";
        return run;
    }
    char buffer[65536];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, count);
    const int status = ::pclose(pipe);
    run.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = fileText(errors);
    return run;
}

// Runs the Python program in the file `program` with `arguments`, each one word. The interpreter is
// the one the build found where the test program is told it (SCRIVET_PYTHON), else python3.
inline ProcessRun runPython(const std::filesystem::path& program, const std::vector<std::string>& arguments = {}) {
#ifdef SCRIVET_PYTHON
    std::string command = shellWord(SCRIVET_PYTHON);
#else
    std::string command = "python3";
#endif
    command += " " + shellWord(program.string());
    for (const auto& argument : arguments) command += " " + shellWord(argument);
    return runCommand(command);
}

// The same for a program given as its text.
inline ProcessRun runPythonSource(std::string_view source, const std::vector<std::string>& arguments = {}) {
    TemporaryDirectory folder;
    return runPython(folder.write("program.py", source), arguments);
}

// Runs a Python checker over one JSON input (its only argument, a file) and returns what it printed;
// a failed run gives "python failed: " and what it wrote to both streams.
inline std::string runPythonChecker(std::string_view script, std::string_view input) {
    TemporaryDirectory folder;
    const auto run = runPythonSource(script, {folder.write("input.json", input).string()});
    if (run.status != 0) return "python failed: " + run.out + run.err;
    return run.out;
}

// --- This test program's tests in child processes ------------------------------------------------

// Starts this program again in a child process running only the test `filter`, with `variables`
// ("NAME=value") set over this process's environment and standard output going nowhere. GoogleTest's
// own variables (shards, output) stay behind, so the child runs the one test whatever this shard is.
// Returns the child's process id, or -1.
inline pid_t spawnTest(const std::string& filter, std::vector<std::string> variables) {
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view e(*entry);
        bool replaced = e.starts_with("GTEST_");
        for (const auto& v : variables) replaced |= e.substr(0, e.find('=') + 1) == std::string_view(v).substr(0, v.find('=') + 1);
        if (!replaced) variables.emplace_back(e);
    }
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    const std::string argument = "--gtest_filter=" + filter;
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(devNull, STDOUT_FILENO);
        ::execle("/proc/self/exe", "/proc/self/exe", argument.c_str(), nullptr, envp.data());
        ::_exit(127);
    }
    ::close(devNull);
    return child;
}

// Runs one test of this program many times, each run in a child that a server forks: the server is
// this program started once, running only that test. A fork costs a small part of a sanitized
// program's start, which a test killing a child at each of hundreds of durable calls would pay at
// every one. The served test calls `servedRun()` first (see below).
class ForkServer {
public:
    ForkServer(const std::string& filter, std::vector<std::string> variables = {}) {
        int requests[2] = {-1, -1};
        int replies[2] = {-1, -1};
        if (::pipe2(requests, O_CLOEXEC) != 0 || ::pipe2(replies, O_CLOEXEC) != 0) return;
        // The server's ends stay open across its exec; ours are closed in it.
        ::fcntl(requests[0], F_SETFD, 0);
        ::fcntl(replies[1], F_SETFD, 0);
        variables.push_back(std::string(variable) + "=" + std::to_string(requests[0]) + "," + std::to_string(replies[1]));
        server_ = spawnTest(filter, std::move(variables));
        ::close(requests[0]);
        ::close(replies[1]);
        requests_ = requests[1];
        replies_ = replies[0];
    }
    ~ForkServer() {
        if (requests_ >= 0) ::close(requests_); // the server ends when it reads the end
        if (replies_ >= 0) ::close(replies_);
        if (server_ > 0) ::waitpid(server_, nullptr, 0);
    }
    ForkServer(const ForkServer&) = delete;
    ForkServer& operator=(const ForkServer&) = delete;

    // One run with `variables` ("NAME=value") set: its wait status, or -1 when the server is gone.
    int run(const std::vector<std::string>& variables) {
        std::string request;
        for (const auto& v : variables) request += v + '\0';
        const auto size = static_cast<std::uint32_t>(request.size());
        int status = -1;
        if (!writeAll(requests_, &size, sizeof size) || !writeAll(requests_, request.data(), request.size()) ||
            !readAll(replies_, &status, sizeof status))
            return -1;
        return status;
    }

    // In the served test, first: in the server it never returns, forking a run for each request and
    // answering its wait status; in a run it returns with the run's variables set. Started on its own
    // (not by a ForkServer), the test runs once as it is.
    static void servedRun() {
        const char* ends = std::getenv(variable);
        if (!ends) return;
        int in = -1;
        int out = -1;
        if (std::sscanf(ends, "%d,%d", &in, &out) != 2) ::_exit(2);
        ::unsetenv(variable);
        for (;;) {
            std::uint32_t size = 0;
            if (!readAll(in, &size, sizeof size)) ::_exit(0);
            std::string request(size, '\0');
            if (!readAll(in, request.data(), size)) ::_exit(0);
            const pid_t run = ::fork();
            if (run == 0) {
                ::close(in);
                ::close(out);
                for (std::size_t at = 0; at < request.size();) {
                    const auto end = request.find('\0', at);
                    const std::string v = request.substr(at, end - at);
                    ::setenv(v.substr(0, v.find('=')).c_str(), v.substr(v.find('=') + 1).c_str(), 1);
                    at = end + 1;
                }
                return;
            }
            int status = -1;
            if (run > 0) ::waitpid(run, &status, 0);
            if (!writeAll(out, &status, sizeof status)) ::_exit(0);
        }
    }

private:
    static constexpr const char* variable = "SCRIVET_FORK_SERVER";

    static bool writeAll(int fd, const void* data, std::size_t size) {
        const auto* bytes = static_cast<const char*>(data);
        while (size > 0) {
            const auto n = ::write(fd, bytes, size);
            if (n <= 0) return false;
            bytes += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    static bool readAll(int fd, void* data, std::size_t size) {
        auto* bytes = static_cast<char*>(data);
        while (size > 0) {
            const auto n = ::read(fd, bytes, size);
            if (n <= 0) return false;
            bytes += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    pid_t server_ = -1;
    int requests_ = -1;
    int replies_ = -1;
};

} // namespace scrivet::testsupport
