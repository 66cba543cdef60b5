#include "ScrivetMac/App/PendingModes.hpp"

#include <ostream>

namespace scrivet {
namespace {

int usage(const ModeContext& context, std::string_view text) {
    *context.err << text << '\n';
    return ExitStatus::usage;
}

int unavailable(const ModeContext& context, std::string_view what, std::string_view missing, int status) {
    *context.err << unavailableLine(what, missing) << '\n';
    return status;
}

} // namespace

std::string unavailableLine(std::string_view what, std::string_view missing) {
    return std::string(what) + " is not available yet: " + std::string(missing) + " is not built in this version";
}

namespace RecordRunner {

double duration(const std::vector<std::string>& args) {
    return CommandLine::numberAfter(args, "--record", defaultSeconds);
}

int run(const ModeContext& context) {
    return unavailable(context, "--record", "microphone capture", ExitStatus::captureFailed);
}

} // namespace RecordRunner

namespace InsertRunner {

int run(const ModeContext& context) {
    if (!CommandLine::valueAfter(context.args, "--insert")) return usage(context, usageText);
    return unavailable(context, "--insert", "text insertion into the focused application", ExitStatus::failure);
}

} // namespace InsertRunner

int runListMics(const ModeContext& context) {
    return unavailable(context, "--list-mics", "the input device list", ExitStatus::failure);
}

} // namespace scrivet
