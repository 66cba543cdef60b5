// Network path and wake-ups over D-Bus: which NetworkManager states are a usable path; then, against
// stand-ins for NetworkManager and logind on the session bus (they skip without one: run inside
// Scripts/desktop-session), the state read at start, its changes, the wake-up, hostile answers, and
// that nothing arrives after cancel.

#include "Platform/Linux/SystemEvents/DBusSystemEvents.hpp"

#include "Support/QtLeaksAtExit.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace scrivet {
namespace {

TEST(NetworkState, OnlyStatesWithADefaultRouteAreAUsablePath) {
    struct Case { std::uint32_t state; bool satisfied; };
    // Only 60 and 70 pass. The values 71 and 4294967295, the largest the type holds, show that
    // states are matched exactly and not by being at least 60.
    for (const Case& c : {Case{0, false}, Case{10, false}, Case{20, false}, Case{30, false}, Case{40, false},
                          Case{50, false}, Case{60, true}, Case{70, true}, Case{71, false}, Case{4294967295u, false}}) {
        EXPECT_EQ(isNetworkStateSatisfied(c.state), c.satisfied) << c.state;
    }
}

// On the machine's own system bus, where there may be none (a container) or no NetworkManager: starting
// and cancelling never fails, and without a bus nothing is delivered.
TEST(DBusSystemEventsOnTheSystemBus, StartsAndCancelsWhateverTheMachineHas) {
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so all
    // three are locals declared before it.
    int argc = 1;
    char name[] = "system-events-tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    const bool hasSystemBus = QDBusConnection::systemBus().isConnected();
    // Declared before the events object, whose callbacks hold a reference to it, so it is
    // destroyed after that object.
    std::vector<std::string> seen;
    DBusSystemEvents events;
    events.start({.pathChanged = [&](bool) { seen.push_back("path"); }, .didWake = [&] { seen.push_back("wake"); }});
    QCoreApplication::processEvents();
    events.cancel();
    // The second call is deliberate: cancelling again must do no harm.
    events.cancel();
    // With a bus, what arrives depends on the machine, so nothing is asserted about it.
    if (!hasSystemBus) {
        EXPECT_TRUE(seen.empty());
    }
}

// Answers NetworkManager's Properties.Get for "State" with `answer`.
class NetworkManagerStandIn final : public QDBusVirtualObject {
public:
    // The type matters as much as the value: a uint goes out as the D-Bus type u, and a test can
    // put in a string instead.
    QVariant answer = QVariant::fromValue(uint(70));
    QDBusConnection* connection = nullptr;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        // Returning false leaves the message unhandled. Only the method name is looked at, so a
        // Get for any property receives this answer.
        if (message.member() != "Get") return false;
        // Properties.Get returns a variant, so the value is wrapped in QDBusVariant; a bare uint
        // would give the reply another signature.
        connection->send(message.createReply(QVariant::fromValue(QDBusVariant(answer))));
        return true;
    }
};

