#pragma once
// A primary selection whose text the test sets, counting how often it is read.

#include "Platform/PrimarySelection/PrimarySelection.hpp"

#include <optional>
#include <string>

namespace scrivet::testsupport {

class FakePrimarySelection final : public PrimarySelection {
public:
    std::optional<std::string> text; // nothing: no application holds a selection
    int reads = 0;

    std::optional<std::string> plainText() override {
        ++reads;
        return text;
    }
};

} // namespace scrivet::testsupport
