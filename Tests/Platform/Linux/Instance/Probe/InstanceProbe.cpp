// A second copy of the application for the single-instance tests: it queues on the session bus under the
// name it is given and either launches (lists its peers, runs the hand-off, says the outcome) or plays a
// copy that terminates slowly. Everything it sees is printed on standard output, one line each.
//   scrivet-instance-probe NAME launch [URL]
//   scrivet-instance-probe NAME terminate-until-input   (ends when a line arrives on standard input)
#include "Platform/Linux/Instance/DBusInstanceBus.hpp"
#include "Platform/Linux/Instance/ExecutablePath.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetMac/Instance/SingleInstance.hpp"

#include <QCoreApplication>

#include <cstdio>
#include <string>

using namespace scrivet;

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s NAME launch [URL] | NAME terminate-until-input\n", argv[0]);
        return 2;
    }
    const std::string name = argv[1];
    const std::string mode = argv[2];
    auto bus = DBusInstanceBus::connect({}, name);
    if (!bus) {
        std::puts("no-bus");
        return 3;
    }
    if (mode == "terminate-until-input") {
        bus->markTerminating();
        std::puts("terminating");
        std::fflush(stdout);
        char line[16];
        [[maybe_unused]] const auto* read = std::fgets(line, sizeof line, stdin);
        return 0;
    }
    if (mode != "launch") return 2;
    const auto ownPath = ownExecutablePath().value_or("");
    for (const auto& peer : bus->peers())
        std::printf("peer pid=%d terminating=%d same-path=%d\n", peer.pid, peer.terminating ? 1 : 0,
                    peer.path == ownPath ? 1 : 0);
    std::puts("listed");
    std::fflush(stdout);
    InstanceRequest request;
    if (argc == 4) request.url = argv[3];
    const auto outcome = runSingleInstanceHandOff(*bus, *SystemClock::shared(), ownPath, request);
    std::printf("outcome=%s\n", outcome == HandOffOutcome::handedOff ? "handed-off" : "continue");
    std::printf("serving=%d\n", bus->isServing() ? 1 : 0);
    return 0;
}
