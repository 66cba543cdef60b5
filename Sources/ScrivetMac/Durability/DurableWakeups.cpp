/*
 * Turns the platform's path and wake callbacks into calls on the application's targets. The last
 * path state is the one fact carried from one callback to the next, and cancel() does nothing
 * unless start() ran before it.
 */
#include "ScrivetMac/Durability/DurableWakeups.hpp"

namespace scrivet {

WakeupTargets::~WakeupTargets() = default;

DurableWakeups::DurableWakeups(SystemEvents& events, WakeupTargets& targets) : events_(events), targets_(targets) {}

DurableWakeups::~DurableWakeups() { cancel(); }

void DurableWakeups::start() {
    started_ = true;
    events_.start({.pathChanged = [this](bool satisfied) { pathChanged(satisfied); },
                   .didWake = [this] { didWake(); }});
}

void DurableWakeups::cancel() {
    if (!started_) return;
    started_ = false;
    events_.cancel();
}

void DurableWakeups::pathChanged(bool satisfied) {
    const std::optional<bool> previous = pathWasSatisfied_;
    pathWasSatisfied_ = satisfied;
    if (!satisfied) return;
    targets_.resumeDurableWork("path");
    // An absent previous state is not equal to false, so a satisfied first update resumes work
    // without a refresh.
    if (previous == false) targets_.requestSonioxHintRefresh("path-recovered", false);
}

void DurableWakeups::didWake() {
    targets_.resumeDurableWork("wake");
    targets_.requestSonioxHintRefresh("wake", false);
    targets_.prewarmStorageAdmissionIfAging();
}

} // namespace scrivet
