#pragma once
// The hand-off of a take's outcome signals to its delivery: first in, first out, with one waiting
// consumer and a timeout on the injected clock.

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace scrivet {

// Thread safety: yield() may be called from any thread; next() serves one consumer and is not called
// again while a call still waits. No lock is held while a waiter is woken.
template <class Element>
class SonioxControlSignalQueue {
public:
    // `clock` outlives the queue.
    explicit SonioxControlSignalQueue(Clock& clock) : clock_(clock) {}

    // Hands `value` to the waiting consumer, or queues it behind the others; never waits.
    void yield(Element value) {
        std::shared_ptr<Waiter> served;
        {
            std::lock_guard lock(mutex_);
            if (waiter_) {
                served = std::exchange(waiter_, nullptr);
                served->value.emplace(std::move(value));
            } else {
                buffer_.push_back(std::move(value));
            }
        }
        if (served) served->wake.request_stop();
    }

    // The oldest queued element, or the next one yielded within `timeoutSeconds` (a negative or
    // non-finite timeout counts as 0), or nothing when the time passes first. Throws
    // CancellationError when `token` is cancelled before an element arrived; an element yielded
    // after that stays queued for the next call.
    std::optional<Element> next(double timeoutSeconds, const CancelToken& token = {}) {
        checkCancellation(token);
        auto waiter = std::make_shared<Waiter>();
        {
            std::lock_guard lock(mutex_);
            if (!buffer_.empty()) {
                Element first = std::move(buffer_.front());
                buffer_.pop_front();
                return first;
            }
            waiter_ = waiter;
        }
        {
            // A yield or the caller's cancellation ends the sleep early.
            std::stop_callback onCancel(token, [&waiter] { waiter->wake.request_stop(); });
            try {
                clock_.sleep(timeoutOf(timeoutSeconds), waiter->wake.get_token());
            } catch (const CancellationError&) {
            }
        }
        {
            // The first of a yield and the time-out (or cancellation) decides, under the lock: a
            // value handed over is never dropped.
            std::lock_guard lock(mutex_);
            if (waiter_ != waiter) return std::move(waiter->value);
            waiter_ = nullptr;
        }
        checkCancellation(token);
        return std::nullopt;
    }

private:
    struct Waiter {
        CancelSource wake;
        std::optional<Element> value;
    };

    static Duration timeoutOf(double seconds) {
        constexpr double longest = 365.0 * 86'400; // far beyond any wait of a take, and no overflow
        if (!(seconds > 0)) return Duration::zero();
        return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds < longest ? seconds : longest));
    }

    Clock& clock_;
    std::mutex mutex_;
    std::deque<Element> buffer_;            // not yet taken, oldest first; empty while a waiter is present
    std::shared_ptr<Waiter> waiter_;        // the consumer waiting now
};

} // namespace scrivet
