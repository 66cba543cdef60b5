/*
 * Turns two bus signals and one property read into calls of the caller's handlers. start() opens a
 * connection, subscribes, then asks for the current network state without waiting for the answer.
 * The receiver's slots forward into the Listening object, which drops stale and repeated states
 * before calling pathChanged. cancel() takes all of it down, and both start() and the destructor
 * run it first, so one object never listens twice.
 */
#include "Platform/Linux/SystemEvents/DBusSystemEvents.hpp"

#include "Platform/Linux/SystemEvents/SystemBusReceiver.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <QDBusConnection>
#include <QDBusVariant>

#include <atomic>
#include <optional>

namespace scrivet {

namespace {

const Log& eventsLog() {
    static const Log log("com.scrivet.mac", "system-events");
    return log;
}

constexpr const char* kNetworkManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kNetworkManagerInterface = "org.freedesktop.NetworkManager";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kLoginInterface = "org.freedesktop.login1.Manager";

QDBusConnection openBus(const std::string& address) {
    if (address.empty()) return QDBusConnection::systemBus();
    // Qt hands back the existing connection when a name is reused, so every private connection
    // gets a fresh number: the first is scrivet-system-events-1, the next ends in 2.
    static std::atomic<int> serial{0};
    return QDBusConnection::connectToBus(QString::fromStdString(address),
                                         QStringLiteral("scrivet-system-events-%1").arg(++serial));
}

} // namespace

bool isNetworkStateSatisfied(std::uint32_t state) { return state == 60 || state == 70; }

void SystemBusReceiver::networkStateReply(const QDBusMessage& reply) {
    if (reply.arguments().size() != 1) return;
    // Properties.Get wraps its answer in a variant. An argument of another kind unwraps to an
    // invalid value, which the type check below turns away.
    const QVariant value = reply.arguments().front().value<QDBusVariant>().variant();
    // A stand-in may answer anything: only an unsigned 32-bit state counts.
    if (value.metaType() != QMetaType::fromType<uint>()) {
        eventsLog().notice("network state of an unexpected type ignored");
        return;
    }
    onNetworkState(value.toUInt(), false);
}

void SystemBusReceiver::networkStateError(const QDBusError& error) {
    eventsLog().notice("network state unknown " + Log::kv("error", error.name().toStdString()));
}

// Everything one start() sets up. The receiver's callbacks keep a raw pointer to it, so it lives
// on the heap and must stay at its address until the receiver is gone.
struct DBusSystemEvents::Listening {
    QDBusConnection connection{QString()};
    std::string ownName; // set when the connection is this object's own
    SystemBusReceiver receiver;
    SystemEventHandlers handlers;
    std::optional<bool> satisfied; // the last one delivered
    bool changeSeen = false;       // a signal came before the reply of the first read

    void deliverState(uint state, bool fromSignal) {
        // If a signal delivers 70 first and the reply then says 20, the reply is dropped and the
        // path stays satisfied.
        if (!fromSignal && changeSeen) return; // the reply is older than the change already seen
        changeSeen = changeSeen || fromSignal;
        const bool now = isNetworkStateSatisfied(state);
        // Empty differs from both true and false, so the first state is delivered even when
        // unsatisfied; a later step from 60 to 70 stays true and delivers nothing.
        if (satisfied == now) return;
        satisfied = now;
        if (handlers.pathChanged) handlers.pathChanged(now);
    }
};

DBusSystemEvents::DBusSystemEvents(SystemEventsBus bus) : bus_(std::move(bus)) {}

DBusSystemEvents::~DBusSystemEvents() { cancel(); }

void DBusSystemEvents::start(SystemEventHandlers handlers) {
    cancel();
    auto listening = std::make_unique<Listening>();
    listening->connection = openBus(bus_.address);
    // Recorded before the connection check, so that a private connection that failed is also
    // removed from Qt's list by name. The shared system bus leaves it empty and is never
    // disconnected.
    if (!bus_.address.empty()) listening->ownName = listening->connection.name().toStdString();
    if (!listening->connection.isConnected()) {
        eventsLog().notice("no system bus: no network path or wake-up events " +
                           Log::kv("error", listening->connection.lastError().message().toStdString()));
        if (!listening->ownName.empty()) QDBusConnection::disconnectFromBus(QString::fromStdString(listening->ownName));
        return;
    }
    listening->handlers = std::move(handlers);
    Listening* raw = listening.get();
    raw->receiver.onNetworkState = [raw](uint state, bool fromSignal) { raw->deliverState(state, fromSignal); };
    raw->receiver.onPrepareForSleep = [raw](bool starting) {
        // logind sends true before the sleep and false after it; only the latter is a wake-up.
        if (!starting && raw->handlers.didWake) raw->handlers.didWake();
    };
    const QString networkManager = QString::fromStdString(bus_.networkManager);
    // Subscribing comes before the read: a change between the two would otherwise go unnoticed.
    raw->connection.connect(networkManager, kNetworkManagerPath, kNetworkManagerInterface, "StateChanged",
                            &raw->receiver, SLOT(networkStateChanged(uint)));
    raw->connection.connect(QString::fromStdString(bus_.login), kLoginPath, kLoginInterface, "PrepareForSleep",
                            &raw->receiver, SLOT(prepareForSleep(bool)));
    auto get = QDBusMessage::createMethodCall(networkManager, kNetworkManagerPath, "org.freedesktop.DBus.Properties", "Get");
    get << QString::fromUtf8(kNetworkManagerInterface) << QStringLiteral("State");
    // Returns at once; the reply, or an error after at most 5000 ms, reaches the receiver through
    // the event loop.
    raw->connection.callWithCallback(get, &raw->receiver, SLOT(networkStateReply(QDBusMessage)),
                                     SLOT(networkStateError(QDBusError)), 5000);
    listening_ = std::move(listening);
}

void DBusSystemEvents::cancel() {
    if (!listening_) return;
    Listening& l = *listening_;
    const QString networkManager = QString::fromStdString(bus_.networkManager);
    l.connection.disconnect(networkManager, kNetworkManagerPath, kNetworkManagerInterface, "StateChanged", &l.receiver,
                            SLOT(networkStateChanged(uint)));
    l.connection.disconnect(QString::fromStdString(bus_.login), kLoginPath, kLoginInterface, "PrepareForSleep",
                            &l.receiver, SLOT(prepareForSleep(bool)));
    // Copied because the reset below destroys the string along with its Listening, and the name is
    // needed afterwards.
    const std::string ownName = l.ownName;
    // Destroying the receiver drops the pending reply's delivery too.
    listening_.reset();
    if (!ownName.empty()) QDBusConnection::disconnectFromBus(QString::fromStdString(ownName));
}

} // namespace scrivet
