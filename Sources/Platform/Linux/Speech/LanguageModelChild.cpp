#include "Platform/Linux/Speech/LanguageModelChild.hpp"

#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/RequiredDependency.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace scrivet {

namespace {

const Log childLog("com.scrivet.mac", "speech");

// The making's arguments, in this order, after the command.
constexpr std::size_t makingArguments = 7;

std::string systemError(int error) { return std::strerror(error); }

// A started child: killed and reaped unless it was reaped first, so that none outlives its waiter.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
            reap();
        }
        if (pidfd_ >= 0) ::close(pidfd_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // A descriptor that becomes readable when the child ends.
    int watch() {
        pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd_ < 0) throw std::runtime_error("the language model's child could not be watched: " + systemError(errno));
        return pidfd_;
    }
    // Its wait status; nothing when it cannot be read (its end was taken by someone else).
    std::optional<int> reap() {
        reaped_ = true;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR) return std::nullopt;
        }
        return status;
    }
    void kill() {
        ::kill(pid_, SIGKILL);
        reap();
    }

private:
    pid_t pid_;
    int pidfd_ = -1;
    bool reaped_ = false;
};

// The waiting thread as the queue of the timeout's timer: what the clock posts runs on the waiting
// thread when the queue's descriptor wakes it.
class Waiter final : public WorkQueue {
public:
    Waiter() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (fd_ < 0) throw std::runtime_error("the language model's child could not be waited for: " + systemError(errno));
    }
    ~Waiter() override { ::close(fd_); }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    void post(std::function<void()> work) override {
        {
            std::lock_guard guard(mutex_);
            posted_.push_back(std::move(work));
        }
        wake();
    }
    bool isCurrent() const override { return std::this_thread::get_id() == thread_; }

    int fd() const { return fd_; }
    void wake() {
        const std::uint64_t one = 1;
        while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    // Runs what was posted since the last call.
    void runPosted() {
        std::uint64_t count = 0;
        while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
        }
        std::vector<std::function<void()>> work;
        {
            std::lock_guard guard(mutex_);
            work.swap(posted_);
        }
        for (auto& item : work) item();
    }

private:
    int fd_;
    const std::thread::id thread_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::vector<std::function<void()>> posted_;
};

// The child's wait status in words, or nothing when it made the file.
std::optional<std::string> failureOf(int status) {
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0) return std::nullopt;
        return "the language model's child ended with status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        const char* name = ::sigabbrev_np(WTERMSIG(status));
        return "the language model's child was killed by signal " +
               (name ? "SIG" + std::string(name) : std::to_string(WTERMSIG(status)));
    }
    return "the language model's child ended with wait status " + std::to_string(status);
}

template <typename Number>
std::optional<Number> numberIn(const std::string& text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The posix_spawn settings of a child: standard input and output from and to nothing, standard error
// shared (its log), no other descriptor, every signal at its default and none blocked.
class SpawnSettings {
public:
    SpawnSettings() {
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        posix_spawnattr_init(&attributes);
        sigset_t none, all;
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

} // namespace

LanguageModelChild::LanguageModelChild(Options options) : options_(std::move(options)) {
    requiredClock(options_.clock, "LanguageModelChild");
    if (options_.command.empty()) throw std::invalid_argument("LanguageModelChild needs a command");
}

std::vector<std::string> LanguageModelChild::commandOfThisProgram() {
    return {"/proc/self/exe", languageModelChildArgument};
}

void LanguageModelChild::operator()(const LanguageModelMaking& making) const {
    checkCancellation(options_.stop);
    auto arguments = options_.command;
    for (auto argument : {making.folder.string(), std::to_string(making.ngrams), making.languageModel.string(),
                          std::to_string(making.vocabulary), making.binary.string(), making.scratch.string(),
                          std::to_string(::getpid())})
        arguments.push_back(std::move(argument));
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The waiter first: when it cannot be made, no child has started.
    Waiter waiter;
    bool timedOut = false; // set on the waiting thread, by the timer's work posted to the waiter
    pid_t pid = 0;
    {
        const SpawnSettings settings;
        if (const int error = ::posix_spawn(&pid, argv[0], &settings.actions, &settings.attributes, argv.data(), environ); error != 0)
            throw std::runtime_error("the language model's child could not be started: " + systemError(error));
    }
    Child child(pid);
    const int ended = child.watch();
    const auto timer = options_.clock->schedule(options_.timeout, std::nullopt, waiter, [&timedOut] { timedOut = true; });
    const std::stop_callback onStop(options_.stop, [&waiter] { waiter.wake(); });
    if (options_.started) options_.started(pid);
    childLog.info("event=speech_language_model_child_started " + Log::kv("pid", static_cast<std::int64_t>(pid)));
    for (;;) {
        pollfd descriptors[2] = {{ended, POLLIN, 0}, {waiter.fd(), POLLIN, 0}};
        if (::poll(descriptors, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("the language model's child could not be waited for: " + systemError(errno));
        }
        if (descriptors[1].revents != 0) waiter.runPosted();
        if (options_.stop.stop_requested()) {
            child.kill();
            throw CancellationError{};
        }
        if (timedOut) {
            child.kill();
            throw std::runtime_error("the language model's child was killed after running " +
                                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options_.timeout).count()) +
                                     " s");
        }
        if (descriptors[0].revents != 0) break;
    }
    const auto status = child.reap();
    if (!status) throw std::runtime_error("the language model's child's end could not be read");
    if (const auto failure = failureOf(*status)) throw std::runtime_error(*failure);
}

int runLanguageModelChild(std::span<const std::string> arguments) {
    if (arguments.size() != makingArguments) {
        childLog.error("event=speech_language_model_child_refused " + Log::kv("arguments", static_cast<std::int64_t>(arguments.size())));
        return 2;
    }
    const auto ngrams = numberIn<std::size_t>(arguments[1]);
    const auto vocabulary = numberIn<std::size_t>(arguments[3]);
    const auto parent = numberIn<pid_t>(arguments[6]);
    if (!ngrams || !vocabulary || !parent) {
        childLog.error("event=speech_language_model_child_refused reason=numbers");
        return 2;
    }
    // Started as /proc/self/exe it would show as "exe" in process lists.
    ::prctl(PR_SET_NAME, "scrivet-lm-cut");
    // Killed when the thread that waits for it ends (its process has ended, or is ending): nobody
    // would check what it writes.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != *parent) return 1;
    try {
        makeCutDownLanguageModelFile({.languageModel = arguments[2],
                                      .vocabulary = *vocabulary,
                                      .folder = arguments[0],
                                      .ngrams = *ngrams,
                                      .binary = arguments[4],
                                      .scratch = arguments[5]});
        return 0;
    } catch (...) {
        childLog.error("event=speech_language_model_child_failed " +
                       Log::kv("reason", Log::describe(std::current_exception())));
        return 1;
    }
}

} // namespace scrivet
