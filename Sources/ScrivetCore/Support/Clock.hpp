#pragma once
// Time as the core sees it: dates, monotonic readings, sleeps and timers, all through one Clock so
// that tests can drive virtual time.

#include "ScrivetCore/Support/Concurrency.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace scrivet {

using Date = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

class Clock {
public:
    virtual ~Clock() = default;
    virtual Date now() const = 0;
    // Monotonic time since an arbitrary origin, in nanoseconds.
    virtual std::uint64_t uptimeNanos() const = 0;
    // Blocks for `duration`; throws CancellationError when the token is cancelled first.
    virtual void sleep(Duration duration, const CancelToken& token = {}) = 0;

    // A timer that calls `callback` after `delay`, then every `interval` when one is given.
    // Cancelled when the returned handle is destroyed or cancel() is called; the callback runs on
    // a thread of the clock's choosing and never after cancel() has returned.
    class Timer {
    public:
        virtual ~Timer() = default;
        virtual void cancel() = 0;
    };
    virtual std::unique_ptr<Timer> schedule(Duration delay, std::optional<Duration> interval,
                                            std::function<void()> callback) = 0;
};

// The real clocks of the machine.
class SystemClock final : public Clock {
public:
    Date now() const override;
    std::uint64_t uptimeNanos() const override;
    void sleep(Duration duration, const CancelToken& token = {}) override;
    std::unique_ptr<Timer> schedule(Duration delay, std::optional<Duration> interval,
                                    std::function<void()> callback) override;

    static std::shared_ptr<SystemClock> shared();
};

// Virtual time for tests: nothing moves until advance() is called. Sleeps and timers whose
// deadline is reached fire in deadline order (ties in the order they were registered); advance()
// returns once every sleeper it woke has left sleep() and every timer callback has returned.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Date start = Date{} + std::chrono::hours(24 * 365 * 56));

    Date now() const override;
    std::uint64_t uptimeNanos() const override;
    void sleep(Duration duration, const CancelToken& token = {}) override;
    std::unique_ptr<Timer> schedule(Duration delay, std::optional<Duration> interval,
                                    std::function<void()> callback) override;

    void advance(Duration by);
    // Moves the date without moving monotonic time (a wall-clock change).
    void setDate(Date date);
    std::size_t pendingSleepers() const;
    // Waits, in real time bounded by `timeout`, until at least `count` threads sleep on the clock.
    bool waitForSleepers(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    struct Waiter;
    class ManualTimer;
    friend class ManualTimer;
    void removeWaiter(std::uint64_t id);

    mutable std::mutex mutex_;
    mutable std::condition_variable_any cv_;
    Date date_;
    std::uint64_t uptime_ = 0;
    std::uint64_t nextId_ = 0;
    // Ordered by (deadline, registration order).
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::shared_ptr<Waiter>> waiters_;
    std::size_t sleepers_ = 0;
};

} // namespace scrivet
