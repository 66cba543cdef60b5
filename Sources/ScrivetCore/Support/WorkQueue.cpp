#include "ScrivetCore/Support/WorkQueue.hpp"

#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/Executor.hpp"
#include "ScrivetCore/Support/FifoRing.hpp"

#include <algorithm>
#include <atomic>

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
// The serial queues whose work the calling thread is running, innermost first (a sync() that
// drains another queue inline nests). Frames live on the stack: entering a queue allocates nothing.
struct DrainFrame {
    const void* queue;
    DrainFrame* outer;
};
thread_local DrainFrame* innermostDrain = nullptr;

// A drain job hands the rest back to the executor after this many items, so a busy queue does
// not hold a worker while other work waits.
constexpr std::size_t drainBatch = 64;
} // namespace

// Waking a warm queue allocates nothing: the queue's buffer keeps its room, the drain job holds a
// plain pointer (so its function needs no storage of its own, and the executor recycles the job's
// block), and a signal is a work item that holds a plain pointer too.
struct SerialQueue::State : std::enable_shared_from_this<SerialQueue::State> {
    std::string label;
    std::string where; // "queue <label>", for the log of work that threw
    Executor* executor = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    detail::FifoRing<std::function<void()>> queue;
    std::shared_ptr<Executor::Job> drainJob; // set while a drain is queued or running
    std::shared_ptr<State> keepAlive;        // likewise: queued work outlives the queue object
    std::shared_ptr<std::function<void()>> signalHandler; // replaced whole, under the lock
    std::atomic<bool> signalPending{false};

    // With the lock held: hands a drain to the executor.
    void scheduleDrain() {
        if (!keepAlive) keepAlive = shared_from_this();
        drainJob = executor->submit([this] { drain(); });
    }

    void drain() {
        DrainFrame frame{this, innermostDrain};
        innermostDrain = &frame;
        struct Leave {
            DrainFrame& frame;
            ~Leave() { innermostDrain = frame.outer; }
        } leave{frame};
        std::shared_ptr<State> self; // may be the last reference: released after the lock
        for (std::size_t ran = 0;; ++ran) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex);
                if (queue.empty()) {
                    drainJob.reset();
                    self = std::move(keepAlive);
                    changed.notify_all();
                    return;
                }
                if (ran == drainBatch) {
                    scheduleDrain();
                    changed.notify_all();
                    return;
                }
                work = queue.pop_front();
            }
            detail::runLoggingErrors(where, work);
        }
    }

    void runSignal() {
        // Cleared before the handler runs: a signal from now on queues another run.
        signalPending.store(false);
        std::shared_ptr<std::function<void()>> handler;
        {
            std::lock_guard lock(mutex);
            handler = signalHandler;
        }
        if (handler) (*handler)();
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
    state_->where = "queue " + label_;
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
    // The item runs inside a drain, which holds the state: a plain pointer is enough, and it fits
    // the function's own storage.
    post([state = state_.get()] { state->runSignal(); });
}

bool SerialQueue::isCurrent() const {
    for (const DrainFrame* frame = innermostDrain; frame; frame = frame->outer)
        if (frame->queue == state_.get()) return true;
    return false;
}

} // namespace scrivet
