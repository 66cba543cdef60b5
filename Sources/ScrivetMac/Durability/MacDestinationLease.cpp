/*
 * Records where a take's text should go (application, focused element, window and descriptor) and
 * later decides whether the focus is still there. Capture and check share one retry loop: a
 * capture repeats its whole attempt, while a check repeats only the focus read. Both sides build
 * their descriptor through the same two methods, so the stored and the current one are comparable.
 * The reader keeps no lease itself and holds only references to its three services, which must
 * outlive it.
 */
#include "ScrivetMac/Durability/MacDestinationLease.hpp"

#include "ScrivetMac/Durability/MacDurableTakeCoordinator.hpp"

#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/Workspace/Workspace.hpp"
#include "ScrivetCore/Support/Clock.hpp"

namespace scrivet {

namespace {

// Passed to each accessibility read separately, not to an attempt as a whole: an attempt with a
// window makes eight such reads (focus, window, three strings, three geometry values).
constexpr Duration readBound = Accessibility::defaultTimeout;

// The answer of a check, with its line.
bool answer(bool current, const char* line) {
    destinationLeaseLog().notice(line);
    return current;
}

// `read` until it answers, up to three times 25 ms apart: a focus may be unreadable for a moment.
// Nothing once every read failed or when `token` is cancelled during a pause. `first`, when given, is
// the answer of a first read made already.
template <class Read>
auto readPatiently(Clock& clock, const CancelToken& token, Read read,
                   std::optional<decltype(read())> first = std::nullopt) -> decltype(read()) {
    for (int attempt = 1;; ++attempt) {
        // A `first` that was given but holds nothing still counts as attempt one, so two reads
        // remain.
        auto value = attempt == 1 && first ? std::move(*first) : read();
        // The last attempt returns its empty value without a pause, so three attempts sleep twice,
        // 50 ms in all.
        if (value || attempt == MacDestinationLeaseReader::captureAttempts) return value;
        try {
            clock.sleep(MacDestinationLeaseReader::captureRetryDelay, token);
        } catch (const CancellationError&) {
            return {};
        }
    }
}

} // namespace

MacDestinationLeaseReader::MacDestinationLeaseReader(Accessibility& accessibility, Workspace& workspace, Clock& clock)
    : accessibility_(accessibility), workspace_(workspace), clock_(clock) {}

std::optional<MacDestinationLease> MacDestinationLeaseReader::capture(const CancelToken& token) const {
    // The token matters only in the pauses: a first attempt that succeeds returns its lease even
    // when the token is already cancelled.
    return readPatiently(clock_, token, [this] { return attempt(); });
}

std::optional<MacDestinationLease> MacDestinationLeaseReader::attempt() const {
    if (!accessibility_.isTrusted()) return std::nullopt;
    auto app = workspace_.frontmostApplication();
    if (!app) return std::nullopt;
    auto focused = accessibility_.focusedElement(readBound);
    if (!focused.element) return std::nullopt;
    MacDestinationLease lease;
    lease.processID = app->pid;
    lease.bundleID = std::move(app->bundleIdentifier);
    lease.appName = std::move(app->localizedName);
    lease.focusedElement = std::move(focused.element);
    // The window may be absent. The lease is still returned, and its descriptor then has no frame.
    lease.focusedWindow = accessibility_.windowOf(*lease.focusedElement, readBound);
    lease.descriptor = descriptor(*lease.focusedElement, lease.focusedWindow.get());
    return lease;
}

bool MacDestinationLeaseReader::isStillCurrent(const MacDestinationLease& lease) const {
    // The front application is read while the focus is: the check stands on the road to the paste.
    std::optional<RunningApplication> app;
    // The callback fills `app` during the focus read. The element, found or not, is kept as the
    // first of the three attempts below.
    auto first = accessibility_.focusedElementWhile(readBound, [&] { app = workspace_.frontmostApplication(); }).element;
    if (!app) return answer(false, "validation=app-unavailable");
    if (app->pid != lease.processID) return answer(false, "validation=app-changed");
    // A matching process ID is not enough, as the system can reuse one. A lease without a bundle
    // ID is judged by the process ID alone.
    if (lease.bundleID && app->bundleIdentifier != lease.bundleID) return answer(false, "validation=app-changed");
    // A focus that cannot be read is read again like a capture's attempts: an X application may report
    // none for the moment its window lends the keyboard to a shortcut's grab.
    const auto focused = readPatiently(
        clock_, {}, [this] { return accessibility_.focusedElement(readBound).element; }, std::move(first));
    if (!focused) return answer(false, "validation=focus-unavailable");
    // The same element settles the check without reading its window or descriptor.
    if (lease.focusedElement && focused->isSameElement(*lease.focusedElement))
        return answer(true, "validation=current exactElement=true");
    const auto window = accessibility_.windowOf(*focused, readBound);
    // Two absent windows are no match: both must be there and be the same element.
    const bool exactWindowMatch = lease.focusedWindow && window && window->isSameElement(*lease.focusedWindow);
    const bool current = MacDestinationElementDescriptor::matches(
        lease.descriptor, descriptor(*focused, window.get()), exactWindowMatch);
    return answer(current, current ? "validation=current exactElement=false"
                                   : "validation=element-changed exactElement=false");
}

MacDestinationElementDescriptor MacDestinationLeaseReader::descriptor(const AccessibilityElement& element,
                                                                      const AccessibilityElement* window) const {
    const auto read = [&](AccessibilityAttribute attribute) {
        // A failed read becomes an empty string, so the descriptor cannot tell it from an empty
        // attribute.
        return accessibility_.stringAttribute(element, attribute, readBound).value_or("");
    };
    MacDestinationElementDescriptor described;
    described.role = read(AccessibilityAttribute::role);
    described.subrole = read(AccessibilityAttribute::subrole);
    described.identifier = read(AccessibilityAttribute::identifier);
    if (window) described.frameInWindow = frameInWindow(element, *window);
    return described;
}

std::optional<MacDestinationElementFrame> MacDestinationLeaseReader::frameInWindow(
    const AccessibilityElement& element, const AccessibilityElement& window) const {
    const auto position = accessibility_.geometry(element, AccessibilityGeometry::position, readBound);
    if (!position) return std::nullopt;
    const auto size = accessibility_.geometry(element, AccessibilityGeometry::size, readBound);
    if (!size) return std::nullopt;
    const auto origin = accessibility_.geometry(window, AccessibilityGeometry::position, readBound);
    // Written as !(x >= 0) so that NaN is rejected too; x < 0 would let it through.
    if (!origin || !(size->x >= 0) || !(size->y >= 0)) return std::nullopt;
    // Taking off the window's origin keeps the frame independent of where the window stands: an
    // element at 310 in a window at 300 gives 10, and still 10 after both move by 50.
    const auto x = MacDestinationElementFrame::roundedAXCoordinate(position->x - origin->x);
    const auto y = MacDestinationElementFrame::roundedAXCoordinate(position->y - origin->y);
    const auto width = MacDestinationElementFrame::roundedAXCoordinate(size->x);
    const auto height = MacDestinationElementFrame::roundedAXCoordinate(size->y);
    if (!x || !y || !width || !height) return std::nullopt;
    return MacDestinationElementFrame{*x, *y, *width, *height};
}

} // namespace scrivet
