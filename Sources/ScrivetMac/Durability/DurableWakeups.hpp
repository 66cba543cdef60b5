#pragma once
// The durable takes' wake-ups: a network path that becomes usable and the machine waking from sleep
// resume the durable work; a path that comes back after being down, and a wake-up, also ask for a
// fresh realtime routing hint.
//
// Thread safety: main thread only (the seam delivers there).

#include "Platform/SystemEvents/SystemEvents.hpp"

#include <optional>
#include <string>

namespace scrivet {

// The application as the wake-ups reach it.
class WakeupTargets {
public:
    virtual ~WakeupTargets();
    virtual void resumeDurableWork(const std::string& trigger) = 0;
    virtual void requestSonioxHintRefresh(const std::string& trigger, bool bypassFloor) = 0;
    virtual void prewarmStorageAdmissionIfAging() = 0;
};

class DurableWakeups {
public:
    DurableWakeups(SystemEvents& events, WakeupTargets& targets);
    ~DurableWakeups();
    DurableWakeups(const DurableWakeups&) = delete;
    DurableWakeups& operator=(const DurableWakeups&) = delete;

    // Starts listening; cancel() (termination) stops it.
    void start();
    void cancel();

    // A path update: resumes when satisfied, and asks for a hint refresh ("path-recovered") when the
    // previous update was known and unsatisfied.
    void pathChanged(bool satisfied);
    // Resumes, asks for a hint refresh ("wake"), then prewarms storage admission if it is aging.
    void didWake();

    // The last update's state; absent before the first.
    std::optional<bool> pathWasSatisfied() const { return pathWasSatisfied_; }

private:
    SystemEvents& events_;
    WakeupTargets& targets_;
    std::optional<bool> pathWasSatisfied_;
    bool started_ = false;
};

} // namespace scrivet
