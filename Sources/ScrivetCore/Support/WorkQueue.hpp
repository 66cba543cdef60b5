#pragma once
// Queues that run work in order somewhere else: the main queue (a run loop in tests and command-line
// modes, the Qt event loop in the app) and serial queues on the shared executor.

#include "ScrivetCore/Support/SequenceChecker.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace scrivet {

class Executor;

// Where work is handed over: posted work runs later, in posting order, on the queue's sequence.
class WorkQueue {
public:
    virtual ~WorkQueue() = default;
    virtual void post(std::function<void()> work) = 0;
    // True while the calling code runs on this queue.
    virtual bool isCurrent() const = 0;
};

// Posts `work(owner)` to `queue`, guarded by a weak reference: when the owner has died by the time
// the work runs, the work is dropped.
template <class Owner, class F>
void postGuarded(WorkQueue& queue, std::weak_ptr<Owner> owner, F work) {
    queue.post([owner = std::move(owner), work = std::move(work)]() mutable {
        if (auto alive = owner.lock()) work(*alive);
    });
}

// The queue of the main thread. Objects that belong to the main thread assert it with a
// SequenceChecker bound to this queue.
class MainQueue : public WorkQueue {
public:
    virtual bool isMainThread() const = 0;
    bool isCurrent() const override { return isMainThread(); }
};

// A main queue drained by hand: tests and command-line modes. The main thread is the one that
// created the loop, unless adoptCurrentThread() moved it.
//
// Thread safety: post() and isMainThread() may be called from any thread; the run functions and
// adoptCurrentThread() only on the loop's own thread (asserted), except that adoptCurrentThread()
// is how another thread takes the loop over.
class RunLoop final : public MainQueue {
public:
    RunLoop() = default;
    void post(std::function<void()> work) override;
    bool isMainThread() const override;

    // Runs what is queued now and what that posts, until the queue is empty; returns how many ran.
    // What the work throws reaches the caller.
    std::size_t runUntilIdle();
    // Runs posted work until `done` holds or `timeout` passes on the steady clock; true when done.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Makes the calling thread the loop's thread.
    void adoptCurrentThread();

private:
    SequenceChecker owner_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
};

// Runs work in order, one item at a time, on the shared executor's threads (no thread of its
// own): while it has work, one executor job drains it. What async work throws is logged with the
// queue's label.
//
// Thread safety: every member may be called from any thread. sync() from the queue's own work runs
// inline. The destructor runs what is queued, then returns; called from the queue's own work (an
// owner whose last reference goes there) it returns at once and the queued work still runs.
class SerialQueue final : public WorkQueue {
public:
    explicit SerialQueue(std::string label = {});
    SerialQueue(std::string label, Executor& executor);
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> work) override;
    void async(std::function<void()> work) { post(std::move(work)); }
    // Runs `work` on the queue and waits for it; rethrows what it threw.
    void sync(const std::function<void()>& work);
    bool isCurrent() const override;
    const std::string& label() const { return label_; }

    // A coalescing wake-up: signal() queues one run of the handler unless one is already queued and
    // not yet started, so many signals before the handler runs lead to one run, and a signal while
    // it runs leads to one more. Before a handler is set, or after it was cleared, signals do nothing.
    void setSignalHandler(std::function<void()> handler);
    void signal();

private:
    struct State;
    std::string label_;
    std::shared_ptr<State> state_;
};

} // namespace scrivet
