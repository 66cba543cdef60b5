#pragma once
// Reads the focused field's facts (application, role, text, window title) for the clean-up's choice
// of style.

#include "Platform/Accessibility/Accessibility.hpp"
#include "ScrivetCore/Model/DestinationContext.hpp"

#include <optional>
#include <string>

namespace scrivet {

class Workspace;

// Thread safety: read() keeps no state and may be called from any thread; every read is bounded by
// Accessibility::defaultTimeout.
class DestinationContextReader {
public:
    DestinationContextReader(Accessibility& accessibility, Workspace& workspace)
        : accessibility_(accessibility), workspace_(workspace) {}

    // Nothing when not trusted for accessibility or no application is in front. The value of a
    // password field is never read.
    std::optional<DestinationContext> read();

private:
    std::optional<std::string> stringAttr(const AccessibilityElement& element, AccessibilityAttribute attribute);
    std::optional<std::string> focusedWindowTitle(const AccessibilityElement* element);

    Accessibility& accessibility_;
    Workspace& workspace_;
};

} // namespace scrivet
