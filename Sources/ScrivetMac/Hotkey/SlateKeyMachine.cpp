#include "ScrivetMac/Hotkey/SlateKeyMachine.hpp"

namespace scrivet {

SlateKeyMachine::Action SlateKeyMachine::pressed(double at, bool dictating) {
    if (isDown) return Action::none; // a repeated key-down
    isDown = true;
    downAt = at;
    if (dictating) {
        swallowRelease = true;
        pendingHoldDeadline.reset();
        lastTapDownAt.reset();
        return Action::stopDictation;
    }
    holdActive = false;
    pendingHoldDeadline = at + holdThreshold;
    return Action::none;
}

SlateKeyMachine::Action SlateKeyMachine::holdTimerFired(double at) {
    if (!isDown || holdActive || swallowRelease || !pendingHoldDeadline || at < *pendingHoldDeadline)
        return Action::none;
    holdActive = true;
    pendingHoldDeadline.reset();
    lastTapDownAt.reset();
    return Action::beginHoldDictation;
}

SlateKeyMachine::Action SlateKeyMachine::released(double /*at*/) {
    if (!isDown) return Action::none;
    isDown = false;
    pendingHoldDeadline.reset();
    if (swallowRelease) {
        swallowRelease = false;
        return Action::none;
    }
    if (holdActive) {
        holdActive = false;
        return Action::endHoldDictation;
    }
    if (lastTapDownAt && downAt - *lastTapDownAt <= doubleTapWindow) {
        lastTapDownAt.reset();
        return Action::beginHandsFreeDictation;
    }
    lastTapDownAt = downAt;
    return Action::togglePanel;
}

} // namespace scrivet
