#pragma once
// A worker's step on the main thread: the work is posted to the main queue and the worker waits for
// it. The wait gives up when `giveUp` stops (the owner's task scope shutting down) before the work has
// begun, or when the queue drops the work unrun, so an owner that joins its workers on the main thread
// never waits for a main-thread turn that will not come. Work that has begun is waited for: it may use
// the worker's stack.

#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace scrivet {

// True when the work ran; false when the wait gave up first (the work then never runs). Rethrows
// what the work threw. On the main thread the work runs at once, unless `giveUp` has stopped.
// `meanwhile`, when given, runs on the calling thread once the work is posted (after it on the main
// thread), so the two overlap; the wait comes after it, and what it throws is rethrown after the wait.
//
// Thread safety: any thread.
inline bool runOnMain(MainQueue& queue, const CancelToken& giveUp, const std::function<void()>& work,
                      const std::function<void()>& meanwhile = {}) {
    if (giveUp.stop_requested()) return false;
    if (queue.isMainThread()) {
        work();
        if (meanwhile) meanwhile();
        return true;
    }
    enum class Phase { pending, running, done, abandoned };
    struct Call {
        std::mutex mutex;
        std::condition_variable_any changed;
        Phase phase = Phase::pending;
        std::exception_ptr error;
        void settle(Phase next, std::exception_ptr failure = nullptr) {
            {
                std::lock_guard lock(mutex);
                phase = next;
                error = std::move(failure);
            }
            changed.notify_all();
        }
    };
    // Ends the wait when the queue destroys the work without running it.
    struct Unrun {
        explicit Unrun(std::shared_ptr<Call> waiting) : call(std::move(waiting)) {}
        Unrun(const Unrun&) = delete;
        Unrun& operator=(const Unrun&) = delete;
        ~Unrun() {
            std::lock_guard lock(call->mutex);
            if (call->phase != Phase::pending) return;
            call->phase = Phase::abandoned;
            call->changed.notify_all();
        }
        const std::shared_ptr<Call> call;
    };
    auto call = std::make_shared<Call>();
    queue.post([call, unrun = std::make_shared<Unrun>(call), &work] {
        {
            std::lock_guard lock(call->mutex);
            if (call->phase != Phase::pending) return; // the waiter has gone; `work` with it
            call->phase = Phase::running;
        }
        try {
            work();
            call->settle(Phase::done);
        } catch (...) {
            call->settle(Phase::done, std::current_exception());
        }
    });
    // The posted work may use this stack: it is waited for before anything `meanwhile` threw.
    std::exception_ptr meanwhileError;
    if (meanwhile) {
        try {
            meanwhile();
        } catch (...) {
            meanwhileError = std::current_exception();
        }
    }
    std::unique_lock lock(call->mutex);
    call->changed.wait(lock, giveUp, [&] { return call->phase == Phase::done || call->phase == Phase::abandoned; });
    if (call->phase == Phase::pending) call->phase = Phase::abandoned;
    // Work that began before the wait gave up is waited for.
    call->changed.wait(lock, [&] { return call->phase != Phase::running; });
    if (meanwhileError) std::rethrow_exception(meanwhileError);
    if (call->phase != Phase::done) return false;
    if (call->error) std::rethrow_exception(call->error);
    return true;
}

// The same step given the owner it acts on, asked for on the main thread: false also when the owner
// has gone or ended its handles (then the step did not run).
template <class Owner>
bool runOnMainFor(MainQueue& queue, const CancelToken& giveUp, const WeakRef<Owner>& owner,
                  const std::function<void(Owner&)>& step, const std::function<void()>& meanwhile = {}) {
    bool alive = false;
    const bool ran = runOnMain(queue, giveUp, [&] {
        if (auto* self = owner.get()) {
            alive = true;
            step(*self);
        }
    }, meanwhile);
    return ran && alive;
}

} // namespace scrivet
