/*
 * Builds the dashboard's history page as a placeholder that shows the section's own label and no
 * second text; the inputs are moved in, the actions passed on by reference.
 */
#include "ScrivetMac/Dashboard/Pages/HistoryPage.hpp"

#include "ScrivetMac/Dashboard/Pages/PlaceholderView.hpp"

namespace scrivet {

namespace {

struct HistoryPlaceholder {
    static constexpr DashboardSection section = DashboardSection::history;
    PlaceholderLook look() const { return {std::string(label(section)), std::nullopt}; }
};

} // namespace

std::unique_ptr<DashboardPage> makeHistoryPage(DashboardPageInputs inputs, HistoryActions& actions) {
    return std::make_unique<PlaceholderPage<HistoryPlaceholder, HistoryActions&>>(std::move(inputs), actions);
}

} // namespace scrivet
