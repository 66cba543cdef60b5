#pragma once
// The Slate shortcut's presses and releases as actions: a tap toggles the panel, a double tap (key-downs
// at most 0.5 s apart) starts a hands-free take, a hold of 0.35 s dictates while held, and any press
// while a Slate take records stops it. Times are monotonic seconds.

#include <optional>

namespace scrivet {

struct SlateKeyMachine {
    enum class Action { none, togglePanel, beginHoldDictation, endHoldDictation, beginHandsFreeDictation, stopDictation };

    static constexpr double holdThreshold = 0.35;
    static constexpr double doubleTapWindow = 0.5;
    bool isDown = false;
    double downAt = 0;
    bool holdActive = false;
    bool swallowRelease = false;
    std::optional<double> lastTapDownAt;
    std::optional<double> pendingHoldDeadline;

    Action pressed(double at, bool dictating);
    Action holdTimerFired(double at);
    Action released(double at);

    bool operator==(const SlateKeyMachine&) const = default;
};

} // namespace scrivet
