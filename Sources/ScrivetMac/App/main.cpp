#include "ScrivetMac/App/ProcessEntry.hpp"

#include "Platform/Linux/Speech/LanguageModelChild.hpp"

#include <malloc.h>

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    // The app started as its own child that makes the live preview's cut language model: nothing else
    // starts (no Qt, no thread), and all it allocates goes when it exits.
    if (argc > 1 && std::string_view(argv[1]) == scrivet::languageModelChildArgument)
        return scrivet::runLanguageModelChild(std::vector<std::string>(argv + 2, argv + argc));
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
