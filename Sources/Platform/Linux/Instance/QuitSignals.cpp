/*
 * Turns SIGTERM and SIGINT into an ordinary quit of the Qt event loop by way of a non-blocking
 * self-pipe. The handler writes the signal's number, a socket notifier on the read end drains it
 * and calls quit(), and the aboutToQuit connection then runs the caller's callback. The handler
 * finds the pipe through a file-wide atomic, so there is room for one installation at a time. Impl
 * owns the pipe, the connections and the saved dispositions, and takes them down in the reverse
 * order of install().
 */
#include "Platform/Linux/Instance/QuitSignals.hpp"

#include "ScrivetCore/Support/Log.hpp"

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace scrivet {

namespace {

// The write end of the current self-pipe, read by the signal handler.
std::atomic<int> quitPipeWriteEnd{-1};

extern "C" void onQuitSignal(int signal) {
    // write() may change errno, and the code the signal interrupted may be about to read its own.
    const int savedErrno = errno;
    const int fd = quitPipeWriteEnd.load();
    if (fd >= 0) {
        const auto byte = static_cast<char>(signal);
        // A full pipe already holds a quit: the byte may be dropped.
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

constexpr int kQuitSignals[] = {SIGTERM, SIGINT};

} // namespace

struct QuitSignals::Impl {
    int pipe[2] = {-1, -1};
    struct sigaction previous[std::size(kQuitSignals)] = {};
    std::unique_ptr<QSocketNotifier> notifier;
    QMetaObject::Connection aboutToQuit;
    std::function<void()> onQuit;
    bool ran = false;

    // The handlers go first, so that no signal writes to a descriptor number that has been closed
    // and perhaps reused; the notifier goes before the pipe it watches.
    ~Impl() {
        for (std::size_t i = 0; i < std::size(kQuitSignals); ++i) ::sigaction(kQuitSignals[i], &previous[i], nullptr);
        quitPipeWriteEnd = -1;
        QObject::disconnect(aboutToQuit);
        notifier.reset();
        for (int fd : pipe)
            if (fd >= 0) ::close(fd);
    }
};

std::unique_ptr<QuitSignals> QuitSignals::install(std::function<void()> onQuit) {
    const Log log("com.scrivet.mac", "termination");
    auto* application = QCoreApplication::instance();
    if (application == nullptr) {
        log.error("event=quit_signals_not_installed reason=no_application");
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->onQuit = std::move(onQuit);
    if (::pipe2(impl->pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        log.error("event=quit_signals_not_installed " + Log::kv("error", std::strerror(errno)));
        return nullptr;
    }
    // Moving the unique_ptr later leaves the Impl where it is, so the lambdas can hold its plain
    // address.
    auto* state = impl.get();
    impl->notifier = std::make_unique<QSocketNotifier>(impl->pipe[0], QSocketNotifier::Read);
    QObject::connect(impl->notifier.get(), &QSocketNotifier::activated, application, [state] {
        char bytes[64];
        int signal = 0;
        // Non-blocking reads empty the pipe, so several signals make one quit; SIGINT (2) followed
        // by SIGTERM (15) is logged as 15.
        for (ssize_t count = 0; (count = ::read(state->pipe[0], bytes, sizeof bytes)) > 0;) signal = bytes[count - 1];
        Log("com.scrivet.mac", "termination").notice("event=quit_signal " + Log::kv("signal", signal));
        QCoreApplication::quit();
    });
    impl->aboutToQuit = QObject::connect(application, &QCoreApplication::aboutToQuit, application, [state] {
        if (state->ran) return;
        state->ran = true;
        if (state->onQuit) state->onQuit();
    });
    // Published before the handlers are set, so that the first signal already finds the pipe.
    quitPipeWriteEnd = impl->pipe[1];
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kQuitSignals); ++i) ::sigaction(kQuitSignals[i], &action, &impl->previous[i]);
    return std::unique_ptr<QuitSignals>(new QuitSignals(std::move(impl)));
}

QuitSignals::QuitSignals(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

QuitSignals::~QuitSignals() = default;

} // namespace scrivet
