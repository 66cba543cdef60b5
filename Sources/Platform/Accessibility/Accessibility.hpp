#pragma once
// The accessibility seam: the focused element of the desktop and of one application, and the
// attributes of an element, each read within a bound so that a hung application cannot stall the
// caller longer than that.

#include "ScrivetCore/Support/Date.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

// An element of another application's accessibility tree. Opaque: each implementation derives its
// own handle from it.
class AccessibilityElement {
public:
    virtual ~AccessibilityElement();
    // Whether both handles name the same element of the same application.
    virtual bool isSameElement(const AccessibilityElement& other) const = 0;
};
using AccessibilityElementRef = std::shared_ptr<const AccessibilityElement>;

// Why a focused element was not found.
enum class AccessibilityError {
    noValue,        // the application answered: nothing has the focus
    cannotComplete, // no answer: no accessibility bus, an unknown application, or the bound passed
};

struct FocusedElementResult {
    AccessibilityElementRef element;       // null when none
    std::optional<AccessibilityError> error; // set exactly when there is no element
};

// The string attributes an element is read for. Roles use the names of the other desktop's API
// ("AXTextField", "AXTextArea", "AXSecureTextField", "AXWebArea"): the clean-up rules are written
// for them. The identifier is the one the application gives the element for tools (its accessible id).
enum class AccessibilityAttribute { role, subrole, value, title, selectedText, identifier };

// The geometry an element is read for: its top-left corner on the screen, or its width and height.
enum class AccessibilityGeometry { position, size };

// A position (x, y) or a size (width, height), in points.
struct AccessibilityPoint {
    double x = 0;
    double y = 0;
    bool operator==(const AccessibilityPoint&) const = default;
};

// A selected range of an element's text, in characters.
struct AccessibilityTextRange {
    std::int64_t location = 0;
    std::int64_t length = 0;
    bool operator==(const AccessibilityTextRange&) const = default;
};

// A rectangle on the screen, in pixels: the origin at the top-left corner, y growing downward.
struct AccessibilityRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const AccessibilityRect&) const = default;
};

// The focused element and what a paste into it reads before the keys: its role and, unless it is a
// password field ("AXSecureTextField"), its value and its selected range. A piece is absent when
// unreadable, and all are absent without an element.
struct FocusedField {
    FocusedElementResult focus;
    std::optional<std::string> role;
    std::optional<std::string> value;
    std::optional<AccessibilityTextRange> selectedRange;
};

// Thread safety: every member may be called from any thread; an implementation serializes its
// own traffic and returns within the given bound (plus scheduling).
class Accessibility {
public:
    // The bound of a call whose caller gives none.
    static constexpr Duration defaultTimeout = std::chrono::milliseconds(500);

    virtual ~Accessibility();

    // Whether this process may read and drive other applications' elements.
    virtual bool isTrusted() const = 0;

    // The element that has the keyboard focus on the desktop.
    virtual FocusedElementResult focusedElement(Duration timeout) = 0;
    // The same, with `meanwhile`, unless empty, run once on the calling thread during the read (here
    // before it), for work of the caller's that need not wait for it.
    virtual FocusedElementResult focusedElementWhile(Duration timeout, const std::function<void()>& meanwhile);
    // The focused element with its role, value and selected range. This reads them one by one, each
    // within `timeout` (the range within `rangeTimeout`); an implementation that can read them in one
    // exchange does so, all within `timeout`. `meanwhile`, unless empty, runs once on the calling thread
    // during the read (here before it), for work of the caller's that need not wait for it.
    virtual FocusedField focusedField(Duration timeout, Duration rangeTimeout, const std::function<void()>& meanwhile);
    // The element that has the focus inside the application of process `pid`.
    virtual FocusedElementResult focusedElementOfApplication(std::int32_t pid, Duration timeout) = 0;
    // The focused (active) window of the application of process `pid`; null when none or unknown.
    virtual AccessibilityElementRef focusedWindowOfApplication(std::int32_t pid, Duration timeout) = 0;
    // The window that holds `element`; null when none or unknown.
    virtual AccessibilityElementRef windowOf(const AccessibilityElement& element, Duration timeout) = 0;

    // A string attribute; absent when unreadable, not a string, or past the bound.
    virtual std::optional<std::string> stringAttribute(const AccessibilityElement& element,
                                                       AccessibilityAttribute attribute, Duration timeout) = 0;
    virtual std::optional<AccessibilityTextRange> selectedTextRange(const AccessibilityElement& element,
                                                                    Duration timeout) = 0;
    // Where a range of the element's text stands on the screen (the union of its characters' boxes);
    // absent when unreadable or past the bound.
    virtual std::optional<AccessibilityRect> boundsForRange(const AccessibilityElement& element,
                                                            AccessibilityTextRange range, Duration timeout) = 0;
    // The element's position on the screen or its size; absent when unreadable or past the bound.
    virtual std::optional<AccessibilityPoint> geometry(const AccessibilityElement& element,
                                                       AccessibilityGeometry what, Duration timeout) = 0;
    // Whether the element's value can be written, and writing it; false on any failure.
    virtual bool isValueSettable(const AccessibilityElement& element, Duration timeout) = 0;
    virtual bool setValue(const AccessibilityElement& element, std::string_view value, Duration timeout) = 0;
};

} // namespace scrivet
