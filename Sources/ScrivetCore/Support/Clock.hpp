#pragma once
// Time as the core sees it: dates, monotonic readings, sleeps and timers, all through one Clock so
// that tests can drive virtual time.

#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/Date.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace scrivet {


class Clock {
public:
    virtual ~Clock() = default;
    virtual Date now() const = 0;
    // Monotonic time since an arbitrary origin, in nanoseconds.
    virtual std::uint64_t uptimeNanos() const = 0;
    // Blocks for `duration`; throws CancellationError when the token is cancelled first.
    virtual void sleep(Duration duration, const CancelToken& token = {}) = 0;

    // A timer whose callback is delivered to `target` after `delay`, then every `interval` when one
    // is given: the clock's timer thread (or ManualClock::advance) posts each firing to the queue,
    // and the callback runs there, never on a timer thread. Each firing is its own delivery, posted in
    // deadline order. Cancelled when the returned handle is destroyed or cancel() is called: after
    // cancel() returns no callback runs, firings already posted but not yet run are dropped, and a
    // callback running on another thread has returned. `target` must outlive the timer.
    //
    // Thread safety: cancel() may be called from any thread, the callback itself included.
    class Timer {
    public:
        virtual ~Timer() = default;
        virtual void cancel() = 0;
    };
    virtual std::unique_ptr<Timer> schedule(Duration delay, std::optional<Duration> interval, WorkQueue& target,
                                            std::function<void()> callback) = 0;
};

// The real clocks of the machine. All timers of one clock share one timer thread, started with the
// first timer and joined by the destructor (timers left then never fire).
//
// Thread safety: every member may be called from any thread.
class SystemClock final : public Clock {
public:
    SystemClock();
    ~SystemClock() override;
    SystemClock(const SystemClock&) = delete;
    SystemClock& operator=(const SystemClock&) = delete;

    Date now() const override;
    std::uint64_t uptimeNanos() const override;
    void sleep(Duration duration, const CancelToken& token = {}) override;
    std::unique_ptr<Timer> schedule(Duration delay, std::optional<Duration> interval, WorkQueue& target,
                                    std::function<void()> callback) override;

    static std::shared_ptr<SystemClock> shared();

    struct TimerThread; // the timer thread and its schedule (Clock.cpp)

private:
    std::shared_ptr<TimerThread> timers_;
};

// Virtual time for tests: nothing moves until advance() is called. Sleeps and timers whose
// deadline is reached fire in deadline order (ties in the order they were registered): a sleeper
// wakes, a timer's firing is posted to its target queue exactly as SystemClock's timer thread
// does, so the callback runs when that queue runs it, on the queue's thread (a test drains its
// RunLoop, or syncs its SerialQueue). advance() returns once every sleeper it woke has left sleep().
//
// Its timers and sleepers share the clock's state: a timer handle may outlive the clock (cancelling
// or destroying it then does nothing), and the clock's end wakes every thread still asleep on it
// with CancellationError, since time will never move for them again.
//
// Thread safety: every member may be called from any thread; the destructor only once no call of
// another thread is under way (sleepers excepted: it wakes them).
class ManualClock final : public Clock {
public:
    explicit ManualClock(Date start = Date{} + std::chrono::hours(24 * 365 * 56));
    ~ManualClock() override;
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    Date now() const override;
    std::uint64_t uptimeNanos() const override;
    void sleep(Duration duration, const CancelToken& token = {}) override;
    std::unique_ptr<Timer> schedule(Duration delay, std::optional<Duration> interval, WorkQueue& target,
                                    std::function<void()> callback) override;

    void advance(Duration by);
    // Moves the date without moving monotonic time (a wall-clock change).
    void setDate(Date date);
    std::size_t pendingSleepers() const;
    // Timers scheduled and neither cancelled nor done: what would wake an idle program.
    std::size_t pendingTimers() const;
    // Waits, in real time bounded by `timeout`, until at least `count` threads sleep on the clock.
    bool waitForSleepers(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    struct State; // the schedule, shared with the clock's timers and sleepers (Clock.cpp)

private:
    class ManualTimer;
    std::shared_ptr<State> state_;
};

} // namespace scrivet
