#include "ScrivetMac/Dashboard/Pages/HistoryPage.hpp"

#include "ScrivetMac/Dashboard/Pages/PlaceholderView.hpp"

namespace scrivet {

std::unique_ptr<DashboardPage> makeHistoryPage(DashboardPageInputs inputs, HistoryActions& actions) {
    return std::make_unique<PlaceholderPage<HistoryPageModel, HistoryActions&>>(std::move(inputs), actions);
}

} // namespace scrivet
