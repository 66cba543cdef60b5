#include "ScrivetMac/App/ProcessEntry.hpp"

#include <iostream>

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return scrivet::runProcess(arguments, std::cout, std::cerr);
}
