#include "ScrivetCore/Support/Clock.hpp"

#include <pthread.h>

#include <thread>

namespace scrivet {

namespace {

// One timer's callback and its target queue, shared by the clock, the handle and the firings
// posted to the queue. A firing runs the callback only while the timer is not cancelled; cancel()
// waits for a callback running on another thread.
struct TimerDelivery : std::enable_shared_from_this<TimerDelivery> {
    TimerDelivery(WorkQueue& queue, std::function<void()> fn) : target(queue), callback(std::move(fn)) {}

    WorkQueue& target;
    std::function<void()> callback;
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
    int running = 0;
    std::thread::id runningThread;

    // Posts one firing; false when the timer is cancelled. The lock is held across post() so that
    // once cancel() has returned the target queue is never touched again.
    bool post() {
        std::lock_guard lock(mutex);
        if (cancelled) return false;
        target.post([self = shared_from_this()] { self->deliver(); });
        return true;
    }

    void deliver() {
        {
            std::lock_guard lock(mutex);
            if (cancelled) return; // posted before cancel(), dropped
            ++running;
            runningThread = std::this_thread::get_id();
        }
        struct Leave {
            TimerDelivery& timer;
            ~Leave() {
                {
                    std::lock_guard lock(timer.mutex);
                    --timer.running;
                }
                timer.changed.notify_all();
            }
        } leave{*this};
        callback(); // what it throws goes to the queue, which logs it or hands it to its drainer
    }

    void cancel() {
        std::unique_lock lock(mutex);
        cancelled = true;
        if (runningThread != std::this_thread::get_id()) changed.wait(lock, [&] { return running == 0; });
    }

    bool isCancelled() {
        std::lock_guard lock(mutex);
        return cancelled;
    }
};

} // namespace

// --- SystemClock -----------------------------------------------------------------------------------

// The clock's timer thread and its schedule, ordered by (deadline, registration order).
struct SystemClock::TimerThread {
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Entry {
        std::shared_ptr<TimerDelivery> delivery;
        std::optional<Duration> interval;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::pair<TimePoint, std::uint64_t>, Entry> schedule;
    std::uint64_t nextId = 0;
    bool stopping = false;
    std::thread thread;

    // With the lock held.
    void add(TimePoint due, Entry entry) {
        schedule.emplace(std::make_pair(due, nextId++), std::move(entry));
        if (!thread.joinable()) thread = std::thread([this] { loop(); });
        changed.notify_all();
    }

    void remove(const TimerDelivery* delivery) {
        std::lock_guard lock(mutex);
        std::erase_if(schedule, [&](const auto& item) { return item.second.delivery.get() == delivery; });
    }

    void loop() {
        pthread_setname_np(pthread_self(), "scrivet-timer");
        std::unique_lock lock(mutex);
        for (;;) {
            if (stopping) return;
            if (schedule.empty()) {
                changed.wait(lock);
                continue;
            }
            const auto due = schedule.begin()->first.first;
            if (std::chrono::steady_clock::now() < due) {
                changed.wait_until(lock, due);
                continue;
            }
            auto entry = std::move(schedule.begin()->second);
            schedule.erase(schedule.begin());
            // The timer's lock is never taken under the schedule's: posting (and asking whether the
            // timer was cancelled) happens outside it. A cancel() that comes in between finds the
            // entry back in the schedule and removes it, or its next firing is refused.
            lock.unlock();
            const bool rearm = entry.delivery->post() && entry.interval && !entry.delivery->isCancelled();
            lock.lock();
            if (rearm)
                add(due + std::chrono::duration_cast<std::chrono::steady_clock::duration>(*entry.interval),
                    std::move(entry));
        }
    }
};

namespace {

class SystemTimer final : public Clock::Timer {
public:
    SystemTimer(std::shared_ptr<SystemClock::TimerThread> timers, std::shared_ptr<TimerDelivery> delivery)
        : timers_(std::move(timers)), delivery_(std::move(delivery)) {}
    ~SystemTimer() override { cancel(); }
    void cancel() override {
        delivery_->cancel();
        timers_->remove(delivery_.get());
    }

private:
    std::shared_ptr<SystemClock::TimerThread> timers_;
    std::shared_ptr<TimerDelivery> delivery_;
};

} // namespace

SystemClock::SystemClock() : timers_(std::make_shared<TimerThread>()) {}

SystemClock::~SystemClock() {
    {
        std::lock_guard lock(timers_->mutex);
        timers_->stopping = true;
    }
    timers_->changed.notify_all();
    if (timers_->thread.joinable()) timers_->thread.join();
}

Date SystemClock::now() const { return std::chrono::system_clock::now(); }

std::uint64_t SystemClock::uptimeNanos() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void SystemClock::sleep(Duration duration, const CancelToken& token) {
    checkCancellation(token);
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    cv.wait_for(lock, token, duration, [] { return false; });
    checkCancellation(token);
}

std::unique_ptr<Clock::Timer> SystemClock::schedule(Duration delay, std::optional<Duration> interval,
                                                    WorkQueue& target, std::function<void()> callback) {
    auto delivery = std::make_shared<TimerDelivery>(target, std::move(callback));
    if (interval && interval->count() <= 0) interval.reset();
    {
        std::lock_guard lock(timers_->mutex);
        const auto due = std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::max(delay, Duration::zero()));
        timers_->add(due, TimerThread::Entry{delivery, interval});
    }
    return std::make_unique<SystemTimer>(timers_, std::move(delivery));
}

std::shared_ptr<SystemClock> SystemClock::shared() {
    static auto instance = std::make_shared<SystemClock>();
    return instance;
}

// --- ManualClock -----------------------------------------------------------------------------------

struct ManualClock::Waiter {
    std::uint64_t id = 0;
    bool isSleeper = false;
    bool fired = false;
    bool resumed = false;
    std::shared_ptr<TimerDelivery> delivery; // timers only
    std::optional<Duration> interval;
};

class ManualClock::ManualTimer final : public Clock::Timer {
public:
    ManualTimer(ManualClock* clock, std::shared_ptr<Waiter> waiter) : clock_(clock), waiter_(std::move(waiter)) {}
    ~ManualTimer() override { cancel(); }
    void cancel() override {
        waiter_->delivery->cancel();
        std::lock_guard lock(clock_->mutex_);
        clock_->removeWaiter(waiter_->id);
    }

private:
    ManualClock* clock_;
    std::shared_ptr<Waiter> waiter_;
};

ManualClock::ManualClock(Date start) : date_(start) {}

Date ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return date_;
}

