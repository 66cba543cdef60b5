#pragma once
// The pages of the dashboard's sections as the application hands them to the window: each built with
// the page inputs and its own actions.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/DashboardPage.hpp"
#include "ScrivetMac/Dashboard/Pages/PageInputs.hpp"

#include <memory>

namespace scrivet {

std::unique_ptr<DashboardPages> makeDashboardPages(DashboardPageInputs inputs, DashboardPageActions actions);

} // namespace scrivet
