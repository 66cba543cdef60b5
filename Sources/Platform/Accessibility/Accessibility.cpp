#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/Accessibility/AccessibilitySwitch.hpp"
#include "Platform/Accessibility/FieldAccess.hpp"

namespace scrivet {

AccessibilityElement::~AccessibilityElement() = default;
Accessibility::~Accessibility() = default;
FieldAccess::Watch::~Watch() = default;
FieldAccess::~FieldAccess() = default;
AccessibilitySwitch::~AccessibilitySwitch() = default;

std::string_view toRaw(AccessibilitySwitchOutcome outcome) {
    switch (outcome) {
    case AccessibilitySwitchOutcome::on: return "on";
    case AccessibilitySwitchOutcome::refused: return "refused";
    case AccessibilitySwitchOutcome::noService: return "noService";
    }
    return "unknown";
}

} // namespace scrivet
