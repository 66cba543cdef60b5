#include "ScrivetMac/App/ProcessEntry.hpp"

#include "ScrivetMac/App/BackendCLIRunner.hpp"
#include "ScrivetMac/App/CLIRunner.hpp"
#include "ScrivetMac/App/OracleProbe.hpp"
#include "ScrivetMac/App/PendingModes.hpp"

#include <ostream>

namespace scrivet {

std::string usageLine() {
    return "usage: scrivet [--version] [--cli <file.wav> [--term Canonical:variant ...]]\n"
           "       [--cli-backend <file.wav> [--engine parakeet|groq]] [--enhance \"text\" [--mode clean|polished|structured]]\n"
           "       [--cli-chunked <file.wav> [--engine parakeet|groq] [--realtime] [--gate s] [--silence s]\n"
           "                     [--min-chunk s] [--max-chunk s]]\n"
           "       [--oracle-probe]\n"
           "The desktop application is not available yet in this version; the developer modes --cli and\n"
           "--cli-backend dictate a WAV file through the take pipeline, --cli-chunked replays one into a live\n"
           "chunked session, --enhance cleans up a text.";
}

int runProcess(const ModeContext& context) {
    const auto& args = context.args;
    const auto has = [&](std::string_view flag) { return CommandLine::has(args, flag); };
    if (has("--oracle-probe")) return runOracleProbe(*context.out);
    if (has("--enhance")) return BackendCLIRunner::runEnhance(context);
    if (has("--cli-chunked")) return BackendCLIRunner::runChunked(context);
    if (has("--cli-backend")) return BackendCLIRunner::run(context);
    if (has("--cli")) return CLIRunner::run(context);
    if (has("--record")) return RecordRunner::run(context);
    if (has("--insert")) return InsertRunner::run(context);
    if (has("--list-mics")) return runListMics(context);
    if (args.size() == 1 && args[0] == "--version") {
        *context.out << "scrivet " << SCRIVET_VERSION << '\n';
        return ExitStatus::success;
    }
    // The desktop application (also for "--gallery", "--demo" and unknown flags).
    *context.err << usageLine() << '\n';
    return ExitStatus::usage;
}

int runProcess(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    return runProcess(ModeContext::process(arguments, out, err));
}

} // namespace scrivet
