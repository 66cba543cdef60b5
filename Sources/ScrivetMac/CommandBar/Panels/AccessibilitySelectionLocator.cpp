/*
 * Three accessibility reads run as a chain, each fed by the one before and given only the time
 * left until a deadline fixed at the start. The first read that yields nothing, or that uses up
 * the time, ends the chain without a rectangle. The last read's box must still pass a check of its
 * numbers before it is returned.
 */
#include "ScrivetMac/CommandBar/Panels/AccessibilitySelectionLocator.hpp"

#include <cmath>

namespace scrivet {

AccessibilitySelectionLocator::AccessibilitySelectionLocator(Accessibility& accessibility, Clock& clock,
                                                             Duration bound)
    : accessibility_(accessibility), clock_(clock), bound_(bound) {}

std::optional<ScreenRect> AccessibilitySelectionLocator::usableBounds(const AccessibilityRect& bounds) {
    for (const double value : {bounds.x, bounds.y, bounds.width, bounds.height}) {
        // NaN compares false with everything, so it would slip through the sign tests below.
        if (!std::isfinite(value)) return std::nullopt;
    }
    if (bounds.width < 0 || bounds.height < 0) return std::nullopt;
    if (bounds.width <= 0 && bounds.height <= 0) return std::nullopt;
    return ScreenRect{bounds.x, bounds.y, bounds.width, bounds.height};
}

std::optional<ScreenRect> AccessibilitySelectionLocator::selectionScreenRect() {
    const std::uint64_t deadline = clock_.uptimeNanos() + std::uint64_t(std::chrono::nanoseconds(bound_).count());
    // What is left of the bound for the next read; none once it has passed.
    const auto left = [&]() -> std::optional<Duration> {
        const std::uint64_t now = clock_.uptimeNanos();
        // Tested before subtracting: both values are unsigned, so a late `now` would wrap round to
        // a huge timeout.
        if (now >= deadline) return std::nullopt;
        return std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(deadline - now));
    };
    auto timeout = left();
    if (!timeout) return std::nullopt;
    const FocusedElementResult focused = accessibility_.focusedElement(*timeout);
    // The assignment also renews the timeout: of 300 ms, a first read that took 120 leaves the
    // second at most 180.
    if (!focused.element || !(timeout = left())) return std::nullopt;
    const auto range = accessibility_.selectedTextRange(*focused.element, *timeout);
    if (!range || !(timeout = left())) return std::nullopt;
    const auto bounds = accessibility_.boundsForRange(*focused.element, *range, *timeout);
    if (!bounds) return std::nullopt;
    return usableBounds(*bounds);
}

} // namespace scrivet
