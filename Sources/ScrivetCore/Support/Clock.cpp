#include "ScrivetCore/Support/Clock.hpp"

namespace scrivet {

// --- SystemClock -----------------------------------------------------------------------------------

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

namespace {

class SystemTimer final : public Clock::Timer {
public:
    SystemTimer(Duration delay, std::optional<Duration> interval, std::function<void()> callback)
        : thread_([delay, interval, fn = std::move(callback)](std::stop_token token) {
              std::mutex mutex;
              std::condition_variable_any cv;
              auto next = std::chrono::steady_clock::now() + delay;
              for (;;) {
                  {
                      std::unique_lock lock(mutex);
                      if (cv.wait_until(lock, token, next, [] { return false; }) || token.stop_requested()) return;
                  }
                  detail::runLoggingErrors("timer", fn);
                  if (!interval) return;
                  next += *interval;
              }
          }) {}
    ~SystemTimer() override { cancel(); }
    void cancel() override {
        if (!thread_.joinable()) return;
        thread_.request_stop();
        if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
        else thread_.join();
    }

private:
    std::jthread thread_;
};

} // namespace

std::unique_ptr<Clock::Timer> SystemClock::schedule(Duration delay, std::optional<Duration> interval,
                                                    std::function<void()> callback) {
    return std::make_unique<SystemTimer>(delay, interval, std::move(callback));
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
    bool cancelled = false;
    bool running = false;
    std::thread::id runningThread;
    std::function<void()> callback;
    std::optional<Duration> interval;
};

class ManualClock::ManualTimer final : public Clock::Timer {
public:
    ManualTimer(ManualClock* clock, std::shared_ptr<Waiter> waiter) : clock_(clock), waiter_(std::move(waiter)) {}
    ~ManualTimer() override { cancel(); }
    void cancel() override {
        std::unique_lock lock(clock_->mutex_);
        if (waiter_->cancelled) return;
        waiter_->cancelled = true;
        clock_->removeWaiter(waiter_->id);
        if (waiter_->running && waiter_->runningThread != std::this_thread::get_id())
            clock_->cv_.wait(lock, [&] { return !waiter_->running; });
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
                                                    std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    auto waiter = std::make_shared<Waiter>();
    waiter->id = nextId_++;
    waiter->callback = std::move(callback);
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
        waiter->running = true;
        waiter->runningThread = std::this_thread::get_id();
        lock.unlock();
        try {
            waiter->callback();
        } catch (...) {
            // The exception goes to the test that advanced; a cancel() waiting elsewhere must not hang.
            lock.lock();
            waiter->running = false;
            cv_.notify_all();
            throw;
        }
        lock.lock();
        waiter->running = false;
        cv_.notify_all();
        if (waiter->interval && !waiter->cancelled) {
            waiters_.emplace(std::make_pair(due + static_cast<std::uint64_t>(waiter->interval->count()), nextId_++), waiter);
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
