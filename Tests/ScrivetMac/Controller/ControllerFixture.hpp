#pragma once
// The controller harness as a test fixture: whatever goes wrong in it fails the test.

#include "ControllerHarness.hpp"

#include <gtest/gtest.h>

namespace scrivet::test {

class ControllerFixture : public ::testing::Test, public ControllerHarness {
public:
    ControllerFixture() : ControllerHarness([](const std::string& what) { ADD_FAILURE() << what; }) {}
};

} // namespace scrivet::test
