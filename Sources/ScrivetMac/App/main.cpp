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
    // A take's audio passes through blocks of 128 KiB to a few MiB (its WAV, the upload's body, the
    // clip's samples). By default glibc raises its bound for a block of its own mapping to the largest
    // such block freed, after which they are carved from the heap and leave it holed and large: 6 MB
    // more after 60 takes. A fixed bound maps each of them apart and gives it back when freed. Setting
    // it also fixes the heap's free top kept at 128 KiB; a few MiB kept spares the next take the
    // faults of growing the heap again, which cost more of the stop than the mappings do.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
    if (argc < 1) return scrivet::runProcess({}, std::cout, std::cerr);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    scrivet::prepareAccessibilityBus(arguments);
    return scrivet::runProcess(arguments, std::cout, std::cerr, scrivet::programName(argv[0]));
}
