/*
 * Binds the page's inputs and actions into one factory per section, so that the page can make a
 * section later with nothing but a parent widget.
 */
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsSections.hpp"

#include "ScrivetMac/Dashboard/Pages/Settings/MemoryFactsSectionView.hpp"
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsAccountView.hpp"
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsPermissionsView.hpp"
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsTransformsView.hpp"

#include "ScrivetCore/Store/AppStore.hpp"

namespace scrivet {

SettingsSectionSlots settingsSectionFactories(const DashboardPageInputs& inputs, SettingsPageActions actions) {
    // Each of these closures keeps its own copy of `inputs`, since it runs after this call has
    // returned.
    SettingsSectionSlots factories{
        .account = [inputs, &account = actions.account](QWidget* parent) { return makeAccountSection(inputs, account, parent); },
        .memory = [inputs, &account = actions.account](QWidget* parent) { return makeMemorySection(inputs, account, parent); },
        .memoryFacts = [inputs, &facts = actions.facts](QWidget* parent) {
            return makeMemoryFactsSection(inputs, facts, parent);
        },
        .permissions = [inputs](QWidget* parent) { return makePermissionsSection(inputs, parent); },
        .transforms = {},
    };
    // Without transform actions the slot stays an empty function, which must be tested before it
    // is called.
    if (auto* transforms = actions.transforms)
        factories.transforms = [&appearance = inputs.appearance, transforms](QWidget* parent) {
            return makeTransformsSection(appearance, *transforms, parent);
        };
    return factories;
}

// Only the presence of the list counts: a fetched list with no facts in it still gives true.
bool showsMemoryFacts(const AppStore& store) { return store.userFacts.value().has_value(); }

} // namespace scrivet
