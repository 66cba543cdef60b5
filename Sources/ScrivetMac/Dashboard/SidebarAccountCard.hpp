#pragma once
// The sidebar's account card as plain rules, without Qt: which account the application is signed in
// to (the display name when one is known, the address) and the look of its "Sign out" button.
// SidebarAccountCardView draws it.
//
// Thread safety: main thread only (a view's state).

#include "ScrivetMac/DesignSystem/DS.hpp"

#include "ScrivetCore/Account/AccountIdentity.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

struct SidebarAccountCard {
    // The pointer is over the sign-out button.
    bool hovering = false;

    // The name line: the profile's display name with its white space collapsed; none when that is
    // empty (no profile reads as an empty name).
    static std::optional<std::string> nameLine(const std::optional<UserProfile>& profile);
    // The sign-out button's fill: darker under the pointer.
    InkTone signOutFill() const { return hovering ? DS::ink08 : DS::ink05; }

    static constexpr std::string_view signOutLabel = "Sign out";
    // Measures in points.
    static constexpr double cornerRadius = 10;
    static constexpr int padding = 10;
    static constexpr int spacing = 6;
    static constexpr int signOutExtraSpace = 2; // above the button, besides the spacing
    static constexpr int signOutVerticalPadding = 5;
    static constexpr double signOutCornerRadius = 7;
};

} // namespace scrivet
