#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/Accessibility/FieldAccess.hpp"

namespace scrivet {

AccessibilityElement::~AccessibilityElement() = default;
Accessibility::~Accessibility() = default;
FieldAccess::Watch::~Watch() = default;
FieldAccess::~FieldAccess() = default;

} // namespace scrivet
