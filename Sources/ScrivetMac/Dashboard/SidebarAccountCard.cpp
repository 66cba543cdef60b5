/*
 * Works out the card's name line, treating a missing profile like a name that normalizes to
 * nothing.
 */
#include "ScrivetMac/Dashboard/SidebarAccountCard.hpp"

namespace scrivet {

std::optional<std::string> SidebarAccountCard::nameLine(const std::optional<UserProfile>& profile) {
    auto name = AccountIdentity::normalizedName(profile ? profile->displayName : std::string());
    if (name.empty()) return std::nullopt;
    return name;
}

} // namespace scrivet
