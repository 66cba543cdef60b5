/*
 * Starts the insertion test window as a program and returns its exit code.
 */
#include "Support/InsertionTestWindow.hpp"

int main(int argc, char** argv) { return scrivet::testing::runInsertionTestWindow(argc, argv); }
