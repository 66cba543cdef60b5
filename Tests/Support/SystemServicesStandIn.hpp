#pragma once
// NetworkManager and logind as the application meets them, played on another bus (the session bus of
// Scripts/desktop-session) under their own names: NetworkManager's "State" answered to Properties.Get,
// its StateChanged signal, and logind's PrepareForSleep. The application listens there when
// SCRIVET_TEST_SYSTEM_EVENTS_BUS names that bus. One per bus at a time (it owns the services' names).
// Include only from programs that link Qt DBus; main thread, with Qt's events running.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <string>

namespace scrivet::test {

class SystemServicesStandIn {
public:
    explicit SystemServicesStandIn(const std::string& address)
        : connection_(QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("system-stand-in"))) {
        networkManager_.connection = &connection_;
        ready_ = connection_.isConnected() &&
                 connection_.registerVirtualObject("/org/freedesktop/NetworkManager", &networkManager_) &&
                 connection_.registerService("org.freedesktop.NetworkManager") &&
                 connection_.registerService("org.freedesktop.login1");
    }
    ~SystemServicesStandIn() {
        connection_.unregisterService("org.freedesktop.NetworkManager");
        connection_.unregisterService("org.freedesktop.login1");
        connection_.unregisterObject("/org/freedesktop/NetworkManager");
        QDBusConnection::disconnectFromBus(QStringLiteral("system-stand-in"));
    }
    SystemServicesStandIn(const SystemServicesStandIn&) = delete;
    SystemServicesStandIn& operator=(const SystemServicesStandIn&) = delete;

    // Connected, with both names and the object: the services answer.
    bool ready() const { return ready_; }

    // The state read from now on, and its StateChanged signal (70: connected with a default route; 20:
    // disconnected).
    void networkState(uint state) {
        networkManager_.state = state;
        auto signal = QDBusMessage::createSignal("/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager",
                                                 "StateChanged");
        signal << state;
        connection_.send(signal);
    }
    // The machine woke from sleep.
    void wake() {
        auto signal = QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                                 "PrepareForSleep");
        signal << false;
        connection_.send(signal);
    }

private:
    class NetworkManager final : public QDBusVirtualObject {
    public:
        uint state = 70;
        QDBusConnection* connection = nullptr;
        QString introspect(const QString&) const override { return {}; }
        bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
            if (message.member() != "Get") return false;
            connection->send(message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(state)))));
            return true;
        }
    };

    QDBusConnection connection_;
    NetworkManager networkManager_;
    bool ready_ = false;
};

} // namespace scrivet::test
