#pragma once
// Runs work on the main queue from a worker and waits for it to finish: a worker that follows a take
// hands each step that touches the owner's state to the main thread, in order. close() makes every
// waiting and every later hop give up at once, so an owner that shuts down can join its workers
// without waiting for a main-thread turn that will never come.

#include "ScrivetCore/Support/WorkQueue.hpp"

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace scrivet {

// Thread safety: run() from any thread (inline on the main thread); close() on the main thread.
class MainHop {
public:
    explicit MainHop(MainQueue& queue) : queue_(queue), state_(std::make_shared<State>()) {}
    ~MainHop() { close(); }
    MainHop(const MainHop&) = delete;
    MainHop& operator=(const MainHop&) = delete;

    // True when the work ran; false when the hop was closed first. Rethrows what the work threw.
    bool run(const std::function<void()>& work) {
        if (queue_.isMainThread()) {
            if (closed()) return false;
            work();
            return true;
        }
        auto call = std::make_shared<Call>();
        queue_.post([state = state_, call, &work] {
            {
                std::lock_guard guard(state->mutex);
                if (state->closed) return; // the waiter has given up; `work` may be gone
            }
            std::exception_ptr error;
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard guard(state->mutex);
                call->done = true;
                call->error = error;
            }
            state->cv.notify_all();
        });
        std::unique_lock lock(state_->mutex);
        state_->cv.wait(lock, [&] { return call->done || state_->closed; });
        if (!call->done) return false;
        if (call->error) std::rethrow_exception(call->error);
        return true;
    }

    void close() {
        {
            std::lock_guard guard(state_->mutex);
            state_->closed = true;
        }
        state_->cv.notify_all();
    }

    bool closed() const {
        std::lock_guard guard(state_->mutex);
        return state_->closed;
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable cv;
        bool closed = false;
    };
    struct Call {
        bool done = false;
        std::exception_ptr error;
    };
    MainQueue& queue_;
    std::shared_ptr<State> state_;
};

} // namespace scrivet
