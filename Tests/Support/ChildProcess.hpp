#pragma once
// Runs a shell command or a Python program in a child process and returns what it printed: the
// independent readers and reference computations the tests compare our results with.

#include "Support/TemporaryDirectory.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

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

} // namespace scrivet::testsupport