std::uint64_t ManualClock::uptimeNanos() const {
    std::lock_guard lock(mutex_);
    return uptime_;
}

void ManualClock::removeWaiter(std::uint64_t id) {
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
        if (it->second->id == id) {
            waiters_.erase(it);
            return;
        }
    }
}

void ManualClock::sleep(Duration duration, const CancelToken& token) {
    checkCancellation(token);
    std::unique_lock lock(mutex_);
    if (duration.count() <= 0) return;
    auto waiter = std::make_shared<Waiter>();
    waiter->id = nextId_++;
    waiter->isSleeper = true;
    waiters_.emplace(std::make_pair(uptime_ + static_cast<std::uint64_t>(duration.count()), waiter->id), waiter);
    ++sleepers_;
    cv_.notify_all();
    const bool fired = cv_.wait(lock, token, [&] { return waiter->fired; });
    if (!fired) removeWaiter(waiter->id);
    --sleepers_;
    waiter->resumed = true;
    cv_.notify_all();
    if (!fired) throw CancellationError{};
}

std::unique_ptr<Clock::Timer> ManualClock::schedule(Duration delay, std::optional<Duration> interval,
                                                    WorkQueue& target, std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    auto waiter = std::make_shared<Waiter>();
    waiter->id = nextId_++;
    waiter->delivery = std::make_shared<TimerDelivery>(target, std::move(callback));
    if (interval && interval->count() > 0) waiter->interval = interval;
    const auto due = uptime_ + static_cast<std::uint64_t>(std::max<std::int64_t>(0, delay.count()));
    waiters_.emplace(std::make_pair(due, waiter->id), waiter);
    return std::make_unique<ManualTimer>(this, waiter);
}

void ManualClock::advance(Duration by) {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = uptime_ + static_cast<std::uint64_t>(std::max<std::int64_t>(0, by.count()));
    for (;;) {
        auto it = waiters_.begin();
        if (it == waiters_.end() || it->first.first > target) break;
        const std::uint64_t due = it->first.first;
        auto waiter = it->second;
        waiters_.erase(it);
        date_ += std::chrono::nanoseconds(due - uptime_);
        uptime_ = due;
        if (waiter->isSleeper) {
            waiter->fired = true;
            cv_.notify_all();
            cv_.wait(lock, [&] { return waiter->resumed; });
            continue;
        }
        // As the timer thread does: post outside the clock's lock (the timer's lock is never taken
        // under it), then re-arm a periodic timer unless it was cancelled meanwhile.
        lock.unlock();
        const bool rearm = waiter->delivery->post() && waiter->interval && !waiter->delivery->isCancelled();
        lock.lock();
        if (rearm) {
            waiter->id = nextId_++;
            waiters_.emplace(std::make_pair(due + static_cast<std::uint64_t>(waiter->interval->count()), waiter->id),
                             waiter);
        }
    }
    date_ += std::chrono::nanoseconds(target - uptime_);
    uptime_ = target;
}

void ManualClock::setDate(Date date) {
    std::lock_guard lock(mutex_);
    date_ = date;
}

std::size_t ManualClock::pendingSleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_;
}

bool ManualClock::waitForSleepers(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return sleepers_ >= count; });
}

} // namespace scrivet
