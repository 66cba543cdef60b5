#pragma once
// The process entry: reads the command line once and runs the developer mode it names, or the
// desktop application when it names none.

#include "ScrivetMac/DevModes/ModeContext.hpp"

#include <iosfwd>
#include <string>
#include <vector>

namespace scrivet {

// Runs the process for `context.args` (without the program name) and returns its exit status: the
// developer mode a flag names (runDeveloperMode). Without one, "--version" alone prints the
// version, and "--help" or "-h" anywhere prints the usage on standard output (status 0). No arguments,
// or only the login item's marker, "--demo", "--gallery" (then with any words not starting with "-": its
// mode words) and URLs, start the tray application; anything else prints the usage on standard error
// (status 2).
int runProcess(const ModeContext& context);

// Whether `args` start the tray application rather than a developer mode.
bool launchesDesktopApplication(const std::vector<std::string>& args);

// At the process's start, before any other thread, for the launches that meet the desktop's
// accessibility (the tray application, --insert): reserves AT_SPI_BUS_ADDRESS for the accessibility
// thread to hand libatspi the bus it probed, probes the bus within 2 s, and when the bus takes the
// connection without answering keeps Qt's own accessibility bridge off it (it would wait for ever on
// the GUI thread).
void prepareAccessibilityBus(const std::vector<std::string>& args);

// The same with this process's environment, working folder, HTTP client and clock; `program` is
// the name the usage lines give the program.
int runProcess(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
               std::string program = "scrivet");

// The usage of `program`: one line per mode, then what the program is and how to convert a recording into the WAV data the modes read.
std::string usageLine(std::string_view program);

} // namespace scrivet
