#pragma once
// The desktop's switch that asks every application to expose its accessibility tree (on Linux,
// org.a11y.Status.IsEnabled on the session bus, which GNOME also keeps as its toolkit-accessibility
// setting): reading it, and turning it on with the answer read back.
//
// Thread safety: every member may be called from any thread; each call is bounded in time.

#include <optional>
#include <string_view>

namespace scrivet {

enum class AccessibilitySwitchOutcome {
    on,        // turned on, and reads back on
    refused,   // the desktop answered but the switch does not read on (refused, or turned off again)
    noService, // nothing on the session bus keeps the switch (no accessibility service, no session bus)
};
std::string_view toRaw(AccessibilitySwitchOutcome outcome);

class AccessibilitySwitch {
public:
    virtual ~AccessibilitySwitch();
    // The switch as the desktop reports it; none when nothing answers.
    virtual std::optional<bool> isEnabled() = 0;
    virtual AccessibilitySwitchOutcome turnOn() = 0;
};

} // namespace scrivet
