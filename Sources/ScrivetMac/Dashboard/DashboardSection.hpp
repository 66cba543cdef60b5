#pragma once
// The dashboard's sections: their raw names, the sidebar's order, each row's label (also the page's
// title) and icon. Plain values without Qt.

#include "ScrivetCore/Support/RawValue.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace scrivet {

// The dashboard's pages.
enum class DashboardSection { overview, slate, dictionary, vocabulary, history, settings };
std::string_view toRaw(DashboardSection section);
template <> std::optional<DashboardSection> fromRaw<DashboardSection>(std::string_view raw);

// Every section in the order of the sidebar's rows.
inline constexpr std::array<DashboardSection, 6> allDashboardSections{
    DashboardSection::overview, DashboardSection::slate,   DashboardSection::dictionary,
    DashboardSection::vocabulary, DashboardSection::history, DashboardSection::settings};
// The sidebar row's text, also the page's title ("Elevate" for the vocabulary section).
std::string_view label(DashboardSection section);
// The symbol name of the sidebar row's icon, one the design system draws.
std::string_view icon(DashboardSection section);

} // namespace scrivet
