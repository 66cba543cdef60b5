#pragma once
// Runs the built "scrivet" executable as a child process with only the environment and working
// folder a test gives, and keeps its exit status and what it wrote to each stream.

#include "Support/ChildProcess.hpp"

#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace scrivet::testsupport {

// The program's argument and environment vectors for execve, built before a fork (after it only
// async-signal-safe calls may run).
class ExecArguments {
public:
    ExecArguments(const std::filesystem::path& executable, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& environment) {
        argvText_.push_back(executable.string());
        argvText_.insert(argvText_.end(), args.begin(), args.end());
        for (const auto& [name, value] : environment) envText_.push_back(name + "=" + value);
        for (auto& text : argvText_) argv_.push_back(text.data());
        for (auto& text : envText_) envp_.push_back(text.data());
        argv_.push_back(nullptr);
        envp_.push_back(nullptr);
    }
    ExecArguments(const ExecArguments&) = delete;
    ExecArguments& operator=(const ExecArguments&) = delete;
    char* const* argv() { return argv_.data(); }
    char* const* envp() { return envp_.data(); }

private:
    std::vector<std::string> argvText_, envText_;
    std::vector<char*> argv_, envp_;
};

// The streams go to files in `outputs`, a folder of the test's own. `executable` is run with its own
// path as argv[0] (a link to the program under another name shows the name the program reads).
inline ProcessRun runScrivet(const std::vector<std::string>& args, const std::filesystem::path& workingFolder,
                             const std::map<std::string, std::string>& environment,
                             const std::filesystem::path& outputs,
                             const std::filesystem::path& executable = SCRIVET_EXECUTABLE) {
    // Everything the child needs is built before the fork: after it only async-signal-safe calls run.
    ExecArguments exec(executable, args, environment);
    char* const* argv = exec.argv();
    char* const* envp = exec.envp();
    const std::string outPath = (outputs / "stdout").string(), errPath = (outputs / "stderr").string();
    const std::string folder = workingFolder.string();

    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(folder.c_str()) != 0) ::_exit(126);
        ::execve(argv[0], argv, envp);
        ::_exit(127);
    }
    ProcessRun run;
    if (child < 0) return run;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = fileText(outPath);
    run.err = fileText(errPath);
    return run;
}

} // namespace scrivet::testsupport
