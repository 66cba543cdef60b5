#pragma once
// Runs a Python checker over one JSON input file and returns what it printed.

#include "Support/TemporaryDirectory.hpp"

#include <cstdio>
#include <string>

namespace scrivet::test {

inline std::string runPythonChecker(const std::string& script, const std::string& input) {
    testsupport::TemporaryDirectory folder;
    const auto scriptPath = folder.write("check.py", script);
    const auto inputPath = folder.write("input.json", input);
    const std::string command = "python3 '" + scriptPath.string() + "' '" + inputPath.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "popen failed";
    std::string output;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    if (::pclose(pipe) != 0) return "python failed: " + output;
    return output;
}

} // namespace scrivet::test
