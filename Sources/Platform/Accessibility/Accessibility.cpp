/*
 * Supplies the fallback focus reads, built from an implementation's single-attribute calls, plus
 * the interfaces' destructors and the switch outcomes' names. The caller's extra work finishes
 * before the first read, so it adds to the total time.
 */
#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/Accessibility/AccessibilitySwitch.hpp"
#include "Platform/Accessibility/FieldAccess.hpp"

namespace scrivet {

AccessibilityElement::~AccessibilityElement() = default;
Accessibility::~Accessibility() = default;

FocusedElementResult Accessibility::focusedElementWhile(Duration timeout, const std::function<void()>& meanwhile) {
    if (meanwhile) meanwhile();
    return focusedElement(timeout);
}

FocusedField Accessibility::focusedField(Duration timeout, Duration rangeTimeout, const std::function<void()>& meanwhile) {
    if (meanwhile) meanwhile();
    // Each read gets its own bound, so they add up: with 500 ms for both timeouts, focus, role,
    // value and range can take 2 s.
    FocusedField field{.focus = focusedElement(timeout)};
    if (!field.focus.element) return field;
    // Borrowed from the shared pointer in `field`, which keeps the element alive through the
    // reads.
    const AccessibilityElement& element = *field.focus.element;
    field.role = stringAttribute(element, AccessibilityAttribute::role, timeout);
    // A password field's value is never read.
    if (field.role == "AXSecureTextField") return field;
    field.value = stringAttribute(element, AccessibilityAttribute::value, timeout);
    field.selectedRange = selectedTextRange(element, rangeTimeout);
    return field;
}

FieldAccess::Watch::~Watch() = default;
FieldAccess::~FieldAccess() = default;
AccessibilitySwitch::~AccessibilitySwitch() = default;

std::string_view toRaw(AccessibilitySwitchOutcome outcome) {
    switch (outcome) {
    case AccessibilitySwitchOutcome::on: return "on";
    case AccessibilitySwitchOutcome::refused: return "refused";
    case AccessibilitySwitchOutcome::noService: return "noService";
    }
    // Reached only by a value outside the enumerators.
    return "unknown";
}

} // namespace scrivet
