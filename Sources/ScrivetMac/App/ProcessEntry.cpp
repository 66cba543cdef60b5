/*
 * Turns a command line into one action and its exit status. runProcess tries the developer modes
 * first, then the version, the help and the desktop application, and answers what is left with the
 * usage on the error stream. launchesDesktopApplication is the one test of a desktop launch,
 * shared by runProcess and prepareAccessibilityBus, so the accessibility bus is prepared for the
 * same launches that open the application. That preparation has to run before runProcess.
 */
#include "ScrivetMac/App/ProcessEntry.hpp"

#include "ScrivetMac/DevModes/BackendCLIRunner.hpp"
#include "ScrivetMac/DevModes/CLIRunner.hpp"
#include "ScrivetMac/DevModes/CanonicalWAVCheck.hpp"
#include "ScrivetMac/DevModes/DeveloperModes.hpp"
#include "ScrivetMac/DevModes/InsertRunner.hpp"
#include "ScrivetMac/DevModes/RecordRunner.hpp"
#include "ScrivetMac/Delegate/AppDelegate.hpp"

#include "Platform/Linux/Accessibility/AccessibilityBus.hpp"
#include "Platform/LoginItem/LoginItem.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <QDBusConnection>

#include <algorithm>
#include <ostream>

namespace scrivet {

std::string usageLine(std::string_view program) {
    const std::string name(program);
    std::string text = "usage: " + name + " " + std::string(CLIRunner::usageArguments) + "\n";
    // The seven blanks are as wide as "usage: ", so the program's name stands in the same column
    // on each line.
    for (const std::string_view arguments :
         {BackendCLIRunner::backendUsageArguments, BackendCLIRunner::chunkedUsageArguments,
          BackendCLIRunner::enhanceUsageArguments, RecordRunner::usageArguments, InsertRunner::usageArguments,
          std::string_view("--list-mics"), std::string_view("--oracle-probe"),
          std::string_view("--version"), std::string_view("--help"), std::string_view("[--at-login | --demo] [scrivet://…]")})
        text += "       " + name + " " + std::string(arguments) + "\n";
    // The last line ends without a line break, which the callers in runProcess add.
    return text +
           "Without arguments (or with URLs of the scrivet: scheme) it starts the tray application.\n"
           "The developer modes --cli and --cli-backend dictate a WAV file through the take pipeline,\n"
           "--cli-chunked replays one into a live chunked session, --enhance cleans up a text, --record\n"
           "dictates from the microphone (6 seconds unless given), --insert types a text into the focused\n"
           "application, --list-mics lists the input devices.\n"
           "A WAV file must be " + std::string(CanonicalWAVCheck::expected) + "; convert others with\n"
           "  " + CanonicalWAVCheck::conversionCommand("in.wav");
}

bool launchesDesktopApplication(const std::vector<std::string>& args) {
    // Plain launches, the login item's, the demo, the gallery with its mode words, and URLs from the
    // desktop's scheme handler.
    const bool gallery = std::find(args.begin(), args.end(), "--gallery") != args.end();
    // all_of is true for an empty list, so a launch without arguments passes. "--gallery dark"
    // passes in either order, since the flag is looked up beforehand; "dark" alone and "--gallery
    // --dark" do not.
    return std::all_of(args.begin(), args.end(), [gallery](const std::string& argument) {
        return argument == loginItemLaunchArgument || argument == "--demo" || argument == "--gallery" ||
               isURLArgument(argument) || (gallery && !argument.starts_with("-"));
    });
}

void prepareAccessibilityBus(const std::vector<std::string>& args) {
    // Other command lines return here and so never pay for the probe's wait of up to two seconds.
    if (!launchesDesktopApplication(args) && !CommandLine::has(args, "--insert")) return;
    // The bound of the wait at launch: a bus that answers later is still found by the accessibility thread.
    constexpr auto launchProbeBound = std::chrono::seconds(2);
    reserveAccessibilityBusAddress();
    SystemClock clock;
    const auto probe = probeAccessibilityBus(AccessibilityBusEnvironment::ofProcess(), clock, launchProbeBound);
    // In any other state Qt's bridge is left to connect in its own way.
    if (probe.state != AccessibilityBusState::silent) return;
    // Qt's accessibility bridge would connect there from the GUI thread and wait for its Hello for ever.
    // It takes the connection of its name that exists already: here, one to no bus.
    QDBusConnection::connectToBus(QStringLiteral("unix:path=/dev/null"), QStringLiteral("a11y"));
    Log("com.scrivet.mac", "accessibility")
        .notice("Qt's accessibility bridge kept off a silent accessibility bus; this run's windows are not exposed "
                "to assistive technologies " + Log::kv("address", probe.address) + " " + Log::kv("detail", probe.detail));
}

int runProcess(const ModeContext& context) {
    const auto& args = context.args;
    const auto has = [&](std::string_view flag) { return CommandLine::has(args, flag); };
    // An empty result means that no developer mode took the command line; a mode's status, even 0,
    // ends the process here.
    if (const auto status = runDeveloperMode(context)) return *status;
    // The version is printed only when asked for alone: "--version --help" goes on to the help
    // below.
    if (args.size() == 1 && args[0] == "--version") {
        *context.out << "scrivet " << SCRIVET_VERSION << '\n';
        return ExitStatus::success;
    }
    // Tested before the desktop launch, and anywhere in the list, so "--demo --help" prints the
    // usage and opens nothing.
    if (has("--help") || has("-h")) {
        *context.out << usageLine(context.program) << '\n';
        return ExitStatus::success;
    }
    if (launchesDesktopApplication(args)) return runDesktopApplication({args, context.environment, {}}, *context.err);
    *context.err << usageLine(context.program) << '\n';
    return ExitStatus::usage;
}

int runProcess(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, std::string program) {
    return runProcess(ModeContext::process(arguments, out, err, std::move(program)));
}

} // namespace scrivet
