#pragma once
// SIGTERM and SIGINT as a quit of the Qt application, and the one place the termination runs.

#include <functional>
#include <memory>

namespace scrivet {

// While installed, SIGTERM and SIGINT write a byte into a self-pipe (the only thing a signal handler may
// safely do); the event loop reads it and quits the application. `onQuit` runs at the application's
// aboutToQuit, whatever asked for the quit (a signal, the menu, the session), and at most once.
// Uninstalling restores the signals' previous dispositions.
//
// Thread safety: main thread only; one instance at a time. Needs a QCoreApplication.
class QuitSignals {
public:
    // Null, with a log record, when the pipe or the handlers cannot be set up.
    static std::unique_ptr<QuitSignals> install(std::function<void()> onQuit);
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    struct Impl;

private:
    explicit QuitSignals(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace scrivet