// Puts both services on the session bus under names of its own and collects what DBusSystemEvents
// reports in seen_. Tests change bus_ or nm_ first, then call start, send signals, and use settle
// or flush to run the event loop before they look at seen_.
class DBusSystemEventsTest : public testing::Test {
protected:
    void SetUp() override {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (address == nullptr || *address == '\0') GTEST_SKIP() << "no session bus: run inside Scripts/desktop-session";
        address_ = address;
        // A named connection separate from the default one. It is registered in full before start
        // is called, so the first question already finds an owner for the service name.
        standIn_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(address_), QStringLiteral("stand-in")));
        ASSERT_TRUE(standIn_->isConnected());
        nm_.connection = standIn_.get();
        ASSERT_TRUE(standIn_->registerVirtualObject("/org/freedesktop/NetworkManager", &nm_));
        ASSERT_TRUE(standIn_->registerService(QString::fromStdString(bus_.networkManager)));
        ASSERT_TRUE(standIn_->registerService(QString::fromStdString(bus_.login)));
        bus_.address = address_;
    }
    void TearDown() override {
        events_.reset();
        if (standIn_) {
            standIn_.reset();
            QDBusConnection::disconnectFromBus(QStringLiteral("stand-in"));
        }
    }

    void start() {
        // Made here and not in SetUp, so that a test can first change the bus names or the answer.
        events_ = std::make_unique<DBusSystemEvents>(bus_);
        events_->start({.pathChanged = [this](bool satisfied) { seen_.push_back(satisfied ? "path up" : "path down"); },
                        .didWake = [this] { seen_.push_back("wake"); }});
    }
    void networkState(uint state) {
        auto signal = QDBusMessage::createSignal("/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager",
                                                 "StateChanged");
        signal << state;
        standIn_->send(signal);
    }
    void sleepSignal(bool starting) {
        auto signal = QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                                 "PrepareForSleep");
        // True announces that the machine is about to sleep and false that it has woken.
        signal << starting;
        standIn_->send(signal);
    }
    // Runs the event loop until `done` holds (bounded).
    void settle(const std::function<bool()>& done) {
        // Gives up after 5 seconds without failing, so the caller has to check the outcome itself.
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Sends a wake-up and waits for it: the bus keeps one sender's order, so what was sent before and
    // is not seen then was not delivered.
    void flush() {
        sleepSignal(false);
        settle([this] { return !seen_.empty() && seen_.back() == "wake"; });
        // A failed ASSERT leaves only this function, not the test that called it. The marker is
        // popped at the end, so tests see just the events they are about.
        ASSERT_FALSE(seen_.empty());
        ASSERT_EQ(seen_.back(), "wake");
        seen_.pop_back();
    }

    int argc_ = 1;
    // 19 characters and the closing null fill the array exactly.
    char name0_[20] = "system-events-tests";
    char* argv_[2] = {name0_, nullptr};
    // Declared after the arguments it refers to and before the D-Bus members, which are therefore
    // destroyed while the application still exists.
    QCoreApplication application_{argc_, argv_};
    std::string address_;
    // The process id keeps runs that share a bus apart. The letter p comes before it because an
    // element of a well-known bus name must not begin with a digit.
    SystemEventsBus bus_{.address = {},
                         .networkManager = "com.scrivet.test.NetworkManager.p" + std::to_string(::getpid()),
                         .login = "com.scrivet.test.login.p" + std::to_string(::getpid())};
    NetworkManagerStandIn nm_;
    std::unique_ptr<QDBusConnection> standIn_;
    std::unique_ptr<DBusSystemEvents> events_;
    std::vector<std::string> seen_;
};

TEST_F(DBusSystemEventsTest, DeliversTheStateAtStartItsChangesAndWakeUpsUntilCancelled) {
    start();
    // The first state has to arrive before any signal is sent, otherwise the order of the events
    // would not be fixed.
    settle([this] { return !seen_.empty(); });
    EXPECT_EQ(seen_, std::vector<std::string>{"path up"});
    // Starting from 70, 60 is still up, 20 goes down, 40 and 50 stay down, and 70 comes up again:
    // five signals, two changes.
    for (uint state : {60u, 20u, 40u, 50u, 70u}) networkState(state);
    sleepSignal(true);
    flush();
    EXPECT_EQ(seen_, (std::vector<std::string>{"path up", "path down", "path up"}))
        << "only changes of the usable path count; going to sleep is no wake-up";

    events_->cancel();
    networkState(20);
    sleepSignal(false);
    // Flush cannot be used here, as it waits for a wake-up that must not come after cancel. The
    // loop runs for a fixed 200 ms instead.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(seen_.size(), 3u) << "nothing after cancel";
}

TEST_F(DBusSystemEventsTest, AnAnswerOfAnotherTypeIsIgnoredAndChangesStillCount) {
    // The digits are right but the type is a string, so this passes only if the type is checked
    // and the text is not converted.
    nm_.answer = QVariant::fromValue(QStringLiteral("70"));
    start();
    flush();
    EXPECT_TRUE(seen_.empty());
    // With no state known so far, the first usable one counts as a change and is reported.
    networkState(70);
    flush();
    EXPECT_EQ(seen_, std::vector<std::string>{"path up"});
}

TEST_F(DBusSystemEventsTest, WithoutTheServicesOrWithoutABusNothingIsDeliveredAndNothingFails) {
    // Nobody owns this name, so the question about the state gets no useful answer. The login name
    // is still served, which is why flush keeps working.
    bus_.networkManager = "com.scrivet.test.Nobody.p" + std::to_string(::getpid());
    start();
    flush();
    EXPECT_TRUE(seen_.empty());

    // The socket does not exist, so no connection can be made; start and cancel must still return
    // normally and deliver nothing.
    DBusSystemEvents unreachable(SystemEventsBus{.address = "unix:path=/nonexistent/bus"});
    unreachable.start({.pathChanged = [this](bool) { seen_.push_back("path"); }, .didWake = [this] { seen_.push_back("wake"); }});
    QCoreApplication::processEvents();
    unreachable.cancel();
    EXPECT_TRUE(seen_.empty());
}

} // namespace
} // namespace scrivet
