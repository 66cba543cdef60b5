/*
 * Builds the overview section's page as a PlaceholderPage, which draws whatever look() of
 * OverviewPageModel returns at each redraw.
 */
#include "ScrivetMac/Dashboard/Pages/OverviewPage.hpp"

#include "ScrivetMac/Dashboard/Pages/PlaceholderView.hpp"

namespace scrivet {

std::unique_ptr<DashboardPage> makeOverviewPage(DashboardPageInputs inputs, OverviewActions& actions) {
    return std::make_unique<PlaceholderPage<OverviewPageModel, OverviewActions&>>(std::move(inputs), actions);
}

} // namespace scrivet
