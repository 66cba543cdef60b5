#pragma once
// The overview page, the dashboard's first: until its cards arrive it shows its section's name. Its
// cards will read the store's statistics, history and settings, the permissions (sampled at each show
// and refresh, never asked), the clock and the key labels, and write the router's section ("See all");
// its action resumes the setup.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/DashboardPage.hpp"
#include "ScrivetMac/Dashboard/Pages/PageInputs.hpp"
#include "ScrivetMac/Dashboard/Pages/PlaceholderLook.hpp"

#include <memory>

namespace scrivet {

struct OverviewPageModel {
    static constexpr DashboardSection section = DashboardSection::overview;
    PlaceholderLook look() const { return {std::string(label(section)), std::nullopt}; }
};

std::unique_ptr<DashboardPage> makeOverviewPage(DashboardPageInputs inputs, OverviewActions& actions);

} // namespace scrivet
