#include "ScrivetMac/App/ProcessEntry.hpp"

#include "ScrivetMac/App/OracleProbe.hpp"

#include <algorithm>
#include <ostream>

namespace scrivet {

namespace {
constexpr int exitUsage = 2;
} // namespace

std::string usageLine() {
    return "usage: scrivet [--version]";
}

int runProcess(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    // The word-list probe wins over every other flag, wherever it stands.
    if (std::ranges::find(arguments, "--oracle-probe") != arguments.end()) return runOracleProbe(out);
    if (arguments.size() == 1 && arguments[0] == "--version") {
        out << "scrivet " << SCRIVET_VERSION << '\n';
        return 0;
    }
    err << usageLine() << '\n';
    return exitUsage;
}

} // namespace scrivet
