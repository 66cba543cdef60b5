#pragma once
// The receiver of the system bus's signals and replies for DBusSystemEvents (its slots go through moc).
// Private to Platform/Linux/SystemEvents.

#include <QDBusError>
#include <QDBusMessage>
#include <QObject>

#include <functional>

namespace scrivet {

class SystemBusReceiver final : public QObject {
    Q_OBJECT
public:
    std::function<void(uint state, bool fromSignal)> onNetworkState;
    std::function<void(bool starting)> onPrepareForSleep;

public Q_SLOTS:
    void networkStateChanged(uint state) { onNetworkState(state, true); }
    void prepareForSleep(bool starting) { onPrepareForSleep(starting); }
    void networkStateReply(const QDBusMessage& reply);
    void networkStateError(const QDBusError& error);
};

} // namespace scrivet
