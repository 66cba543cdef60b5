#include "Support/TestEnvironment.hpp"

#include <gmock/gmock.h>

// Sanitizer settings of every test program: leaks are reported and the first fault stops the run.
extern "C" const char* __asan_default_options() { return "detect_leaks=1:abort_on_error=1"; }
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    // Appended after the result printer, so that it is told of a test's end first and its failure is
    // the test's.
    ::testing::UnitTest::GetInstance()->listeners().Append(new scrivet::test::LeftTasksListener);
    return RUN_ALL_TESTS();
}
