/*
 * These tests run the single-instance bus for real: this process serves a name on the session bus
 * and the probe program, started as a child, queues under the same name. The fixture owns the
 * application object, the name and the list the handlers write to, and its helpers start a probe,
 * turn the event loop until it ends, and return its output as lines. A test reads the probe's view
 * from those lines and its own side from the handlers' record. The event loop has to turn while a
 * probe runs, or the probe's calls to this process go unanswered.
 */
#include "Platform/Linux/Instance/DBusInstanceBus.hpp"
#include "Platform/Linux/Instance/ExecutablePath.hpp"

#include "Support/QtLeaksAtExit.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace scrivet {
namespace {

// The running copy is this test program; the launches are the probe program beside it, another
// executable, so it hands off to this one after the 0.8 s settle.
class DBusInstanceBusTest : public testing::Test {
protected:
    // A skip or a failed assertion in here keeps the test body from running, so the bodies may
    // rely on a bus address and an existing probe.
    void SetUp() override {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (address == nullptr || *address == '\0')
            GTEST_SKIP() << "no session bus: run inside Scripts/desktop-session";
        // With no path of its own the parent is empty and the probe's name becomes a relative
        // path; the existence check below then decides.
        probe_ = (std::filesystem::path(ownExecutablePath().value_or("")).parent_path() / "scrivet-instance-probe").string();
        ASSERT_TRUE(std::filesystem::exists(probe_)) << probe_;
    }

    // The handlers capture the fixture, so the returned bus must not outlive it; each test holds
    // it in a local. A fatal assertion cannot be used in a function that returns a value, so
    // callers assert on the result again.
    std::unique_ptr<DBusInstanceBus> serve() {
        auto bus = DBusInstanceBus::connect(
            {.activate = [this] { received_.push_back("activate"); },
             .openURL = [this](const std::string& url) { received_.push_back("url " + url); }},
            name_);
        EXPECT_TRUE(bus);
        return bus;
    }

    // Starts the probe; the test's event loop keeps running, so this copy answers it.
    std::unique_ptr<QProcess> start(const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        process->start(QString::fromStdString(probe_), QStringList{QString::fromStdString(name_)} + arguments);
        EXPECT_TRUE(process->waitForStarted(5000));
        return process;
    }

