#pragma once
// What a page shows until its own view arrives: its section's name, and one line under it when the
// page has one. Plain values without Qt.

#include <optional>
#include <string>

namespace scrivet {

struct PlaceholderLook {
    std::string name;
    std::optional<std::string> detail; // none: no line
    bool operator==(const PlaceholderLook&) const = default;
};

} // namespace scrivet
