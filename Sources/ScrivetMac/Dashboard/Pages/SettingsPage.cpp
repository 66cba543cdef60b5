#include "ScrivetMac/Dashboard/Pages/SettingsPage.hpp"

#include "ScrivetMac/Dashboard/Pages/PlaceholderView.hpp"

namespace scrivet {

std::unique_ptr<DashboardPage> makeSettingsPage(DashboardPageInputs inputs, SettingsPageActions actions) {
    return std::make_unique<PlaceholderPage<SettingsPageModel, SettingsPageActions>>(std::move(inputs), actions);
}

} // namespace scrivet