    // Runs the event loop until the probe ends (bounded) and returns its output lines.
    static std::vector<std::string> finish(QProcess& process) {
        QElapsedTimer timer;
        timer.start();
        // Each turn answers what has arrived on the bus, then sleeps at most 5 ms for the child,
        // so the loop neither starves the probe nor spins. After 30 s it gives up and the next
        // check fails.
        while (process.state() != QProcess::NotRunning && timer.elapsed() < 30000) {
            QCoreApplication::processEvents();
            process.waitForFinished(5);
        }
        EXPECT_EQ(process.state(), QProcess::NotRunning) << "the probe did not end";
        // The probe exits with 0 for a hand-off and for continuing alike; the outcome is in its
        // output. It returns 2 for bad arguments and 3 when it gets no bus.
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        std::vector<std::string> lines;
        // Dropping empty parts removes the piece after the final newline, so "listed\nserving=1\n"
        // gives two lines, not three.
        for (const auto& line : QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
            lines.push_back(line.toStdString());
        return lines;
    }

    // The temporary process object lives until the whole expression ends, so the reference given
    // to finish stays valid.
    std::vector<std::string> launch(const QStringList& arguments = {}) { return finish(*start(QStringList{"launch"} + arguments)); }

    static bool has(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // QCoreApplication keeps references to the argument count and array, so these three members
    // must be declared before it: they are then built first and destroyed last.
    int argc_ = 1;
    char name0_[16] = "instance-tests";
    char* argv_[2] = {name0_, nullptr};
    QCoreApplication application_{argc_, argv_};
    // A name of this test process's own, as the test programs share one session bus.
    std::string name_ = "com.scrivet.test.Instance.p" + std::to_string(::getpid());
    std::string probe_;
    // What the handlers were called with, in order: "activate", or "url " and the URL as it
    // arrived.
    std::vector<std::string> received_;
};

TEST_F(DBusInstanceBusTest, ASecondLaunchHandsItsActivationToTheRunningCopy) {
    auto bus = serve();
    ASSERT_TRUE(bus);
    EXPECT_TRUE(bus->isServing());
    const auto lines = launch();
    // The probe sees this process by its pid; same-path is 0 because the probe is a different
    // executable.
    EXPECT_TRUE(has(lines, "peer pid=" + std::to_string(::getpid()) + " terminating=0 same-path=0"));
    EXPECT_TRUE(has(lines, "outcome=handed-off"));
    EXPECT_EQ(received_, (std::vector<std::string>{"activate"}));
    EXPECT_TRUE(bus->isServing());
}

TEST_F(DBusInstanceBusTest, AUrlLaunchForwardsTheUrlByteForByte) {
    auto bus = serve();
    ASSERT_TRUE(bus);
    // Raw non-ASCII letters, a percent escape, an ampersand and quotes: any decoding, re-encoding
    // or normalising on the way would change the text. QProcess uses no shell, so the quotes need
    // no escaping.
    const std::string url = "scrivet://dictate?note=Zoë%20Ågren&x=\"quoted\"";
    const auto lines = launch({QString::fromStdString(url)});
    EXPECT_TRUE(has(lines, "outcome=handed-off"));
    EXPECT_EQ(received_, (std::vector<std::string>{"url " + url}));
}

TEST_F(DBusInstanceBusTest, ALaunchAloneContinuesAndServes) {
    const auto lines = launch({"scrivet://toggle"});
    // The whole output is compared, so a "peer" line ahead of "listed" would fail this too: nobody
    // else holds the name here, and a URL alone does not stop the launch.
    EXPECT_EQ(lines, (std::vector<std::string>{"listed", "outcome=continue", "serving=1"}));
}

TEST_F(DBusInstanceBusTest, ATerminatingCopyIsNoLongerHandedTo) {
    auto bus = serve();
    ASSERT_TRUE(bus);
    // The object stays alive and on the bus after this, so the probe still lists it, now with
    // terminating=1, but goes on and serves itself.
    bus->markTerminating();
    EXPECT_FALSE(bus->isServing());
    const auto lines = launch();
    EXPECT_TRUE(has(lines, "peer pid=" + std::to_string(::getpid()) + " terminating=1 same-path=0"));
    EXPECT_TRUE(has(lines, "outcome=continue"));
    EXPECT_TRUE(has(lines, "serving=1"));
    EXPECT_TRUE(received_.empty());
}

TEST_F(DBusInstanceBusTest, ARelaunchWaitsForATerminatingCopyOfTheSameExecutable) {
    auto ending = start({"terminate-until-input"});
    // The copy prints its line only after marking itself, so once the line is here the relaunch
    // cannot meet it in a state where it would still take a hand-off.
    ASSERT_TRUE(ending->waitForReadyRead(10000));
    ASSERT_EQ(ending->readLine().trimmed().toStdString(), "terminating");
    const auto endingPid = std::to_string(ending->processId());
    auto relaunch = start({"launch"});
    // Peeking leaves the output in the buffer, so that finish can still return the "peer" line
    // printed before "listed".
    while (!relaunch->canReadLine() || !relaunch->peek(4096).contains("listed"))
        ASSERT_TRUE(relaunch->waitForReadyRead(10000)) << "the relaunch never listed its peers";
    // It has seen the copy on its way out and waits while that copy runs; then the copy ends.
    EXPECT_FALSE(relaunch->waitForFinished(500));
    // The line ends the copy's blocking read, and it then returns from main. Until this point the
    // relaunch has to stay waiting, which the half second above checks.
    ending->write("end\n");
    ending->closeWriteChannel();
    const auto lines = finish(*relaunch);
    EXPECT_TRUE(has(lines, "peer pid=" + endingPid + " terminating=1 same-path=1"));
    EXPECT_TRUE(has(lines, "outcome=continue"));
    EXPECT_TRUE(has(lines, "serving=1"));
    finish(*ending);
}

TEST_F(DBusInstanceBusTest, RefusesMalformedCallsWithoutRunningAHandler) {
    auto bus = serve();
    ASSERT_TRUE(bus);
    // Another connection of this process, so that the calls travel through the bus like a stranger's.
    auto other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "instance-tests-caller");
    struct Case {
        const char* method;
        QVariantList arguments;
        const char* error;
    };
    // The first URL is one byte over the limit, as each 'a' is a single byte in UTF-8. Then come a
    // number where text belongs, no argument at all, and a method the interface does not have.
    const std::vector<Case> cases = {
        {"OpenURL", {QString(static_cast<qsizetype>(kInstanceMaxUrlBytes + 1), QChar('a'))}, "org.freedesktop.DBus.Error.InvalidArgs"},
        {"OpenURL", {42}, "org.freedesktop.DBus.Error.InvalidArgs"},
        {"OpenURL", {}, "org.freedesktop.DBus.Error.InvalidArgs"},
        {"Quit", {}, "org.freedesktop.DBus.Error.UnknownMethod"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        auto call = QDBusMessage::createMethodCall(QString::fromStdString(name_), kInstanceObjectPath, kInstanceInterface, c.method);
        call.setArguments(c.arguments);
        // The receiver lives on this same thread, so a blocking call would wait for an answer that
        // only this loop can give. The 5 s call limit is below the 10 s bound, so an unanswered
        // call still finishes, as an error whose name is not the expected one.
        auto pending = other.asyncCall(call, 5000);
        QElapsedTimer timer;
        timer.start();
        while (!pending.isFinished() && timer.elapsed() < 10000) {
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
        ASSERT_TRUE(pending.isFinished());
        EXPECT_TRUE(pending.isError());
        EXPECT_EQ(pending.error().name().toStdString(), c.error);
    }
    EXPECT_TRUE(received_.empty());
    // Qt holds a named connection until it is dropped by that name.
    QDBusConnection::disconnectFromBus("instance-tests-caller");
}

} // namespace
} // namespace scrivet
