#include "ScrivetMac/Insertion/DestinationContextReader.hpp"

#include "Platform/Workspace/Workspace.hpp"

namespace scrivet {

std::optional<DestinationContext> DestinationContextReader::read() {
    if (!accessibility_.isTrusted()) return std::nullopt;
    const auto app = workspace_.frontmostApplication();
    if (!app) return std::nullopt;
    const std::string bundleId = app->bundleIdentifier.value_or("");
    const std::string appName = app->localizedName.value_or("");

    const AccessibilityElementRef element = accessibility_.focusedElement(Accessibility::defaultTimeout).element;
    std::string role;
    std::optional<std::string> subrole;
    std::string fieldText;
    if (element) {
        role = stringAttr(*element, AccessibilityAttribute::role).value_or("");
        subrole = stringAttr(*element, AccessibilityAttribute::subrole);
        if (role != "AXSecureTextField") fieldText = stringAttr(*element, AccessibilityAttribute::value).value_or("");
    }
    const std::string windowTitle = focusedWindowTitle(element.get()).value_or("");
    std::optional<std::string_view> subroleView;
    if (subrole) subroleView = *subrole;
    return DestinationContext::classify(bundleId, appName, role, subroleView, fieldText, windowTitle);
}

std::optional<std::string> DestinationContextReader::stringAttr(const AccessibilityElement& element,
                                                                AccessibilityAttribute attribute) {
    return accessibility_.stringAttribute(element, attribute, Accessibility::defaultTimeout);
}

std::optional<std::string> DestinationContextReader::focusedWindowTitle(const AccessibilityElement* element) {
    if (element) {
        if (const auto window = accessibility_.windowOf(*element, Accessibility::defaultTimeout)) {
            if (auto title = stringAttr(*window, AccessibilityAttribute::title)) return title;
        }
    }
    const auto app = workspace_.frontmostApplication();
    if (!app) return std::nullopt;
    const auto window = accessibility_.focusedWindowOfApplication(app->pid, Accessibility::defaultTimeout);
    if (!window) return std::nullopt;
    return stringAttr(*window, AccessibilityAttribute::title);
}

} // namespace scrivet
