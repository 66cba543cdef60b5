#pragma once
// The process entry: reads the command line and runs the mode it names.

#include <iosfwd>
#include <string>
#include <vector>

namespace scrivet {

// Runs the process for `arguments` (without the program name) and returns its exit status.
int runProcess(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

// The usage line printed on a command-line error.
std::string usageLine();

} // namespace scrivet
