#pragma once
// Owning handles of libdbus's messages and pending calls, for this module's sources (libdbus's header
// stays out of every header other modules include).

#include <dbus/dbus.h>

#include <memory>

namespace scrivet {

struct DBusMessageRelease {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using DBusMessageHandle = std::unique_ptr<DBusMessage, DBusMessageRelease>;

struct DBusPendingRelease {
    void operator()(DBusPendingCall* pending) const { dbus_pending_call_unref(pending); }
};
using DBusPendingHandle = std::unique_ptr<DBusPendingCall, DBusPendingRelease>;

} // namespace scrivet
