#pragma once
// The accessibility seam over AT-SPI 2. libatspi is not thread-safe and delivers its events on a
// GLib main context: it runs on a thread of its own with a loop there, a focus tracker follows
// object:state-changed:focused (AT-SPI has no global focus query), and every call is handed to that
// thread and waited for within its bound. libatspi's and GLib's headers stay in the source.

#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/Accessibility/FieldAccess.hpp"
#include "Platform/Linux/Accessibility/AccessibilityBus.hpp"

#include <functional>
#include <memory>

namespace scrivet {

class Clock;

// One per process: libatspi's state is the process's. libatspi starts only on a bus that the probe
// found answering (AccessibilityBus.hpp); until then, and without a bus, every read is absent (the focus
// "cannot complete": the verifier abstains), the bus is probed again every 30 s, and isTrusted() stays
// true: X11 lets any client post keys.
// Character offsets count code points, as AT-SPI does. As the watched-field seam it reads a field's
// whole text (Text.GetText), follows object:text-changed of the field and focus: events of its
// application, and enables an application's tree through org.a11y.Status.IsEnabled.
//
// Thread safety: every member may be called from any thread.
class AtspiAccessibility final : public Accessibility, public FieldAccess {
public:
    // Starts the AT-SPI thread and waits up to `startup` for the bus to answer; a bus that answers
    // later is used from then on. The bus is looked for in `environment`.
    explicit AtspiAccessibility(Clock& clock, Duration startup = std::chrono::seconds(2),
                                AccessibilityBusEnvironment environment = AccessibilityBusEnvironment::ofProcess());
    ~AtspiAccessibility() override;
    AtspiAccessibility(const AtspiAccessibility&) = delete;
    AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

    // Whether libatspi is on an accessibility bus that answered.
    bool isAvailable() const;

    bool isTrusted() const override { return true; }
    FocusedElementResult focusedElement(Duration timeout) override;
    FocusedElementResult focusedElementWhile(Duration timeout, const std::function<void()>& meanwhile) override;
    // The tracked focus's state, text, selection and caret go out as one batch of requests that its
    // application answers in one turn (its role, which libatspi keeps, is read first: a password
    // field's text is never asked for); without a tracked focus that still has the focus, the focus
    // is searched for and read attribute by attribute. All within `timeout`; `meanwhile` runs while
    // the AT-SPI thread reads.
    FocusedField focusedField(Duration timeout, Duration rangeTimeout, const std::function<void()>& meanwhile) override;
    FocusedElementResult focusedElementOfApplication(std::int32_t pid, Duration timeout) override;
    AccessibilityElementRef focusedWindowOfApplication(std::int32_t pid, Duration timeout) override;
    AccessibilityElementRef windowOf(const AccessibilityElement& element, Duration timeout) override;
    std::optional<std::string> stringAttribute(const AccessibilityElement& element, AccessibilityAttribute attribute,
                                               Duration timeout) override;
    std::optional<AccessibilityTextRange> selectedTextRange(const AccessibilityElement& element,
                                                            Duration timeout) override;
    std::optional<AccessibilityRect> boundsForRange(const AccessibilityElement& element, AccessibilityTextRange range,
                                                    Duration timeout) override;
    std::optional<AccessibilityPoint> geometry(const AccessibilityElement& element, AccessibilityGeometry what,
                                               Duration timeout) override;
    bool isValueSettable(const AccessibilityElement& element, Duration timeout) override;
    bool setValue(const AccessibilityElement& element, std::string_view value, Duration timeout) override;

    std::optional<std::string> readValue(const AccessibilityElement& field, Duration timeout) override;
    std::optional<std::int32_t> pid(const AccessibilityElement& field, Duration timeout) override;
    void enableAppAccessibility(std::int32_t pid) override;
    std::unique_ptr<Watch> watch(const AccessibilityElementRef& field, std::int32_t pid, MainQueue& mainQueue,
                                 std::function<void(Event)> onEvent) override;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace scrivet
