#pragma once
// The tap-or-hold logic of the hold-to-talk key: a press while idle starts a take that the key then
// owns; a release after 0.35 s stops it (push-to-talk), an earlier one latches it hands-free until the
// next press, which stops it and swallows its own release.

namespace scrivet {

struct FnTriggerGate {
    enum class Action { none, start, stop };

    static constexpr double tapLatchThreshold = 0.35;
    bool fnDown = false;
    bool ownsTake = false; // the running take was started by this key (the hold claim)
    double downAt = 0;     // uptime of the last press, in seconds
    bool swallowRelease = false;

    Action event(bool isFnDown, double at, bool dictationActive);

    bool operator==(const FnTriggerGate&) const = default;
};

} // namespace scrivet
