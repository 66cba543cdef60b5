#pragma once
// The settings page: until its sections arrive it shows its section's name. Its sections will read
// and save the store's settings, profile and facts, list the input devices, pause the global shortcuts
// while a shortcut recorder is open, show the permissions and the key labels, ask for a fresh profile
// through the notification centre, and save the name and memory text and change facts through its
// actions.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/DashboardPage.hpp"
#include "ScrivetMac/Dashboard/Pages/PageInputs.hpp"
#include "ScrivetMac/Dashboard/Pages/PlaceholderLook.hpp"

#include <memory>

namespace scrivet {

struct SettingsPageModel {
    static constexpr DashboardSection section = DashboardSection::settings;
    PlaceholderLook look() const { return {std::string(label(section)), std::nullopt}; }
};

std::unique_ptr<DashboardPage> makeSettingsPage(DashboardPageInputs inputs, SettingsPageActions actions);

} // namespace scrivet
