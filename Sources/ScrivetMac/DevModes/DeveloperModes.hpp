#pragma once
// The developer modes of the command line, chosen by their flags.

#include "ScrivetMac/DevModes/ModeContext.hpp"

#include <optional>

namespace scrivet {

// Runs the mode of the first of these flags present anywhere in `context.args` and answers its exit
// status: --oracle-probe, --enhance, --cli-chunked, --cli-backend, --cli, --record, --insert,
// --list-mics. Nothing when none is present.
std::optional<int> runDeveloperMode(const ModeContext& context);

} // namespace scrivet
