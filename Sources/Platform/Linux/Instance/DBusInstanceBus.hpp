#pragma once
// The single-instance seam over the D-Bus session bus.

#include "Platform/Instance/InstanceBus.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace scrivet {

// Every copy of the application serves the object kInstanceObjectPath with the methods `Activate()` and
// `OpenURL(s)` of kInstanceInterface, and queues for the well-known name (kInstanceServiceName unless
// told otherwise): its primary owner is the copy that serves, the owners queued ahead of this process
// are the copies that ran before it. A terminating copy leaves that queue for the name's ".Terminating"
// twin, where later launches still see it until it ends.
inline constexpr const char* kInstanceServiceName = "com.scrivet.mac";
inline constexpr const char* kInstanceObjectPath = "/com/scrivet/mac/Instance";
inline constexpr const char* kInstanceInterface = "com.scrivet.mac.Instance";
// The longest URL `OpenURL` takes, in bytes; a longer one is refused with an error.
inline constexpr std::size_t kInstanceMaxUrlBytes = 8192;

// Thread safety: main thread only (the thread of the Qt application, which delivers the calls to the
// handlers from its event loop).
class DBusInstanceBus final : public InstanceBus {
public:
    struct Handlers {
        std::function<void()> activate;
        std::function<void(const std::string& url)> openURL;
    };

    // Connects to the session bus, serves the object and queues for `serviceName`; null, with a log
    // record, when there is no session bus or the name cannot be asked for. Needs a QCoreApplication; the
    // handlers run on the calling thread's event loop. `connectionName` opens a connection of its own
    // (two copies in one process, for measurements); empty: the process's session-bus connection.
    static std::unique_ptr<DBusInstanceBus> connect(Handlers handlers, std::string serviceName = kInstanceServiceName,
                                                    std::chrono::milliseconds handOffTimeout = std::chrono::seconds(2),
                                                    const std::string& connectionName = {});
    ~DBusInstanceBus() override;
    DBusInstanceBus(const DBusInstanceBus&) = delete;
    DBusInstanceBus& operator=(const DBusInstanceBus&) = delete;

    std::vector<InstancePeer> peers() override;
    bool handOff(const InstanceRequest& request) override;
    void markTerminating() override;

    // Whether this process is the copy that serves (the name's primary owner).
    bool isServing() const;

    struct Impl;

private:
    explicit DBusInstanceBus(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace scrivet
