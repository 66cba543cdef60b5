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

// The streams go to files in `outputs`, a folder of the test's own. `executable` is run with its own
// path as argv[0] (a link to the program under another name shows the name the program reads).
inline ProcessRun runScrivet(const std::vector<std::string>& args, const std::filesystem::path& workingFolder,
                             const std::map<std::string, std::string>& environment,
                             const std::filesystem::path& outputs,
                             const std::filesystem::path& executable = SCRIVET_EXECUTABLE) {
    // Everything the child needs is built before the fork: after it only async-signal-safe calls run.
    std::vector<std::string> argvText{executable.string()};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<std::string> envText;
    for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (auto& text : argvText) argv.push_back(text.data());
    for (auto& text : envText) envp.push_back(text.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const std::string outPath = (outputs / "stdout").string(), errPath = (outputs / "stderr").string();
    const std::string folder = workingFolder.string();

    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(folder.c_str()) != 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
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
