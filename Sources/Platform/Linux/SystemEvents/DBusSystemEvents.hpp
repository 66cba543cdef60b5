#pragma once
// Network path and wake-ups from the system bus: NetworkManager's "State" (read at start, then its
// StateChanged signal) and logind's PrepareForSleep(false), through Qt DBus on the Qt event loop.

#include "Platform/SystemEvents/SystemEvents.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace scrivet {

// Where the services are reached; the defaults are the system's. Tests put stand-ins on another bus.
struct SystemEventsBus {
    std::string address; // empty: the system bus
    std::string networkManager = "org.freedesktop.NetworkManager";
    std::string login = "org.freedesktop.login1";
};

// Whether a NetworkManager state is a usable path: a default route exists (NM_STATE_CONNECTED_SITE, 60,
// or NM_STATE_CONNECTED_GLOBAL, 70). Local-only connectivity cannot reach the services.
bool isNetworkStateSatisfied(std::uint32_t state);

// Thread safety: main thread only (the Qt event loop's thread).
class DBusSystemEvents final : public SystemEvents {
public:
    explicit DBusSystemEvents(SystemEventsBus bus = {});
    ~DBusSystemEvents() override;
    DBusSystemEvents(const DBusSystemEvents&) = delete;
    DBusSystemEvents& operator=(const DBusSystemEvents&) = delete;

    // Without a bus, or without either service, nothing is delivered (logged once). The path handler
    // gets the state read at start (unless a change came first), then each change of the satisfied flag.
    void start(SystemEventHandlers handlers) override;
    void cancel() override;

private:
    struct Listening;
    SystemEventsBus bus_;
    std::unique_ptr<Listening> listening_;
};

} // namespace scrivet
