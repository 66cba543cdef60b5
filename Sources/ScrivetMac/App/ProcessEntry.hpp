#pragma once
// The process entry: reads the command line once and runs the developer mode it names, or the
// desktop application when it names none.

#include "ScrivetMac/App/ModeContext.hpp"

#include <iosfwd>
#include <string>
#include <vector>

namespace scrivet {

// Runs the process for `context.args` (without the program name) and returns its exit status. The
// first of these flags present anywhere decides: --oracle-probe, --enhance, --cli-chunked,
// --cli-backend, --cli, --record, --insert, --list-mics; other flags fall through to the
// application. "--version" alone prints the version.
int runProcess(const ModeContext& context);

// The same with this process's environment, working folder, HTTP client and clock.
int runProcess(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

// What a launch of the application prints while the desktop application is not built: the usage
// line, then the developer modes that are.
std::string usageLine();

} // namespace scrivet
