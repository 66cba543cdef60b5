#pragma once
// The Slate page, shown in the card without the page frame: until the notes view arrives it shows its
// section's name and the Slate shortcut as the user reads it, following the settings while it is
// shown. As it hides it lets the active note go when that is an untouched blank (the store decides),
// unless a take records into the Slate or a refinement runs. The notes view will read and change the
// Slate store, follow the take controller's state, keep its sidebar flag "slateSidebarOpenEmbedded"
// (open by default) in the user defaults and insert, refine and dictate through its actions.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/DashboardPage.hpp"
#include "ScrivetMac/Dashboard/Pages/PageInputs.hpp"
#include "ScrivetMac/Dashboard/Pages/PlaceholderLook.hpp"

#include "ScrivetCore/Support/Uuid.hpp"

#include <memory>
#include <optional>
#include <string>

namespace scrivet {

struct SlatePageModel {
    static constexpr DashboardSection section = DashboardSection::slate;
    std::string hotkeyLabel; // the Slate shortcut ("Alt+Super+S")
    bool refining = false;   // a refinement of the open note runs

    PlaceholderLook look() const { return {std::string(label(section)), hotkeyLabel}; }
    // The note to offer the store for discarding as the page hides: the active one, unless a take
    // records into the Slate or a refinement runs.
    std::optional<Uuid> noteToDiscardOnHide(const std::optional<Uuid>& activeNoteID, bool recordingIntoSlate) const;
};

std::unique_ptr<DashboardPage> makeSlatePage(DashboardPageInputs inputs, SlatePageActions& actions);

} // namespace scrivet
