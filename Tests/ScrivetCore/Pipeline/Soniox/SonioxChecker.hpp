/*
 * Lets the tests run the checker script named by SCRIVET_SONIOX_CHECKER and swap files with it;
 * both file helpers use binary mode, so line endings pass through unchanged.
 */
#pragma once
// Runs the independent Python reader of the realtime records (check_soniox_records.py).

#include "Support/ChildProcess.hpp"

#include <fstream>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace scrivet::testing {

inline testsupport::ProcessRun runSonioxChecker(const std::vector<std::string>& arguments) {
    return testsupport::runPython(SCRIVET_SONIOX_CHECKER, arguments);
}

// A file that cannot be opened reads as empty text, so check the run's status first.
inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

} // namespace scrivet::testing
