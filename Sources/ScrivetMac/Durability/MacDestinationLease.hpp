#pragma once
// Reading a take's destination lease (Controller/TakeServices.hpp holds the value): the frontmost
// application from the workspace, the focused element, its window and its descriptor from
// accessibility, captured when a take starts and checked again right before its text is pasted.
// Every read that fails or answers the wrong kind of value counts as absent; nothing is thrown.
// Each check writes one "validation=..." line to destinationLeaseLog().
//
// Thread safety: every member may be called from any thread (the seams may); capture waits on the
// clock between its attempts.

#include "ScrivetMac/Controller/TakeServices.hpp"

#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/Date.hpp"

#include <chrono>
#include <optional>

namespace scrivet {

class Accessibility;
class AccessibilityElement;
class Clock;
class Workspace;

class MacDestinationLeaseReader {
public:
    static constexpr int captureAttempts = 3;
    static constexpr Duration captureRetryDelay = std::chrono::milliseconds(25);

    MacDestinationLeaseReader(Accessibility& accessibility, Workspace& workspace, Clock& clock);

    // A lease of the current focus: up to three attempts 25 ms apart; none after the third failed
    // attempt or when the token is cancelled during a pause.
    std::optional<MacDestinationLease> capture(const CancelToken& token = {}) const;
    // Whether the frontmost application and its focused element are still the leased ones. A focused
    // element that cannot be read is read up to three times, 25 ms apart.
    bool isStillCurrent(const MacDestinationLease& lease) const;

    // The element's role, subrole and identifier, and its frame in `window` when one is given.
    MacDestinationElementDescriptor descriptor(const AccessibilityElement& element,
                                               const AccessibilityElement* window) const;
    // The element's frame relative to the window's origin; absent unless the element's position and
    // size and the window's position read, the size is not negative and every coordinate rounds.
    std::optional<MacDestinationElementFrame> frameInWindow(const AccessibilityElement& element,
                                                            const AccessibilityElement& window) const;

private:
    std::optional<MacDestinationLease> attempt() const;

    Accessibility& accessibility_;
    Workspace& workspace_;
    Clock& clock_;
};

} // namespace scrivet
