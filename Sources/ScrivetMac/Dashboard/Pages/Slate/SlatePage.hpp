#pragma once
// The Slate page of the dashboard: the same page as the floating Slate window, embedded in the card,
// over the Slate store, with its sidebar's state under "slateSidebarOpenEmbedded" (open by default).
// Each show builds a fresh page (search and scope start over); its shortcut label follows the
// settings while it is shown, and its dictation button the take's state ("Stop dictating" while a take
// records into the Slate). As it hides (a section change or the window closing) it lets the active
// note go when that is an untouched blank, unless a take records into the Slate or a refinement runs.
// It inserts, copies, refines and dictates through its actions.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/DashboardPage.hpp"
#include "ScrivetMac/Dashboard/Pages/PageInputs.hpp"

#include <memory>

namespace scrivet {

std::unique_ptr<DashboardPage> makeSlatePage(DashboardPageInputs inputs, SlatePageActions& actions);

} // namespace scrivet
