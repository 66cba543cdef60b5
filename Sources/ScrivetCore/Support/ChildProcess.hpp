#pragma once
// A program run as a child process: started with posix_spawn (never fork: the app has threads),
// waited for until it ends, a deadline on the clock passes or a stop is asked, then killed when it did
// not end, and always reaped, so that no child outlives its waiter as a zombie.

#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/Date.hpp"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace scrivet {

class Clock;

// What a child's standard stream is joined to.
enum class ChildStream {
    nothing,   // /dev/null
    inherited, // this process's
};

// How a child starts. No other descriptor of this process reaches it, no signal is blocked and every
// signal has its default action.
struct ChildSpawn {
    // The program and its arguments; the program is taken as a path, or looked for on PATH with
    // `searchPath` when it has no "/".
    std::vector<std::string> arguments;
    bool searchPath = false;
    // The child's environment ("NAME=value"); none: this process's, as it is at the start.
    std::optional<std::vector<std::string>> environment;
    ChildStream input = ChildStream::nothing;
    ChildStream output = ChildStream::nothing;
    ChildStream error = ChildStream::inherited;
};

// How a child's wait ended.
struct ChildOutcome {
    struct Exited {
        int code = 0;
        bool operator==(const Exited&) const = default;
    };
    struct Signalled {
        int signal = 0;
        bool operator==(const Signalled&) const = default;
    };
    struct TimedOut { // killed at the deadline
        bool operator==(const TimedOut&) const = default;
    };
    struct Stopped { // killed when the stop was asked
        bool operator==(const Stopped&) const = default;
    };
    struct NotStarted {
        std::string error; // the system's text of why
        bool operator==(const NotStarted&) const = default;
    };
    struct Unread { // reaped, but its end could not be read (someone else took it)
        std::string error;
        bool operator==(const Unread&) const = default;
    };
    struct Unwaited { // killed, as the system refused the means to wait: "could not be watched: ..."
        std::string error;
        bool operator==(const Unwaited&) const = default;
    };
    std::variant<Exited, Signalled, TimedOut, Stopped, NotStarted, Unread, Unwaited> value;

    template <class Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }
    // Exited with status 0.
    bool succeeded() const { return value == decltype(value)(Exited{0}); }
    bool operator==(const ChildOutcome&) const = default;
};

// The end of a wait, on a clock's monotonic time. Fixed before the wait, so that time the clock moves
// between the start and the wait counts.
struct ChildDeadline {
    Clock& clock;
    std::uint64_t uptimeNanos = 0;

    // `wait` from now.
    static ChildDeadline after(Clock& clock, Duration wait);
};

// One child, started by the constructor. A child not reaped when the object goes is killed (SIGKILL)
// and reaped then.
//
// Thread safety: one thread at a time calls the members; the stop token of a wait may be asked from
// any thread, and the deadline's clock fires on its own.
class ChildProcess {
public:
    explicit ChildProcess(const ChildSpawn& spawn);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The child's process id; none when it could not start.
    std::optional<pid_t> pid() const;

    // Waits until the child ends, `deadline` passes or `stop` is asked (the deadline and the stop are
    // looked at before the child's end, and once passed they win), killing it in the last two cases;
    // returns when it has been reaped. Called again, it returns the same outcome.
    ChildOutcome wait(std::optional<ChildDeadline> deadline = std::nullopt, const CancelToken& stop = {});

    // Starts the child and waits for it.
    static ChildOutcome run(const ChildSpawn& spawn, std::optional<ChildDeadline> deadline = std::nullopt,
                            const CancelToken& stop = {});

private:
    // Kills the child unless it was reaped, then reaps it; the outcome `killed` unless its end was read first.
    ChildOutcome killAndReap(ChildOutcome killed);
    // Reaps the child (blocking) and records its outcome.
    ChildOutcome reap();

    pid_t pid_ = 0;
    std::optional<ChildOutcome> outcome_; // set once reaped, or when it never started
};

} // namespace scrivet
