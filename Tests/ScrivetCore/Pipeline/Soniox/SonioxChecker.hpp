#pragma once
// Runs the independent Python reader of the realtime records (check_soniox_records.py).

#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <sstream>
#include <string>

namespace scrivet::testing {

inline int runSonioxChecker(const std::string& arguments) {
    const std::string command = std::string(SCRIVET_PYTHON) + " " + SCRIVET_SONIOX_CHECKER + " " + arguments;
    return std::system(command.c_str());
}

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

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
