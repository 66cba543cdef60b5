#pragma once
// The user's profile pair and the pure text functions that normalise a typed account name, derive
// dictionary terms from it and write it into the memory text as a "Name: " line.

#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

struct UserProfile {
    std::string displayName; // empty when none is set
    std::string profile;     // the memory text; empty when none is set
    bool operator==(const UserProfile&) const = default;
};

// Pure functions; callable from any thread.
namespace AccountIdentity {
// Pieces split at space, tab, LF and CR, empty ones dropped, joined by one space. Case kept.
std::string normalizedName(std::string_view name);
// Each token of at least two characters once (case-insensitively), then the whole name when at
// least two tokens passed the length filter.
std::vector<std::string> dictionaryTermsForName(std::string_view name);
// "Name: " and the normalised name.
std::string memoryNameLine(std::string_view name);
// Replaces the first "name:" line of `memory` by the name line, or puts the line first.
std::string seedName(std::string_view name, std::string_view memory);
} // namespace AccountIdentity

} // namespace scrivet
