/*
 * Lets copies of the application find one another on the D-Bus session bus and pass requests to
 * the one that serves. The shared state is the bus daemon's queue of owners for one well-known
 * name: its front is the serving copy, and the rest follow in the order they joined. connect()
 * registers the object and then joins the queue; peers(), handOff() and isServing() ask the daemon
 * afresh on each call and cache nothing. Incoming calls reach InstanceObject, which replies and
 * runs the handlers until markTerminating() turns it to refusals.
 */
#include "Platform/Linux/Instance/DBusInstanceBus.hpp"

#include "Platform/Linux/Instance/ExecutablePath.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <unistd.h>

#include <utility>

namespace scrivet {

namespace {

const Log& instanceLog() {
    static const Log log("com.scrivet.mac", "instance");
    return log;
}

// Kept in step with handleMessage() by hand, as neither is derived from the other. QtDBus adds the
// enclosing node element.
constexpr const char* kIntrospection = R"(  <interface name="com.scrivet.mac.Instance">
    <method name="Activate"/>
    <method name="OpenURL">
      <arg name="url" type="s" direction="in"/>
    </method>
  </interface>
)";

// The object the other copies call: answers first, so a caller never waits on the window the request
// opens, then runs the handler.
class InstanceObject final : public QDBusVirtualObject {
public:
    InstanceObject(QDBusConnection connection, DBusInstanceBus::Handlers handlers)
        : connection_(std::move(connection)), handlers_(std::move(handlers)) {}

    // Set by markTerminating(); from then on calls to the interface get an error and no handler
    // runs.
    bool terminating = false;

    QString introspect(const QString&) const override { return QString::fromUtf8(kIntrospection); }

    // True claims the message as answered, false leaves it to QtDBus. A call that omits the
    // interface, which D-Bus allows, does not match and is left too.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        if (message.type() != QDBusMessage::MethodCallMessage || message.interface() != kInstanceInterface)
            return false;
        const auto member = message.member();
        const auto arguments = message.arguments();
        if (terminating) return refuse(message, "com.scrivet.mac.Instance.Error.Terminating", "the application is quitting");
        // Activate with arguments fails this test and falls through to the UnknownMethod reply.
        if (member == "Activate" && arguments.isEmpty()) {
            connection_.send(message.createReply());
            instanceLog().info("event=activate_received");
            if (handlers_.activate) handlers_.activate();
            return true;
        }
        if (member == "OpenURL") {
            // The type must be exactly a string: a variant or an object path is refused, not
            // converted.
            if (arguments.size() != 1 || arguments.front().metaType() != QMetaType::fromType<QString>())
                return refuse(message, "org.freedesktop.DBus.Error.InvalidArgs", "OpenURL takes one string");
            const auto url = arguments.front().toString().toStdString();
            // The limit counts UTF-8 bytes, not characters: 4,097 two-byte characters make 8,194
            // bytes and are refused.
            if (url.size() > kInstanceMaxUrlBytes)
                return refuse(message, "org.freedesktop.DBus.Error.InvalidArgs", "the URL is too long");
            connection_.send(message.createReply());
            instanceLog().info("event=open_url_received " + Log::kv("bytes", static_cast<std::int64_t>(url.size())));
            if (handlers_.openURL) handlers_.openURL(url);
            return true;
        }
        return refuse(message, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
    }

private:
    // Returns true because an error reply also settles the message, so handleMessage() can return
    // the result directly.
    bool refuse(const QDBusMessage& message, const char* name, const char* text) {
        connection_.send(message.createErrorReply(QString::fromUtf8(name), QString::fromUtf8(text)));
        return true;
    }

    QDBusConnection connection_;
    DBusInstanceBus::Handlers handlers_;
};

// A call to the bus daemon; an error reply when the daemon does not answer within its bound.
QDBusMessage callBus(const QDBusConnection& connection, const char* method, const QVariantList& arguments) {
    auto call = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                               QString::fromUtf8(method));
    call.setArguments(arguments);
    // Block waits without running the event loop, so no handler is entered meanwhile; the calling
    // thread can stand still for up to 2,000 ms per call.
    return connection.call(call, QDBus::Block, 2000);
}

// The primary owner comes first, then the waiting connections in queue order; the callers rely on
// this. A timeout also gives an empty list, so callers cannot tell it from a name without owners.
QStringList queuedOwners(const QDBusConnection& connection, const QString& name) {
    const auto reply = callBus(connection, "ListQueuedOwners", {name});
    // A name nobody owns answers NameHasNoOwner: an empty queue.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().front().toStringList();
}

} // namespace

struct DBusInstanceBus::Impl {
    // QDBusConnection has no default constructor, so this is a placeholder until connect() assigns
    // the real one.
    QDBusConnection connection{QString()};
    QString ownConnectionName; // set when the connection is this object's own
    QString serviceName;
    QString terminatingName;
    std::chrono::milliseconds handOffTimeout{};
    // QtDBus keeps only a plain pointer to it, so it has to be unregistered before it is
    // destroyed.
    std::unique_ptr<InstanceObject> object;
    bool terminating = false;

    std::optional<int> pidOf(const QString& uniqueName) const {
        const auto reply = callBus(connection, "GetConnectionUnixProcessID", {uniqueName});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
        bool ok = false;
        const auto pid = reply.arguments().front().toUInt(&ok);
        // The daemon sends an unsigned 32-bit number; zero and values above 2,147,483,647 are
        // rejected before the cast to int.
        if (!ok || pid == 0 || pid > static_cast<unsigned>(std::numeric_limits<int>::max())) return std::nullopt;
        return static_cast<int>(pid);
    }

