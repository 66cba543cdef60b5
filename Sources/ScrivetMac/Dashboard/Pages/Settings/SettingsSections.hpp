#pragma once
// The settings page's sections made elsewhere than in the page: one factory each, made once from the
// page's inputs and actions; each call makes the section afresh for the page's view, alive with its own
// subscriptions and timer until the widget goes. The page shows "account" and "memory" only while an
// account is signed in, "memoryFacts" in the memory section's place once the store holds a facts list
// (`showsMemoryFacts`), and "transforms" only when it is given (the application keeps custom
// transforms).
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/Pages/PageInputs.hpp"

#include <functional>

class QWidget;

namespace scrivet {

// The sections the settings page hosts, each a factory of its widget; an empty one leaves its section out.
struct SettingsSectionSlots {
    using Make = std::function<QWidget*(QWidget* parent)>;
    Make account;      // the account's e-mail and name
    Make memory;       // the memory text
    Make memoryFacts;  // the remembered facts, in place of the memory text once they were fetched
    Make permissions;  // microphone, accessibility, speech recognition
    Make transforms;   // the custom transforms; empty without transform actions
};

SettingsSectionSlots settingsSectionFactories(const DashboardPageInputs& inputs, SettingsPageActions actions);

// Whether the facts take the memory text's place: the store holds a fetched list.
bool showsMemoryFacts(const AppStore& store);

} // namespace scrivet
