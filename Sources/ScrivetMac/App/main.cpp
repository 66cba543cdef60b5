#include "ScrivetMac/App/ProcessEntry.hpp"

#include <iostream>

int main(int argc, char** argv) {
    if (argc < 1) return scrivet::runProcess({}, std::cout, std::cerr);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    scrivet::prepareAccessibilityBus(arguments);
    return scrivet::runProcess(arguments, std::cout, std::cerr, scrivet::programName(argv[0]));
}