    bool requestQueued(const QString& name) const {
        // No flags: queue behind the owner rather than fail or take the name over.
        const auto reply = callBus(connection, "RequestName", {name, 0u});
        // Any regular reply counts, whether the name was gained at once or this process now waits
        // in line. True therefore does not mean serving; isServing() tells that.
        return reply.type() == QDBusMessage::ReplyMessage;
    }
};

std::unique_ptr<DBusInstanceBus> DBusInstanceBus::connect(Handlers handlers, std::string serviceName,
                                                          std::chrono::milliseconds handOffTimeout,
                                                          const std::string& connectionName) {
    auto impl = std::make_unique<Impl>();
    impl->connection = connectionName.empty() ? QDBusConnection::sessionBus()
                                              : QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                                              QString::fromStdString(connectionName));
    impl->ownConnectionName = QString::fromStdString(connectionName);
    if (!impl->connection.isConnected()) {
        instanceLog().notice("event=no_session_bus " +
                             Log::kv("error", impl->connection.lastError().message().toStdString()));
        return nullptr;
    }
    impl->serviceName = QString::fromStdString(serviceName);
    impl->terminatingName = impl->serviceName + ".Terminating";
    impl->handOffTimeout = handOffTimeout;
    impl->object = std::make_unique<InstanceObject>(impl->connection, std::move(handlers));
    // Registered before the name is requested, so that a copy which finds this process in the
    // queue also finds the object to call.
    if (!impl->connection.registerVirtualObject(kInstanceObjectPath, impl->object.get())) {
        instanceLog().error("event=instance_object_not_registered");
        return nullptr;
    }
    if (!impl->requestQueued(impl->serviceName)) {
        instanceLog().error("event=instance_name_not_requested " + Log::kv("name", serviceName));
        impl->connection.unregisterObject(kInstanceObjectPath);
        return nullptr;
    }
    return std::unique_ptr<DBusInstanceBus>(new DBusInstanceBus(std::move(impl)));
}

DBusInstanceBus::DBusInstanceBus(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DBusInstanceBus::~DBusInstanceBus() {
    // Releasing a name this process does not hold only yields a reply code, ignored here, so both
    // are released whether or not markTerminating() ran.
    callBus(impl_->connection, "ReleaseName", {impl_->serviceName});
    callBus(impl_->connection, "ReleaseName", {impl_->terminatingName});
    impl_->connection.unregisterObject(kInstanceObjectPath);
    // The shared session connection stays open, since other code in the process may be using it.
    if (!impl_->ownConnectionName.isEmpty()) QDBusConnection::disconnectFromBus(impl_->ownConnectionName);
}

std::vector<InstancePeer> DBusInstanceBus::peers() {
    const auto self = impl_->connection.baseService();
    const auto ownPid = static_cast<int>(::getpid());
    std::vector<InstancePeer> found;
    const auto add = [&](const QString& uniqueName, bool terminating) {
        // Compared by process, not connection: a second connection of this same process is no
        // peer.
        const auto pid = impl_->pidOf(uniqueName);
        // An owner gone between the two calls has ended: no peer.
        if (!pid || *pid == ownPid) return;
        found.push_back({*pid, executablePathOf(*pid), terminating});
    };
    // The serving queue up to this process's place: those behind it launched after it.
    for (const auto& owner : queuedOwners(impl_->connection, impl_->serviceName)) {
        // With the queue :1.10, :1.12, :1.15 and this process at :1.12, only :1.10 is added. Once
        // this process has left the queue, nothing stops the loop and every owner is considered.
        if (owner == self) break;
        add(owner, false);
    }
    for (const auto& owner : queuedOwners(impl_->connection, impl_->terminatingName))
        if (owner != self) add(owner, true);
    return found;
}

// False means that no other copy serves, so the request remains with the caller. True means that
// another copy was called, even if it refused or did not answer in time; that is only logged.
bool DBusInstanceBus::handOff(const InstanceRequest& request) {
    const auto owners = queuedOwners(impl_->connection, impl_->serviceName);
    if (owners.isEmpty() || owners.front() == impl_->connection.baseService()) return false;
    // Sent to the serving copy's own connection, so that it cannot come back to this process.
    auto call = QDBusMessage::createMethodCall(owners.front(), kInstanceObjectPath, kInstanceInterface,
                                               request.url ? "OpenURL" : "Activate");
    if (request.url) call.setArguments({QString::fromStdString(*request.url)});
    // The receiving object replies before it runs its handler, so the timeout does not have to
    // cover the handler's work.
    const auto reply = impl_->connection.call(call, QDBus::Block, static_cast<int>(impl_->handOffTimeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage)
        instanceLog().error("event=hand_off_unanswered " + Log::kv("error", reply.errorMessage().toStdString()));
    return true;
}

void DBusInstanceBus::markTerminating() {
    if (impl_->terminating) return;
    impl_->terminating = true;
    // Set before the queues change, so a call that still arrives through the serving name is
    // refused.
    impl_->object->terminating = true;
    // Into the terminating queue before leaving the serving one, so that a launch looking in between
    // still sees this process.
    impl_->requestQueued(impl_->terminatingName);
    // The daemon now makes the next copy in the queue, if there is one, the primary owner.
    callBus(impl_->connection, "ReleaseName", {impl_->serviceName});
}

bool DBusInstanceBus::isServing() const {
    const auto owners = queuedOwners(impl_->connection, impl_->serviceName);
    return !owners.isEmpty() && owners.front() == impl_->connection.baseService();
}

} // namespace scrivet
