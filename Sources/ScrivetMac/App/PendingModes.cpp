/*
 * Answers the record and insert modes with one line on the error stream and an exit status,
 * without starting any work.
 */
#include "ScrivetMac/App/PendingModes.hpp"

#include <ostream>

namespace scrivet {
namespace {

int unavailable(const ModeContext& context, std::string_view what, std::string_view missing) {
    *context.err << unavailableLine(what, missing) << '\n';
    return ExitStatus::unavailable;
}

} // namespace

// The text has no line break at its end; unavailable() adds it.
std::string unavailableLine(std::string_view what, std::string_view missing) {
    return std::string(what) + " is not available yet: " + std::string(missing) + " is not built in this version";
}

namespace RecordRunner {

// "--record 10" gives 10; "--record" alone, "--record 0" and "--record abc" give 6.
double duration(const std::vector<std::string>& args) {
    return CommandLine::numberAfter(args, "--record", defaultSeconds);
}

int run(const ModeContext& context) {
    return unavailable(context, "--record", "microphone capture");
}

} // namespace RecordRunner

namespace InsertRunner {

int run(const ModeContext& context) {
    return unavailable(context, "--insert", "text insertion into the focused application");
}

} // namespace InsertRunner

} // namespace scrivet
