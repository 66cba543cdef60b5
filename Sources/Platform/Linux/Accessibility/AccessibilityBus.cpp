/*
 * Finds the accessibility bus and reads or sets the desktop's accessibility status over D-Bus. Bus
 * work follows one path: openBus makes a private connection and registers it, exchange sends a
 * request and reads until an answer or the deadline, and the owning handles close the connection
 * on return. The probe tries the environment, the X root window and the session bus in that order,
 * all on one deadline. AT_SPI_BUS_ADDRESS is process-wide state and must be reserved before an
 * address can be handed over.
 */
#include "Platform/Linux/Accessibility/AccessibilityBus.hpp"

#include "Platform/Linux/Accessibility/DBusHandles.hpp"
#include "ScrivetCore/Support/ChildProcess.hpp"
#include "ScrivetCore/Support/Clock.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dbus/dbus.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace scrivet {

namespace {

constexpr const char* addressVariable = "AT_SPI_BUS_ADDRESS";
// How long one read of a connection blocks before the deadline and the token are looked at again.
constexpr int sliceMs = 5;
// The most of the root window's property that is read, in 32-bit units.
constexpr long longestRootAddress = 1024;

// Unset and empty both give an empty string, so a variable that was only reserved still sends the
// probe on to the next source.
std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A private connection must be closed before its last reference goes; libdbus does not close it on
// unref. Shared connections must not be closed this way, so this deleter fits only what
// dbus_connection_open_private returns.
struct ConnectionRelease {
    void operator()(DBusConnection* connection) const {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionRelease>;

using Message = DBusMessageHandle;

// A libdbus error, freed with its scope.
struct BusError {
    // Must be initialised before libdbus sees it. Copying is deleted because two copies would free
    // the same message.
    DBusError error;
    BusError() { dbus_error_init(&error); }
    ~BusError() { dbus_error_free(&error); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    std::string text() const { return dbus_error_is_set(&error) ? error.message : "unknown error"; }
};

// The end of the bound, on the clock.
class Deadline {
public:
    // A negative bound is raised to zero, as the unsigned cast would otherwise turn it into an end
    // far in the future. A bound of 5 s ends 5,000,000,000 ns from now and reads "within 5000 ms".
    // One Deadline passed to several exchanges is a shared budget, not a fresh wait for each.
    Deadline(Clock& clock, Duration bound)
        : clock_(clock), end_(clock.uptimeNanos() + static_cast<std::uint64_t>(std::max<Duration>(bound, {}).count())),
          boundMs_(std::chrono::duration_cast<std::chrono::milliseconds>(bound).count()) {}
    bool passed() const { return clock_.uptimeNanos() >= end_; }
    std::string within() const { return "within " + std::to_string(boundMs_) + " ms"; }

private:
    Clock& clock_;
    std::uint64_t end_;
    long long boundMs_;
};

// Only silent means that time ran out. Closed also covers a request that could not be sent, and
// error means that an error message came back over a live connection.
enum class Answer { reply, error, silent, closed };
struct Reply {
    Answer answer = Answer::closed;
    Message message;
    std::string detail; // the error's name, or why the connection ended
};

// Sends `request` and reads the connection until the answer comes, the connection ends or the deadline
// passes. libdbus's blocking calls cannot serve: their time-out does not run while the peer has not
// finished authenticating, so a peer that never answers would hold them for ever.
Reply exchange(DBusConnection* connection, DBusMessage* request, const Deadline& deadline, const CancelToken& token) {
    DBusPendingCall* sent = nullptr;
    // libdbus can report success and still leave the pending call null when the connection is
    // already gone, so both are tested. Its own time-out is switched off because the loop below
    // applies the deadline.
    if (!dbus_connection_send_with_reply(connection, request, &sent, DBUS_TIMEOUT_INFINITE) || !sent)
        return {Answer::closed, nullptr, "the connection is closed"};
    DBusPendingHandle pending(sent);
    while (!dbus_pending_call_get_completed(pending.get())) {
        // Looked at before each read: with a bound of zero the request is given up without reading
        // once. A stop shows within about one slice.
        if (token.stop_requested() || deadline.passed()) {
            dbus_pending_call_cancel(pending.get());
            // Throws when the token asked to stop, so the return below is reached only for a
            // passed deadline. The handles release the call and the connection either way.
            checkCancellation(token);
            return {Answer::silent, nullptr, {}};
        }
        // A false result means the connection has ended, but the same call may have dispatched the
        // answer just before. Completion is therefore checked again before the answer is given up.
        if (!dbus_connection_read_write_dispatch(connection, sliceMs) && !dbus_pending_call_get_completed(pending.get()))
            return {Answer::closed, nullptr, "the connection was closed"};
    }
    Message reply(dbus_pending_call_steal_reply(pending.get()));
    // On a disconnect libdbus completes pending calls with an error it makes itself. Testing the
    // connection first reports that as closed rather than as an error the peer sent.
    if (!dbus_connection_get_is_connected(connection)) return {Answer::closed, nullptr, "the connection was closed"};
    if (!reply) return {Answer::closed, nullptr, "no reply"};
    if (dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_ERROR) {
        const char* name = dbus_message_get_error_name(reply.get());
        return {Answer::error, nullptr, name ? name : "an error"};
    }
    return {Answer::reply, std::move(reply), {}};
}

// Callers test the connection, not the state, to know whether they may send.
struct OpenedBus {
    Connection connection; // set when the bus answered Hello
    AccessibilityBusState state = AccessibilityBusState::unreachable;
    std::string detail;
};

// A private connection to the bus at `address`, registered by Hello within the deadline.
OpenedBus openBus(const std::string& address, const Deadline& deadline, const CancelToken& token) {
    BusError error;
    Connection connection(dbus_connection_open_private(address.c_str(), &error.error));
    if (!connection) return {nullptr, AccessibilityBusState::unreachable, error.text()};
    // With this flag set, libdbus would end the whole process when the bus goes away.
    dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
    // A message bus requires Hello as the first message and refuses others before it. dbus_bus_get
    // would send it, but a connection opened by address has to do so itself.
    Message hello(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello"));
    if (!hello) return {nullptr, AccessibilityBusState::unreachable, "no memory for Hello"};
    auto answer = exchange(connection.get(), hello.get(), deadline, token);
    switch (answer.answer) {
    // Only this path moves the connection out; on the others it is closed as the function returns.
    case Answer::reply: return {std::move(connection), AccessibilityBusState::reachable, {}};
    case Answer::silent: return {nullptr, AccessibilityBusState::silent, "no answer to Hello " + deadline.within()};
    case Answer::error: return {nullptr, AccessibilityBusState::unreachable, "Hello failed: " + answer.detail};
    case Answer::closed: break;
    }
    return {nullptr, AccessibilityBusState::unreachable, answer.detail};
}

// The address the accessibility bus's launcher published on the X root window, as libatspi reads it
// (up to the first NUL); empty without a display or a property.
std::string rootWindowAddress(const std::string& display) {
    // Xlib takes an empty name as a request for DISPLAY, which would undo the choice to skip X
    // under Wayland.
    if (display.empty()) return {};
    Display* x = XOpenDisplay(display.c_str());
    if (!x) return {};
    std::string address;
    const Atom name = XInternAtom(x, "AT_SPI_BUS", True); // never made here: absent means no property
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so 1024 allows up to 4096 bytes.
    if (name != None &&
        XGetWindowProperty(x, DefaultRootWindow(x), name, 0, longestRootAddress, False, XA_STRING, &type, &format,
                           &items, &after, &data) == Success &&
        data) {
        // With format 8, items counts bytes. strnlen stops at the first NUL without passing that
        // count, and a property of another type leaves the address empty.
        if (type == XA_STRING && format == 8) address.assign(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), items));
        XFree(data);
    }
    XCloseDisplay(x);
    return address;
}

// org.a11y.Bus's answer to GetAddress on the session bus; absent with `detail` set when there is none.
std::optional<std::string> askSessionBus(const std::string& sessionBusAddress, const Deadline& deadline,
                                         const CancelToken& token, std::string& detail) {
    // Uses up part of the caller's deadline. This connection serves only the one question and
    // closes on return; the accessibility bus is opened separately.
    auto session = openBus(sessionBusAddress, deadline, token);
    if (!session.connection) {
        detail = "session bus " + std::string(toRaw(session.state)) + ": " + session.detail;
        return std::nullopt;
    }
    Message request(dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
    if (!request) {
        detail = "no memory for GetAddress";
        return std::nullopt;
    }
    auto answer = exchange(session.connection.get(), request.get(), deadline, token);
    switch (answer.answer) {
    case Answer::reply: break;
    case Answer::silent: detail = "org.a11y.Bus did not answer " + deadline.within(); return std::nullopt;
    case Answer::error:
    case Answer::closed: detail = "org.a11y.Bus: " + answer.detail; return std::nullopt;
    }
    BusError error;
    const char* address = nullptr;
    // The string belongs to the reply message, so it is copied into the result before the message
    // is freed. An empty address counts as none.
    if (!dbus_message_get_args(answer.message.get(), &error.error, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID) ||
        !address || !*address) {
        detail = "org.a11y.Bus gave no address";
        return std::nullopt;
    }
    return std::string(address);
}

} // namespace

AccessibilityBusEnvironment AccessibilityBusEnvironment::ofProcess() {
    // A WAYLAND_DISPLAY that is set but empty counts as unset, and DISPLAY is then used.
    return {variable(addressVariable), variable("WAYLAND_DISPLAY").empty() ? variable("DISPLAY") : std::string(),
            variable("DBUS_SESSION_BUS_ADDRESS")};
}

std::string_view toRaw(AccessibilityBusState state) {
    switch (state) {
    case AccessibilityBusState::reachable: return "reachable";
    case AccessibilityBusState::noAddress: return "noAddress";
    case AccessibilityBusState::unreachable: return "unreachable";
    case AccessibilityBusState::silent: return "silent";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn about a new state left out.
    return "unknown";
}

AccessibilityBusProbe probeAccessibilityBus(const AccessibilityBusEnvironment& environment, Clock& clock,
                                            Duration bound, const CancelToken& token) {
    // One deadline for the whole search: with a bound of 5 s, 3 s spent asking the session bus
    // leave 2 s for Hello on the accessibility bus.
    const Deadline deadline(clock, bound);
    AccessibilityBusProbe probe;
    probe.address = environment.accessibilityBusAddress;
    // Each source is tried only when the one before gave nothing. An address that was found but
    // fails is final: the probe does not go on to the next source.
    if (probe.address.empty()) probe.address = rootWindowAddress(environment.display);
    if (probe.address.empty()) {
        if (environment.sessionBusAddress.empty()) {
            probe.detail = "no session bus";
            return probe;
        }
        auto asked = askSessionBus(environment.sessionBusAddress, deadline, token, probe.detail);
        // The state stays noAddress even when the session bus itself was silent or unreachable;
        // the detail, filled in by askSessionBus, tells which.
        if (!asked) return probe;
        probe.address = std::move(*asked);
    }
    auto opened = openBus(probe.address, deadline, token);
    // The address is kept on failure too, so that the caller can log which bus did not answer.
    probe.state = opened.state;
    probe.detail = std::move(opened.detail);
    return probe;
}

void reserveAccessibilityBusAddress() {
    // Adding a variable can move the environment's array, unlike replacing one, which is why this
    // has to come early. A value inherited from the parent is left alone.
    if (!std::getenv(addressVariable)) ::setenv(addressVariable, "", 1);
}

bool handAccessibilityBusAddress(const std::string& address) {
    // Tests existence, not content: a reserved empty variable passes, and a value already there is
    // replaced. A missing one is not added, since that could move the array under a reading
    // thread.
    if (!std::getenv(addressVariable)) return false;
    ::setenv(addressVariable, address.c_str(), 1);
    return true;
}

namespace {

constexpr const char* statusInterface = "org.a11y.Status";
constexpr const char* enabledProperty = "IsEnabled";

// Properties.Set of IsEnabled to `enabled` on org.a11y.Bus.
Message enabledSetRequest(bool enabled) {
    Message request(dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set"));
    if (!request) return request;
    // libdbus takes the address of each value, so the constants need local variables.
    const char* interface = statusInterface;
    const char* property = enabledProperty;
    // libdbus reads a boolean as 32 bits; the address of a C++ bool would be too narrow.
    dbus_bool_t value = enabled ? TRUE : FALSE;
    DBusMessageIter arguments;
    DBusMessageIter variant;
    dbus_message_iter_init_append(request.get(), &arguments);
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &interface);
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &property);
    dbus_message_iter_open_container(&arguments, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING, &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &value);
    // The variant has to be closed before the message is complete and can be sent.
    dbus_message_iter_close_container(&arguments, &variant);
    return request;
}

// GNOME keeps the switch as a setting too; gsettings writes it where that program and its schema are
// installed. Waited for within `bound` on the clock, then killed.
void setGnomeToolkitAccessibility(Clock& clock, Duration bound) {
    // A program that does not start means another desktop than GNOME's: nothing to keep.
    ChildProcess::run({.arguments = {"gsettings", "set", "org.gnome.desktop.interface", "toolkit-accessibility", "true"},
                       .searchPath = true,
                       .input = ChildStream::inherited,
                       .output = ChildStream::nothing,
                       .error = ChildStream::nothing},
                      ChildDeadline::after(clock, bound));
}

} // namespace

// An empty result means unknown, while false means that the service answered and the switch is
// off. Callers need to keep the two apart.
std::optional<bool> desktopAccessibilityEnabled(const std::string& sessionBusAddress, Clock& clock, Duration bound) {
    if (sessionBusAddress.empty()) return std::nullopt;
    const Deadline deadline(clock, bound);
    // The empty token never asks to stop, so only the deadline ends this wait.
    auto session = openBus(sessionBusAddress, deadline, {});
    if (!session.connection) return std::nullopt;
    Message request(dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get"));
    if (!request) return std::nullopt;
    const char* interface = statusInterface;
    const char* property = enabledProperty;
    if (!dbus_message_append_args(request.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID))
        return std::nullopt;
    auto answer = exchange(session.connection.get(), request.get(), deadline, {});
    if (answer.answer != Answer::reply) return std::nullopt;
    DBusMessageIter arguments;
    DBusMessageIter variant;
    // Properties.Get returns its value inside a variant. Each level's type is checked before it is
    // read, because dbus_message_iter_get_basic writes whatever type it finds into the given
    // variable.
    if (!dbus_message_iter_init(answer.message.get(), &arguments) ||
        dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_VARIANT)
        return std::nullopt;
    dbus_message_iter_recurse(&arguments, &variant);
    if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_BOOLEAN) return std::nullopt;
    dbus_bool_t value = FALSE;
    dbus_message_iter_get_basic(&variant, &value);
    return value == TRUE;
}

bool setDesktopAccessibilityEnabled(const std::string& sessionBusAddress, bool enabled, Clock& clock, Duration bound) {
    if (sessionBusAddress.empty()) return false;
    const Deadline deadline(clock, bound);
    auto session = openBus(sessionBusAddress, deadline, {});
    if (!session.connection) return false;
    auto request = enabledSetRequest(enabled);
    if (!request) return false;
    // True means that the service accepted the call, not that the value has changed; turnOn reads
    // it back for that.
    return exchange(session.connection.get(), request.get(), deadline, {}).answer == Answer::reply;
}

// Opens nothing: each call makes its own connection and deadline. The clock is held by reference
// and must outlive this object.
BusAccessibilitySwitch::BusAccessibilitySwitch(std::string sessionBusAddress, Clock& clock, Duration bound)
    : sessionBusAddress_(std::move(sessionBusAddress)), clock_(clock), bound_(bound) {}

std::optional<bool> BusAccessibilitySwitch::isEnabled() {
    return desktopAccessibilityEnabled(sessionBusAddress_, clock_, bound_);
}

// The outcome comes from reading back, not from the Set. If the Set fails but the switch was
// already on, the result is on; if it reads false, refused. Set, gsettings and the read each get
// their own bound, so with 1 s the waits can add up to about 3 s.
AccessibilitySwitchOutcome BusAccessibilitySwitch::turnOn() {
    const bool set = setDesktopAccessibilityEnabled(sessionBusAddress_, true, clock_, bound_);
    // The GNOME setting is written only after the bus accepted the change, and its result does not
    // affect the outcome.
    if (set) setGnomeToolkitAccessibility(clock_, bound_);
    const auto now = isEnabled();
    if (!now) return AccessibilitySwitchOutcome::noService;
    return *now ? AccessibilitySwitchOutcome::on : AccessibilitySwitchOutcome::refused;
}

void enableDesktopAccessibility(const std::string& sessionBusAddress, Clock& clock, Duration bound) {
    if (sessionBusAddress.empty()) return;
    const Deadline deadline(clock, bound);
    auto session = openBus(sessionBusAddress, deadline, {});
    if (!session.connection) return;
    auto request = enabledSetRequest(true);
    if (!request) return;
    // Tells the service not to send an answer, as nothing here would read it.
    dbus_message_set_no_reply(request.get(), TRUE);
    dbus_connection_send(session.connection.get(), request.get(), nullptr);
    // Sending only queues the message. The connection closes on return, so the queue must be
    // written out first or the request could be lost.
    dbus_connection_flush(session.connection.get());
}

} // namespace scrivet
