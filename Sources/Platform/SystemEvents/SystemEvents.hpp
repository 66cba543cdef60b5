#pragma once
// The network-path and wake seam: the machine's network path and its wake-ups from sleep.

#include <functional>

namespace scrivet {

struct SystemEventHandlers {
    // Whether a usable network path exists: the state when known at start, then every change.
    std::function<void(bool satisfied)> pathChanged;
    // The machine woke from sleep.
    std::function<void()> didWake;
};

// Thread safety: main thread only; the handlers run on the main thread.
class SystemEvents {
public:
    virtual ~SystemEvents();
    // Starts the deliveries (replacing earlier handlers). A source that is missing (no network manager,
    // no login manager) delivers nothing and is no error.
    virtual void start(SystemEventHandlers handlers) = 0;
    // Stops the deliveries: no handler runs after it returns.
    virtual void cancel() = 0;
};

} // namespace scrivet
