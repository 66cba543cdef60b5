#pragma once
// How the remembered facts are shown: grouped by status in a fixed order with fixed headings,
// ordered by category and then by text in the user's locale, with their badges and tooltips, the
// unconfirmed-spelling marker taken out for display and saving, and a short date label.
//
// Thread safety: every member is pure and may be called from any thread.

#include "ScrivetCore/AccountData/SupabaseSync.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::FactsPresentation {

using UserFact = SupabaseSync::UserFact;

struct Group {
    std::string key; // the status the group holds
    std::string title;
    std::vector<UserFact> facts;
    bool operator==(const Group&) const = default;
};

inline constexpr std::array<std::string_view, 6> categoryOrder{"identity", "person", "project",
                                                               "term",     "preference", "other"};
inline constexpr std::string_view pinnedTooltip =
    "Pinned \u2014 you added or confirmed this; Velmora will never rewrite it.";

struct Badge {
    std::string label;
    std::string symbol;
    bool operator==(const Badge&) const = default;
};

struct DisplayText {
    std::string text;
    bool spellingUnconfirmed = false;
    bool operator==(const DisplayText&) const = default;
};

// The pinned, active and proposed groups, in that order, each only when it holds a fact.
std::vector<Group> groups(const std::vector<UserFact>& facts);
std::string verifiedTooltip(std::int64_t count);
Badge badge(const UserFact& fact);
// The text without the unconfirmed-spelling marker, white-space runs collapsed, spaces trimmed.
std::string sanitizedForSave(std::string_view text);
DisplayText displayText(std::string_view text);
// "Mar 5" (in the user's locale) for a text starting with a "yyyy-MM-dd" date, else nothing.
std::optional<std::string> shortDate(const std::optional<std::string>& text);

} // namespace scrivet::FactsPresentation
