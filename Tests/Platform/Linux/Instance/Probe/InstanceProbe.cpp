// A second copy of the application for the single-instance tests: it queues on the session bus under the
// name it is given and either launches (lists its peers, runs the hand-off, says the outcome) or plays a
// copy that terminates slowly. Everything it sees is printed on standard output, one line each.
//   scrivet-instance-probe NAME launch [URL]
//   scrivet-instance-probe NAME terminate-after MILLISECONDS
#include "Platform/Linux/Instance/DBusInstanceBus.hpp"
#include "Platform/Linux/Instance/ExecutablePath.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetMac/Instance/SingleInstance.hpp"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

using namespace scrivet;

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s NAME launch [URL] | NAME terminate-after MILLISECONDS\n", argv[0]);
        return 2;
    }
    const std::string name = argv[1];
    const std::string mode = argv[2];
    auto bus = DBusInstanceBus::connect({}, name);
    if (!bus) {
        std::puts("no-bus");
        return 3;
    }
    if (mode == "terminate-after" && argc == 4) {
        bus->markTerminating();
        std::puts("terminating");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argv[3])));
        return 0;
    }
    if (mode != "launch") return 2;
    const auto ownPath = ownExecutablePath().value_or("");
    for (const auto& peer : bus->peers())
        std::printf("peer pid=%d terminating=%d same-path=%d\n", peer.pid, peer.terminating ? 1 : 0,
                    peer.path == ownPath ? 1 : 0);
    InstanceRequest request;
    if (argc == 4) request.url = argv[3];
    const auto outcome = runSingleInstanceHandOff(*bus, *SystemClock::shared(), ownPath, request);
    std::printf("outcome=%s\n", outcome == HandOffOutcome::handedOff ? "handed-off" : "continue");
    std::printf("serving=%d\n", bus->isServing() ? 1 : 0);
    return 0;
}
