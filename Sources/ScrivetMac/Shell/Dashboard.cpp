/*
 * Opens the dashboard at a page, or the sign-in when nobody is signed in and this is no demo
 * launch. The router is updated first, then the window is made on first use and presented; later
 * openings reuse it.
 */
#include "ScrivetMac/Shell/Dashboard.hpp"

#include <array>
#include <utility>

namespace scrivet {

namespace {

// Read in both directions, by toRaw() and fromRaw(). A new section needs a row here and a larger
// array size; without a row toRaw() answers "overview".
constexpr std::array<std::pair<DashboardSection, std::string_view>, 6> sectionNames{{
    {DashboardSection::overview, "overview"},
    {DashboardSection::slate, "slate"},
    {DashboardSection::dictionary, "dictionary"},
    {DashboardSection::vocabulary, "vocabulary"},
    {DashboardSection::history, "history"},
    {DashboardSection::settings, "settings"},
}};

} // namespace

std::string_view toRaw(DashboardSection section) {
    for (const auto& [value, name] : sectionNames)
        if (value == section) return name;
    return "overview";
}

template <> std::optional<DashboardSection> fromRaw<DashboardSection>(std::string_view raw) {
    for (const auto& [value, name] : sectionNames)
        if (name == raw) return value;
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
    // No section keeps the page shown last, whereas the highlight is replaced each time, so
    // opening without a term clears the old one.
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
