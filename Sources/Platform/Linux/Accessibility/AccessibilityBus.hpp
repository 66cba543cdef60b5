#pragma once
// Finding the accessibility bus and knowing that it answers before libatspi goes near it. libatspi
// and Qt's own accessibility bridge wait without a bound for a bus that takes the connection and never
// answers (libdbus's blocking calls do not time out while the peer has not authenticated), and libatspi
// aborts the process when its registration fails. The probe looks for the address where libatspi does
// (AT_SPI_BUS_ADDRESS, the X root window's AT_SPI_BUS, then org.a11y.Bus.GetAddress on the session
// bus), connects there and says Hello, every wait bounded on the clock. libdbus's headers stay in the
// source.

#include "Platform/Accessibility/AccessibilitySwitch.hpp"

#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/Date.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

class Clock;

// Where the accessibility bus is looked for; an empty field is not there.
struct AccessibilityBusEnvironment {
    std::string accessibilityBusAddress; // AT_SPI_BUS_ADDRESS
    std::string display;                 // DISPLAY, unless WAYLAND_DISPLAY is set (libatspi then skips X)
    std::string sessionBusAddress;       // DBUS_SESSION_BUS_ADDRESS

    static AccessibilityBusEnvironment ofProcess();
};

enum class AccessibilityBusState {
    reachable,   // the bus answered Hello
    noAddress,   // nothing names a bus: no session bus, or org.a11y.Bus absent, failing or silent
    unreachable, // the address refuses the connection or closes it
    silent,      // the bus took the connection and did not answer within the bound
};
std::string_view toRaw(AccessibilityBusState state);

struct AccessibilityBusProbe {
    AccessibilityBusState state = AccessibilityBusState::noAddress;
    std::string address; // the accessibility bus's, once one was found
    std::string detail;  // what failed, for the log; empty when reachable
};

// Looks for the bus and says Hello there, all within `bound` of the clock (the connections read in
// slices of a few milliseconds, so a manual clock ends the wait when it passes the bound). Opens
// private connections only and closes them: the session bus is never started (libdbus would
// autolaunch one) and libdbus's shared connections are left alone. Throws CancellationError when
// `token` asks to stop.
AccessibilityBusProbe probeAccessibilityBus(const AccessibilityBusEnvironment& environment, Clock& clock,
                                            Duration bound, const CancelToken& token = {});

// At the process's start, before any other thread reads the environment: makes AT_SPI_BUS_ADDRESS
// exist (empty, which libatspi treats as unset) unless it is set, so that handAccessibilityBusAddress
// can later replace its value in place.
void reserveAccessibilityBusAddress();

// Gives libatspi `address` through AT_SPI_BUS_ADDRESS when the variable exists (reserved at the
// start); false otherwise (libatspi then looks for the bus itself, where the probe did). Replacing an
// existing variable is one pointer store in glibc, which never frees the old string: a thread that
// reads the environment meanwhile sees the old value or the new one.
bool handAccessibilityBusAddress(const std::string& address);

// Asks the desktop's toolkits to expose their trees: org.a11y.Status.IsEnabled set true on the session
// bus's org.a11y.Bus, sent without waiting for an answer; the connection is bounded by `bound`.
void enableDesktopAccessibility(const std::string& sessionBusAddress, Clock& clock, Duration bound);

// org.a11y.Status.IsEnabled as the session bus's org.a11y.Bus reports it, within `bound`; none when
// nothing answers.
std::optional<bool> desktopAccessibilityEnabled(const std::string& sessionBusAddress, Clock& clock, Duration bound);
// Sets it and waits for the answer within `bound`: false when nothing accepted the change.
bool setDesktopAccessibilityEnabled(const std::string& sessionBusAddress, bool enabled, Clock& clock, Duration bound);

// The switch over the session bus: turnOn() sets IsEnabled, sets GNOME's toolkit-accessibility with
// gsettings where that program is installed (its own bound), and reads IsEnabled back. Every call is
// bounded by `bound` per bus exchange.
class BusAccessibilitySwitch final : public AccessibilitySwitch {
public:
    BusAccessibilitySwitch(std::string sessionBusAddress, Clock& clock, Duration bound);
    std::optional<bool> isEnabled() override;
    AccessibilitySwitchOutcome turnOn() override;

private:
    std::string sessionBusAddress_;
    Clock& clock_;
    Duration bound_;
};

} // namespace scrivet
