#include "ScrivetMac/App/ProcessEntry.hpp"

#include <malloc.h>

#include <iostream>

int main(int argc, char** argv) {
    // glibc gives each thread that allocates an arena of its own, up to eight per core, and each keeps
    // what its thread's short-lived work freed: measured after twenty takes, 34 arenas held 19 MB free
    // in 1-2 MB pieces. The app's threads wait on the network, files and the X server far more than
    // they allocate, so two arenas serve them all and reuse what one take frees for the next.
    mallopt(M_ARENA_MAX, 2);
    if (argc < 1) return scrivet::runProcess({}, std::cout, std::cerr);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    scrivet::prepareAccessibilityBus(arguments);
    return scrivet::runProcess(arguments, std::cout, std::cerr, scrivet::programName(argv[0]));
}
