/*
 * Picks one developer mode from the command line and returns its exit status, or nothing when no
 * mode flag is given. The tests run from top to bottom and the first match returns, so their order
 * settles a command line with several flags: "--record" together with "--cli" runs the "--cli"
 * mode.
 */
#include "ScrivetMac/DevModes/DeveloperModes.hpp"

#include "ScrivetMac/DevModes/BackendCLIRunner.hpp"
#include "ScrivetMac/DevModes/CLIRunner.hpp"
#include "ScrivetMac/DevModes/InputDeviceList.hpp"
#include "ScrivetMac/DevModes/InsertRunner.hpp"
#include "ScrivetMac/DevModes/OracleProbe.hpp"
#include "ScrivetMac/DevModes/RecordRunner.hpp"

namespace scrivet {

std::optional<int> runDeveloperMode(const ModeContext& context) {
    const auto has = [&](std::string_view flag) { return CommandLine::has(context.args, flag); };
    if (has("--oracle-probe")) return runOracleProbe(*context.out);
    if (has("--enhance")) return BackendCLIRunner::runEnhance(context);
    if (has("--cli-chunked")) return BackendCLIRunner::runChunked(context);
    if (has("--cli-backend")) return BackendCLIRunner::run(context);
    if (has("--cli")) return CLIRunner::run(context);
    if (has("--record")) return RecordRunner::run(context);
    if (has("--insert")) return InsertRunner::run(context);
    if (has("--list-mics")) return runListMics(context);
    return std::nullopt;
}

} // namespace scrivet
