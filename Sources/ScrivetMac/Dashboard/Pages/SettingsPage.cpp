/*
 * Builds the settings page as a generic placeholder page whose look is just the section's label
 * with no second text, handing it the page inputs and the actions.
 */
#include "ScrivetMac/Dashboard/Pages/SettingsPage.hpp"

#include "ScrivetMac/Dashboard/Pages/PlaceholderView.hpp"

namespace scrivet {

namespace {
struct SettingsPlaceholder {
    static constexpr DashboardSection section = DashboardSection::settings;
    PlaceholderLook look() const { return {std::string(label(section)), std::nullopt}; }
};
} // namespace

std::unique_ptr<DashboardPage> makeSettingsPage(DashboardPageInputs inputs, SettingsPageActions actions, SettingsSectionSlots) {
    return std::make_unique<PlaceholderPage<SettingsPlaceholder, SettingsPageActions>>(std::move(inputs), actions);
}

} // namespace scrivet
