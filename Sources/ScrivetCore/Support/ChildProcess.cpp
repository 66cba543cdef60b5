#include "ScrivetCore/Support/ChildProcess.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/OwnedDescriptor.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace scrivet {

namespace {

// The waiting thread's wake-up, written by the stop's callback and by the deadline's timer. A clock
// reaches a thread only through a queue, and the manual clock's time moves without the real one, so a
// poll timeout cannot stand in for it: the timer's queue is this one. Its firing carries nothing the
// waiter needs (the waiter asks the clock whether the deadline passed), so what the clock posts is
// dropped here, never run: running it here would take the timer's lock, which the clock holds while
// posting.
class WakeQueue final : public WorkQueue {
public:
    explicit WakeQueue(int fd) : fd_(fd) {}
    void post(std::function<void()>) override { wake(); }
    bool isCurrent() const override { return false; }

    void wake() const {
        const std::uint64_t one = 1;
        while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    void drain() const {
        std::uint64_t count = 0;
        while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
        }
    }

private:
    int fd_;
};

// The posix_spawn settings of a child: its three streams, no other descriptor, every signal at its
// default and none blocked.
class SpawnSettings {
public:
    explicit SpawnSettings(const ChildSpawn& spawn) {
        posix_spawn_file_actions_init(&actions);
        const struct {
            ChildStream stream;
            int flags;
        } streams[] = {{spawn.input, O_RDONLY}, {spawn.output, O_WRONLY}, {spawn.error, O_WRONLY}};
        for (int fd = 0; fd < 3; ++fd) {
            if (streams[fd].stream == ChildStream::nothing)
                posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", streams[fd].flags, 0);
        }
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSettings() {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// The words as the null-ended array of pointers that exec takes; they must outlive it.
std::vector<char*> pointersTo(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    pointers.reserve(words.size() + 1);
    for (auto& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

ChildOutcome outcomeOf(int status) {
    if (WIFEXITED(status)) return {ChildOutcome::Exited{WEXITSTATUS(status)}};
    if (WIFSIGNALED(status)) return {ChildOutcome::Signalled{WTERMSIG(status)}};
    return {ChildOutcome::Unread{"wait status " + std::to_string(status)}};
}

} // namespace

ChildDeadline ChildDeadline::after(Clock& clock, Duration wait) {
    return {clock, clock.uptimeNanos() + static_cast<std::uint64_t>(std::max(wait, Duration::zero()).count())};
}

ChildProcess::ChildProcess(const ChildSpawn& spawn) {
    if (spawn.arguments.empty()) throw std::invalid_argument("ChildProcess needs a program");
    auto arguments = spawn.arguments;
    const auto argv = pointersTo(arguments);
    std::vector<std::string> variables;
    std::vector<char*> environment;
    if (spawn.environment) {
        variables = *spawn.environment;
        environment = pointersTo(variables);
    }
    char* const* envp = spawn.environment ? environment.data() : environ;
    const SpawnSettings settings(spawn);
    const int error = spawn.searchPath
                          ? ::posix_spawnp(&pid_, argv[0], &settings.actions, &settings.attributes, argv.data(), envp)
                          : ::posix_spawn(&pid_, argv[0], &settings.actions, &settings.attributes, argv.data(), envp);
    if (error != 0) outcome_ = ChildOutcome{ChildOutcome::NotStarted{std::strerror(error)}};
}

ChildProcess::~ChildProcess() {
    if (!outcome_) killAndReap({ChildOutcome::Stopped{}});
}

std::optional<pid_t> ChildProcess::pid() const {
    if (outcome_ && outcome_->as<ChildOutcome::NotStarted>()) return std::nullopt;
    return pid_;
}

ChildOutcome ChildProcess::reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            outcome_ = ChildOutcome{ChildOutcome::Unread{std::strerror(errno)}};
            return *outcome_;
        }
    }
    outcome_ = outcomeOf(status);
    return *outcome_;
}

ChildOutcome ChildProcess::killAndReap(ChildOutcome killed) {
    if (outcome_) return *outcome_;
    ::kill(pid_, SIGKILL);
    const auto ended = reap();
    // An end that could not be read stays unread; otherwise the child counts as killed, even if it
    // ended on its own just before.
    if (!ended.as<ChildOutcome::Unread>()) outcome_ = std::move(killed);
    return *outcome_;
}

ChildOutcome ChildProcess::wait(std::optional<ChildDeadline> deadline, const CancelToken& stop) {
    if (outcome_) return *outcome_;
    // Nothing can end the wait early: the child's end is all there is to wait for.
    if (!deadline && !stop.stop_possible()) return reap();
    if (stop.stop_requested()) return killAndReap({ChildOutcome::Stopped{}});

    const auto refused = [this](const char* what) {
        const int error = errno;
        return killAndReap({ChildOutcome::Unwaited{std::string(what) + ": " + std::strerror(error)}});
    };
    const OwnedDescriptor ended(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    if (ended.fd < 0) return refused("could not be watched");
    const OwnedDescriptor wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wakeFd.fd < 0) return refused("could not be waited for");
    WakeQueue wake(wakeFd.fd);

    std::unique_ptr<Clock::Timer> timer;
    if (deadline) {
        const auto now = deadline->clock.uptimeNanos();
        const auto left = deadline->uptimeNanos > now ? deadline->uptimeNanos - now : 0;
        timer = deadline->clock.schedule(Duration(static_cast<Duration::rep>(left)), std::nullopt, wake, [] {});
    }
    const std::stop_callback onStop(stop, [&wake] { wake.wake(); });
    bool childEnded = false;
    for (;;) {
        if (stop.stop_requested()) return killAndReap({ChildOutcome::Stopped{}});
        if (deadline && deadline->clock.uptimeNanos() >= deadline->uptimeNanos)
            return killAndReap({ChildOutcome::TimedOut{}});
        if (childEnded) return reap();
        pollfd descriptors[2] = {{ended.fd, POLLIN, 0}, {wakeFd.fd, POLLIN, 0}};
        if (::poll(descriptors, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return refused("could not be waited for");
        }
        if (descriptors[1].revents != 0) wake.drain();
        childEnded = descriptors[0].revents != 0;
    }
}

ChildOutcome ChildProcess::run(const ChildSpawn& spawn, std::optional<ChildDeadline> deadline, const CancelToken& stop) {
    ChildProcess child(spawn);
    return child.wait(deadline, stop);
}

} // namespace scrivet
