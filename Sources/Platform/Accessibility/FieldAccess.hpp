#pragma once
// The watched-field seam: the value of a text field of another application, its process, and its
// value and focus events, so that the field can be followed after a paste. Every read is bounded.

#include "Platform/Accessibility/Accessibility.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace scrivet {

class MainQueue;

// Thread safety: readValue, pid and enableAppAccessibility may be called from any thread and return
// within `timeout` (plus scheduling); watch is called on the main thread and its events are
// delivered there.
class FieldAccess {
public:
    static constexpr Duration defaultTimeout = std::chrono::milliseconds(500);

    enum class Event {
        valueChanged, // the field's text changed
        focusChanged, // the focus moved inside the field's application
    };

    // Unregisters the watch when destroyed (on the main thread); no event is delivered afterwards.
    class Watch {
    public:
        virtual ~Watch();
    };

    virtual ~FieldAccess();

    // The field's whole text; absent when it cannot be read, is not text, or the bound passed.
    virtual std::optional<std::string> readValue(const AccessibilityElement& field, Duration timeout) = 0;
    // The process of the field's application; absent when unknown.
    virtual std::optional<std::int32_t> pid(const AccessibilityElement& field, Duration timeout) = 0;
    // Asks the application of `pid` to expose its accessibility tree; the result is not reported.
    virtual void enableAppAccessibility(std::int32_t pid) = 0;
    // Delivers the field's value changes and the focus changes of process `pid` to `onEvent` on
    // `mainQueue`; null when the events cannot be followed (then the caller polls).
    virtual std::unique_ptr<Watch> watch(const AccessibilityElementRef& field, std::int32_t pid, MainQueue& mainQueue,
                                         std::function<void(Event)> onEvent) = 0;
};

} // namespace scrivet
