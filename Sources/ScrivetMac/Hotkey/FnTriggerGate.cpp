#include "ScrivetMac/Hotkey/FnTriggerGate.hpp"

namespace scrivet {

FnTriggerGate::Action FnTriggerGate::event(bool isFnDown, double at, bool dictationActive) {
    if (isFnDown) {
        if (fnDown) {
            if (dictationActive && ownsTake) return Action::none;
            ownsTake = false; // a press whose release was never seen: start over as a fresh press
        }
        fnDown = true;
        downAt = at;
        if (!dictationActive) {
            ownsTake = true;
            swallowRelease = false;
            return Action::start;
        }
        if (ownsTake) { // the latched take
            swallowRelease = true;
            ownsTake = false;
            return Action::stop;
        }
        return Action::none;
    }
    if (!fnDown) return Action::none;
    fnDown = false;
    if (swallowRelease) {
        swallowRelease = false;
        return Action::none;
    }
    if (!ownsTake) return Action::none;
    if (!dictationActive) { // the take ended elsewhere
        ownsTake = false;
        return Action::none;
    }
    if (at - downAt >= tapLatchThreshold) {
        ownsTake = false;
        return Action::stop;
    }
    return Action::none; // latched: runs hands-free until the next press
}

} // namespace scrivet
