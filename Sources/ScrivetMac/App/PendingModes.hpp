#pragma once
// The developer modes whose subsystems are not built yet: recording and insertion.
// Each answers alike, whatever follows it on the command line: one line saying that it is not
// available yet and why, and ExitStatus::unavailable.

#include "ScrivetMac/App/ModeContext.hpp"

#include <string>
#include <string_view>

namespace scrivet {

namespace RecordRunner {
inline constexpr double defaultSeconds = 6;
// The number after "--record", else 6.
double duration(const std::vector<std::string>& args);
int run(const ModeContext& context);
} // namespace RecordRunner

namespace InsertRunner {
int run(const ModeContext& context);
} // namespace InsertRunner

// The line that says a mode cannot run in this build yet, and why.
std::string unavailableLine(std::string_view what, std::string_view missing);

} // namespace scrivet
