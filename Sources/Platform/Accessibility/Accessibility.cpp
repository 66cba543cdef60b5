#include "Platform/Accessibility/Accessibility.hpp"

namespace scrivet {

AccessibilityElement::~AccessibilityElement() = default;
Accessibility::~Accessibility() = default;

} // namespace scrivet
