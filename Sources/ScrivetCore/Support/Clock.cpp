#include "ScrivetCore/Support/Clock.hpp"

#include <pthread.h>

#include <algorithm>
#include <thread>
#include <vector>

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

struct ManualClock::State {
    struct Waiter {
        std::uint64_t id = 0;
        bool isSleeper = false;
        bool fired = false;
        bool resumed = false;
        std::shared_ptr<TimerDelivery> delivery; // timers only
        std::optional<Duration> interval;
    };

    mutable std::mutex mutex;
    mutable std::condition_variable_any cv;
    Date date;
    std::uint64_t uptime = 0;
    std::uint64_t nextId = 0;
    // Ordered by (deadline, registration order).
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::shared_ptr<Waiter>> waiters;
    std::size_t sleepers = 0;
    bool ended = false; // the clock is gone: sleepers wake cancelled, nothing is scheduled any more

    // With the lock held.
    void removeWaiter(std::uint64_t id) {
        for (auto it = waiters.begin(); it != waiters.end(); ++it) {
            if (it->second->id == id) {
                waiters.erase(it);
                return;
            }
        }
    }
};

class ManualClock::ManualTimer final : public Clock::Timer {
public:
    ManualTimer(std::shared_ptr<State> state, std::shared_ptr<State::Waiter> waiter)
        : state_(std::move(state)), waiter_(std::move(waiter)) {}
    ~ManualTimer() override { cancel(); }
    void cancel() override {
        waiter_->delivery->cancel();
        std::lock_guard lock(state_->mutex);
        state_->removeWaiter(waiter_->id);
    }

private:
    std::shared_ptr<State> state_;
    std::shared_ptr<State::Waiter> waiter_;
};

ManualClock::ManualClock(Date start) : state_(std::make_shared<State>()) { state_->date = start; }

ManualClock::~ManualClock() {
    std::vector<std::shared_ptr<State::Waiter>> dropped; // released after the lock: callbacks own things
    std::unique_lock lock(state_->mutex);
    state_->ended = true;
    // Timers left behind never fire; their handles find nothing to remove.
    for (auto it = state_->waiters.begin(); it != state_->waiters.end();) {
        if (it->second->isSleeper) {
            ++it;
            continue;
        }
        dropped.push_back(std::move(it->second));
        it = state_->waiters.erase(it);
    }
    state_->cv.notify_all();
    // The sleepers leave sleep() cancelled; each holds the state, so none waits on freed memory.
    state_->cv.wait(lock, [&] { return state_->sleepers == 0; });
}

Date ManualClock::now() const {
    std::lock_guard lock(state_->mutex);
    return state_->date;
}

std::uint64_t ManualClock::uptimeNanos() const {
    std::lock_guard lock(state_->mutex);
    return state_->uptime;
}

void ManualClock::sleep(Duration duration, const CancelToken& token) {
    checkCancellation(token);
    const auto state = state_;
    std::unique_lock lock(state->mutex);
    if (state->ended) throw CancellationError{};
    if (duration.count() <= 0) return;
    auto waiter = std::make_shared<State::Waiter>();
    waiter->id = state->nextId++;
    waiter->isSleeper = true;
    state->waiters.emplace(std::make_pair(state->uptime + static_cast<std::uint64_t>(duration.count()), waiter->id),
                           waiter);
    ++state->sleepers;
    state->cv.notify_all();
    const bool fired = state->cv.wait(lock, token, [&] { return waiter->fired || state->ended; }) && waiter->fired;
    if (!fired) state->removeWaiter(waiter->id);
    --state->sleepers;
    waiter->resumed = true;
    state->cv.notify_all();
    if (!fired) throw CancellationError{};
}

std::unique_ptr<Clock::Timer> ManualClock::schedule(Duration delay, std::optional<Duration> interval,
                                                    WorkQueue& target, std::function<void()> callback) {
    std::lock_guard lock(state_->mutex);
    auto waiter = std::make_shared<State::Waiter>();
    waiter->id = state_->nextId++;
    waiter->delivery = std::make_shared<TimerDelivery>(target, std::move(callback));
    if (interval && interval->count() > 0) waiter->interval = interval;
    const auto due = state_->uptime + static_cast<std::uint64_t>(std::max<std::int64_t>(0, delay.count()));
    state_->waiters.emplace(std::make_pair(due, waiter->id), waiter);
    return std::make_unique<ManualTimer>(state_, waiter);
}

void ManualClock::advance(Duration by) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    const std::uint64_t target = s.uptime + static_cast<std::uint64_t>(std::max<std::int64_t>(0, by.count()));
    for (;;) {
        auto it = s.waiters.begin();
        if (it == s.waiters.end() || it->first.first > target) break;
        const std::uint64_t due = it->first.first;
        auto waiter = it->second;
        s.waiters.erase(it);
        s.date += std::chrono::nanoseconds(due - s.uptime);
        s.uptime = due;
        if (waiter->isSleeper) {
            waiter->fired = true;
            s.cv.notify_all();
            s.cv.wait(lock, [&] { return waiter->resumed; });
            continue;
        }
        // As the timer thread does: post outside the clock's lock (the timer's lock is never taken
        // under it), then re-arm a periodic timer unless it was cancelled meanwhile.
        lock.unlock();
        const bool rearm = waiter->delivery->post() && waiter->interval && !waiter->delivery->isCancelled();
        lock.lock();
        if (rearm) {
            waiter->id = s.nextId++;
            s.waiters.emplace(std::make_pair(due + static_cast<std::uint64_t>(waiter->interval->count()), waiter->id),
                              waiter);
        }
    }
    s.date += std::chrono::nanoseconds(target - s.uptime);
    s.uptime = target;
}

void ManualClock::setDate(Date date) {
    std::lock_guard lock(state_->mutex);
    state_->date = date;
}

std::size_t ManualClock::pendingSleepers() const {
    std::lock_guard lock(state_->mutex);
    return state_->sleepers;
}

std::size_t ManualClock::pendingTimers() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<std::size_t>(
        std::count_if(state_->waiters.begin(), state_->waiters.end(), [](const auto& item) { return !item.second->isSleeper; }));
}

bool ManualClock::waitForSleepers(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->cv.wait_for(lock, timeout, [&] { return state_->sleepers >= count; });
}

} // namespace scrivet
