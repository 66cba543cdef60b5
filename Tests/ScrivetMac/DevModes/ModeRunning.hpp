#pragma once
// Runs the developer modes the way the program does (or another entry a test gives, such as the
// process entry), over a test's own environment, working folder and output streams, and keeps what it
// printed.

#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetMac/DevModes/InsertRunner.hpp"
#include "ScrivetMac/DevModes/DeveloperModes.hpp"
#include "Support/FakeAudioHardware.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

namespace scrivet::testsupport {

struct ModeRun {
    int status = -1;
    std::string out;
    std::string err;
};

// A working folder of its own (no ".env" of the machine is found from it) and an environment that
// holds only what the test gives.
struct ModeRunner {
    TemporaryDirectory folder;
    std::map<std::string, std::string> environment;
    // The sound server's devices as the modes see them: none unless a test adds some.
    std::shared_ptr<FakeAudioHardware> hardware = std::make_shared<FakeAudioHardware>();
    // The modes' clock: the runner's real one unless a test points it at one it owns.
    SystemClock systemClock;
    Clock* clock = &systemClock;
    // The insert mode's desktop: none unless a test gives one.
    std::function<std::unique_ptr<InsertDesktop>()> insertDesktop = []() -> std::unique_ptr<InsertDesktop> {
        throw std::runtime_error("no desktop in this test");
    };

    // The entry that runs the arguments; a run without a mode's flag fails the test.
    std::function<int(const ModeContext&)> entry = [](const ModeContext& context) {
        const auto status = runDeveloperMode(context);
        if (!status) throw std::runtime_error("no developer mode in the arguments");
        return *status;
    };

    ModeRun run(std::vector<std::string> args) const {
        std::ostringstream out, err;
        ModeContext context;
        context.args = std::move(args);
        context.out = &out;
        context.err = &err;
        context.environment = environment;
        context.workingDirectory = folder.path();
        context.makeHttpClient = [] { return makeCurlHttpClient(); };
        context.clock = clock;
        context.makeAudioHardware = [hardware = hardware] { return hardware; };
        context.makeInsertDesktop = insertDesktop;
        const int status = entry(context);
        return {status, out.str(), err.str()};
    }
};

} // namespace scrivet::testsupport
