#include "ScrivetMac/Dashboard/Dashboard.hpp"

#include <array>
#include <utility>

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
    return sectionNames.front();
}

} // namespace

std::string_view toRaw(DashboardSection section) { return names(section).raw; }
std::string_view label(DashboardSection section) { return names(section).label; }
std::string_view icon(DashboardSection section) { return names(section).icon; }

template <> std::optional<DashboardSection> fromRaw<DashboardSection>(std::string_view raw) {
    for (const auto& entry : sectionNames)
        if (entry.raw == raw) return entry.section;
    return std::nullopt;
}

Dashboard::Dashboard(DashboardHost& host, std::shared_ptr<const DashboardActions> actions, WindowFactory makeWindow,
                     bool demoLaunch)
    : host_(host), actions_(std::move(actions)), makeWindow_(std::move(makeWindow)), demoLaunch_(demoLaunch) {}

void Dashboard::openDashboard(std::optional<DashboardSection> section, std::optional<std::string> highlightTerm) {
    if (!host_.isSignedIn() && !demoLaunch_) {
        host_.openSignIn();
        return;
    }
    if (section) router_.section = *section;
    router_.highlightTerm = std::move(highlightTerm);
    if (router_.onChange) router_.onChange();
    if (!window_ && makeWindow_ && actions_) window_ = makeWindow_(router_, *actions_);
    if (window_) window_->present();
    host_.presentNamePromptIfNeeded();
}

void Dashboard::closeWindow() {
    if (window_) window_->close();
}

} // namespace scrivet
