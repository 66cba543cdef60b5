#include "ScrivetCore/Support/WorkQueue.hpp"

#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/Executor.hpp"

#include <algorithm>
#include <atomic>
#include <vector>

namespace scrivet {

// --- RunLoop ---------------------------------------------------------------------------------------

void RunLoop::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    cv_.notify_all();
}

bool RunLoop::isMainThread() const { return owner_.isOnSequence(); }

void RunLoop::adoptCurrentThread() { owner_.bindToCurrentThread(); }

std::size_t RunLoop::runUntilIdle() {
    owner_.assertOnSequence("RunLoop::runUntilIdle");
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return ran;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
        ++ran;
    }
}

bool RunLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    owner_.assertOnSequence("RunLoop::runUntil");
    // `done` may turn true on another thread without anything being posted: look again at least
    // this often.
    constexpr auto recheck = std::chrono::milliseconds(5);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        runUntilIdle();
        if (done()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        std::unique_lock lock(mutex_);
        cv_.wait_until(lock, std::min(deadline, now + recheck), [&] { return !queue_.empty(); });
    }
}

// --- SerialQueue -----------------------------------------------------------------------------------

namespace {
// The serial queues whose work the calling thread is running, innermost last (a sync() that
// drains another queue inline nests).
thread_local std::vector<const void*> drainingQueues;

// A drain job hands the rest back to the executor after this many items, so a busy queue does
// not hold a worker while other work waits.
constexpr std::size_t drainBatch = 64;
} // namespace

struct SerialQueue::State : std::enable_shared_from_this<SerialQueue::State> {
    std::string label;
    Executor* executor = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> queue;
    std::shared_ptr<Executor::Job> drainJob; // set while a drain is queued or running
    std::shared_ptr<std::function<void()>> signalHandler; // replaced whole, under the lock
    std::atomic<bool> signalPending{false};

    // With the lock held: hands a drain to the executor.
    void scheduleDrain() {
        drainJob = executor->submit([self = shared_from_this()] { self->drain(); });
    }

    void drain() {
        drainingQueues.push_back(this);
        struct Leave {
            ~Leave() { drainingQueues.pop_back(); }
        } leave;
        for (std::size_t ran = 0;; ++ran) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex);
                if (queue.empty()) {
                    drainJob.reset();
                    changed.notify_all();
                    return;
                }
                if (ran == drainBatch) {
                    scheduleDrain();
                    changed.notify_all();
                    return;
                }
                work = std::move(queue.front());
                queue.pop_front();
            }
            detail::runLoggingErrors("queue " + label, work);
        }
    }

    // Waits until `finished` holds (checked with the lock held). A drain that no worker has taken
    // yet runs here instead, so a saturated executor cannot hold the waiter up.
    template <class Finished>
    void waitFor(Finished finished) {
        std::unique_lock lock(mutex);
        Executor::waitRunningUntaken(lock, changed, finished, [&] {
            return drainJob && !drainJob->isTaken() ? drainJob : nullptr;
        });
    }
};

SerialQueue::SerialQueue(std::string label) : SerialQueue(std::move(label), Executor::shared()) {}

SerialQueue::SerialQueue(std::string label, Executor& executor)
    : label_(std::move(label)), state_(std::make_shared<State>()) {
    state_->label = label_;
    state_->executor = &executor;
}

SerialQueue::~SerialQueue() {
    // From the queue's own work nothing may wait for it; the drain keeps the state alive.
    if (isCurrent()) return;
    state_->waitFor([&] { return state_->queue.empty() && !state_->drainJob; });
}

void SerialQueue::post(std::function<void()> work) {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(std::move(work));
    if (!state_->drainJob) state_->scheduleDrain();
}

void SerialQueue::sync(const std::function<void()>& work) {
    if (isCurrent()) {
        work();
        return;
    }
    bool done = false;
    std::exception_ptr error;
    post([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception(); // rethrown to the caller of sync() below
        }
        std::lock_guard lock(state_->mutex);
        done = true;
        state_->changed.notify_all();
    });
    state_->waitFor([&] { return done; });
    if (error) std::rethrow_exception(error);
}

void SerialQueue::setSignalHandler(std::function<void()> handler) {
    std::lock_guard lock(state_->mutex);
    state_->signalHandler = handler ? std::make_shared<std::function<void()>>(std::move(handler)) : nullptr;
}

void SerialQueue::signal() {
    if (state_->signalPending.exchange(true)) return;
    post([state = std::weak_ptr<State>(state_)] {
        auto alive = state.lock();
        if (!alive) return;
        // Cleared before the handler runs: a signal from now on queues another run.
        alive->signalPending.store(false);
        std::shared_ptr<std::function<void()>> handler;
        {
            std::lock_guard lock(alive->mutex);
            handler = alive->signalHandler;
        }
        if (handler) (*handler)();
    });
}

bool SerialQueue::isCurrent() const {
    return std::find(drainingQueues.begin(), drainingQueues.end(), state_.get()) != drainingQueues.end();
}

} // namespace scrivet
