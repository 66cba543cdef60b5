#pragma once
// Where the focused application's selection stands on the desktop, read through the accessibility seam:
// the focused element, its selected range, and that range's bounds on the screen (already y down, as
// the desktop's). The three reads share one bound, so a hung application delays a card by that much at
// most; any failure, and a box with neither width nor height, gives none (the cards then go to the
// centre of the screen).
//
// Thread safety: one call at a time; any thread (the seam bounds its own calls).

#include "ScrivetMac/CommandBar/CommandBarPorts.hpp"

#include "Platform/Accessibility/Accessibility.hpp"

#include "ScrivetCore/Support/Clock.hpp"

namespace scrivet {

class AccessibilitySelectionLocator final : public SelectionLocator {
public:
    static constexpr Duration defaultBound = std::chrono::milliseconds(300);

    AccessibilitySelectionLocator(Accessibility& accessibility, Clock& clock, Duration bound = defaultBound);

    std::optional<ScreenRect> selectionScreenRect() override;

    // A box read from another application, as a place on the desktop: none unless its numbers are
    // finite, its width and height not negative and one of them above 0.
    static std::optional<ScreenRect> usableBounds(const AccessibilityRect& bounds);

private:
    Accessibility& accessibility_;
    Clock& clock_;
    Duration bound_;
};

} // namespace scrivet
