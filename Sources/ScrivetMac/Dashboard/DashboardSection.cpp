/*
 * Looks up a section's raw name, label and icon in one table, so the conversions to and from raw
 * names share the same rows. Rows are matched by their section value, not by position.
 */
#include "ScrivetMac/Dashboard/DashboardSection.hpp"

namespace scrivet {

namespace {

struct SectionNames {
    DashboardSection section;
    std::string_view raw;
    std::string_view label;
    std::string_view icon;
};

constexpr std::array<SectionNames, 6> sectionNames{{
    {DashboardSection::overview, "overview", "Overview", "square.grid.2x2"},
    {DashboardSection::slate, "slate", "Slate", "square.and.pencil"},
    {DashboardSection::dictionary, "dictionary", "Dictionary", "character.book.closed"},
    {DashboardSection::vocabulary, "vocabulary", "Elevate", "target"},
    {DashboardSection::history, "history", "History", "clock.arrow.circlepath"},
    {DashboardSection::settings, "settings", "Settings", "gearshape"},
}};

const SectionNames& names(DashboardSection section) {
    for (const auto& entry : sectionNames)
        if (entry.section == section) return entry;
    // Reached only by a value that has no row, which then borrows the first row's texts instead of
    // failing.
    return sectionNames.front();
}

} // namespace

std::string_view toRaw(DashboardSection section) { return names(section).raw; }
std::string_view label(DashboardSection section) { return names(section).label; }
std::string_view icon(DashboardSection section) { return names(section).icon; }

template <> std::optional<DashboardSection> fromRaw<DashboardSection>(std::string_view raw) {
    // The match is exact and uses the raw name, not the label: "vocabulary" finds its section,
    // "Elevate" finds none.
    for (const auto& entry : sectionNames)
        if (entry.raw == raw) return entry.section;
    return std::nullopt;
}

} // namespace scrivet
