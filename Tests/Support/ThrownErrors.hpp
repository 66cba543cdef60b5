#pragma once
// The ScrivetError a call throws, for tests that compare its case and payload.

#include "ScrivetCore/Support/ScrivetError.hpp"

#include <gtest/gtest.h>

namespace scrivet::test {

// Runs `body` and returns the ScrivetError it threw; a body that throws none fails the test.
template <class F>
ScrivetError scrivetErrorOf(F&& body) {
    try {
        body();
    } catch (const ScrivetError& error) {
        return error;
    }
    ADD_FAILURE() << "no ScrivetError was thrown";
    return ScrivetError::timeout();
}

} // namespace scrivet::test
