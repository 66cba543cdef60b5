#pragma once
// The history page: until its rows arrive it shows its section's name. Its rows will read the store's
// history and audio archive and the clock, and teach, process again, fetch clips and refresh through
// its actions.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/DashboardPage.hpp"
#include "ScrivetMac/Dashboard/Pages/PageInputs.hpp"
#include "ScrivetMac/Dashboard/Pages/PlaceholderLook.hpp"

#include <memory>

namespace scrivet {

struct HistoryPageModel {
    static constexpr DashboardSection section = DashboardSection::history;
    PlaceholderLook look() const { return {std::string(label(section)), std::nullopt}; }
};

std::unique_ptr<DashboardPage> makeHistoryPage(DashboardPageInputs inputs, HistoryActions& actions);

} // namespace scrivet
