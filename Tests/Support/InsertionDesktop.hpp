#pragma once
// Drives the insertion test window (Support/InsertionTestWindow.hpp) from a test or a benchmark on a
// real desktop. While it waits, Qt's events and the main queue run here: the window's paste asks
// this process for the clipboard.

#include "ScrivetCore/Support/WorkQueue.hpp"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <chrono>
#include <functional>
#include <string>

namespace scrivet::testing {

// Runs Qt's events and `mainQueue` until `done` holds, for at most `bound` of real time (an outside
// process answers at its own pace).
inline bool pumpUntil(RunLoop& mainQueue, const std::function<bool()>& done,
                      std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    QTimer tick;
    tick.start(5);
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        mainQueue.runUntilIdle();
    }
    return true;
}

struct ToolRun {
    int exitCode = -1;
    std::string output;
};

// Runs a program to its end while the events run.
inline ToolRun runTool(RunLoop& mainQueue, const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    pumpUntil(mainQueue, [&] { return process.state() == QProcess::NotRunning; });
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString()};
}

// The test window's process: started with its arguments, ready once its field has the focus, ended
// by closing its input.
class TestWindowProcess {
public:
    explicit TestWindowProcess(RunLoop& mainQueue) : mainQueue_(mainQueue) {}
    ~TestWindowProcess() { close(); }

    // The window's process identifier once ready, 0 when it never became ready.
    int open(const QString& program, const QStringList& arguments) {
        process_.start(program, arguments);
        const QString line = answer();
        pid_ = line.startsWith("ready ") ? line.mid(6).toInt() : 0;
        return pid_;
    }
    // Sends a command line and returns the window's answer.
    QString command(const char* line) {
        process_.write(QByteArray(line) + "\n");
        return answer();
    }
    void close() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    int pid() const { return pid_; }

private:
    QString answer() {
        pumpUntil(mainQueue_, [&] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; });
        return QString::fromUtf8(process_.readLine()).trimmed();
    }

    RunLoop& mainQueue_;
    QProcess process_;
    int pid_ = 0;
};

} // namespace scrivet::testing
