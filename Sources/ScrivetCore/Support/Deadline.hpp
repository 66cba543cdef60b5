#pragma once
// The first of an operation and its deadline: runWithin runs an operation against a wait on a
// Clock and reports which ended first, with the operation's value or error.

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/TaskGroup.hpp"

#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace scrivet {

// What ended first in runWithin: the operation, with its value or its error, or the deadline. The
// caller's cancellation is the error CancellationError. Exactly one of the three is set.
template <class T>
class DeadlineOutcome {
public:
    static DeadlineOutcome ofValue(T value) {
        DeadlineOutcome outcome;
        outcome.value_.emplace(std::move(value));
        return outcome;
    }
    static DeadlineOutcome ofError(std::exception_ptr error) {
        DeadlineOutcome outcome;
        outcome.error_ = std::move(error);
        return outcome;
    }
    static DeadlineOutcome ofDeadline() {
        DeadlineOutcome outcome;
        outcome.deadlinePassed_ = true;
        return outcome;
    }

    bool deadlinePassed() const { return deadlinePassed_; }
    // The operation's value; null unless the operation ended first with one.
    T* value() { return value_ ? &*value_ : nullptr; }
    const T* value() const { return value_ ? &*value_ : nullptr; }
    // The operation's error, or CancellationError for the caller's cancellation; null otherwise.
    const std::exception_ptr* error() const { return error_ ? &error_ : nullptr; }
    // Whether the error is a CancellationError (the caller's cancellation, or one that the
    // operation threw before anything else ended).
    bool isCancellation() const {
        if (!error_) return false;
        try {
            std::rethrow_exception(error_);
        } catch (const CancellationError&) {
            return true;
        } catch (...) {
            return false;
        }
    }

private:
    DeadlineOutcome() = default;
    std::optional<T> value_;
    std::exception_ptr error_;
    bool deadlinePassed_ = false;
};

namespace detail {
// The race of runWithin, settled once by whichever side comes first.
template <class T>
struct DeadlineRace {
    enum class Winner { none, operation, deadline, caller };

    std::mutex mutex;
    Winner winner = Winner::none;
    std::optional<T> value;
    std::exception_ptr error;

    // Settles the race for the deadline or the caller; false when it was settled already.
    bool settle(Winner side) {
        std::lock_guard lock(mutex);
        if (winner != Winner::none) return false;
        winner = side;
        return true;
    }
    // Settles it for the operation, taking its value or its error; false, leaving both with the
    // operation, when it was settled already.
    bool settle(std::optional<T>& ended, std::exception_ptr& thrown) {
        std::lock_guard lock(mutex);
        if (winner != Winner::none) return false;
        winner = Winner::operation;
        value = std::move(ended);
        error = std::move(thrown);
        return true;
    }
    // Once the operation's task has ended, on the caller's thread.
    DeadlineOutcome<T> outcome() {
        std::lock_guard lock(mutex);
        switch (winner) {
        case Winner::operation:
            if (error) return DeadlineOutcome<T>::ofError(std::move(error));
            return DeadlineOutcome<T>::ofValue(std::move(*value));
        case Winner::deadline:
            return DeadlineOutcome<T>::ofDeadline();
        case Winner::none: // nothing else ends the wait: unreachable
        case Winner::caller:
            break;
        }
        return DeadlineOutcome<T>::ofError(std::make_exception_ptr(CancellationError{}));
    }
};
} // namespace detail

// Runs `operation(token)` as the only child of a task group on `executor` while the calling thread
// waits `wait` on `clock`, and returns what ended first:
// - the operation, with its value or with what it threw (a CancellationError it throws on its own
//   is its error like any other);
// - the deadline: the operation's token stops;
// - the caller's `token`: the error CancellationError, made on the calling thread. The race is
//   settled for the caller before the operation's token stops, so nothing the operation does once
//   cut comes first; a token stopped before the call starts nothing.
// A wait of zero or less is a deadline passed at once, without starting the operation.
//
// Nothing is left behind: runWithin returns once the operation's task has ended. The loser's
// result reaches nobody; its error is logged unless it is a CancellationError. The operation's
// error crosses to the caller with its only reference, taken out of the handler first, so that the
// caller frees it on its own thread. On a saturated executor the wait runs all the same: a task
// that no worker has started when the race is settled never starts (the join runs it here, where
// the group skips it), so the deadline is kept and the join never waits for a worker. A caller that
// is itself a worker of `executor` has the operation expedited (Executor::expedite), so a pool whose
// every thread waits in runWithin still runs their operations.
//
// Thread safety: each call has its own race; `operation` runs on another thread (or not at all).
template <class T>
DeadlineOutcome<T> runWithin(Clock& clock, Duration wait, std::function<T(CancelToken)> operation,
                             const CancelToken& token = {}, Executor& executor = Executor::shared()) {
    using Race = detail::DeadlineRace<T>;
    if (token.stop_requested()) return DeadlineOutcome<T>::ofError(std::make_exception_ptr(CancellationError{}));
    if (wait <= Duration::zero()) return DeadlineOutcome<T>::ofDeadline();
    Race race;
    {
        TaskGroup group(1, {}, executor);
        // Linked here rather than as the group's parent, so that the race is settled first.
        const std::stop_callback callerStopped(token, [&] {
            race.settle(Race::Winner::caller);
            group.cancel();
        });
        group.spawn([&race, &group, operation = std::move(operation)](CancelToken child) {
            std::optional<T> value;
            std::exception_ptr error;
            try {
                value.emplace(operation(child));
            } catch (...) {
                error = std::current_exception();
            }
            const bool first = race.settle(value, error);
            group.cancel(); // ends the caller's wait
            if (!first) detail::logUnreceivedError("deadline race", error);
        });
        // A caller on a worker of `executor` holds one of its threads while it waits: the operation
        // gets a thread even when the others are all taken.
        if (executor.isWorkerThread()) group.expedite();
        try {
            clock.sleep(wait, group.token());
            race.settle(Race::Winner::deadline);
        } catch (const CancellationError&) {
            // The operation ended, or the caller cancelled.
        }
        group.cancel(); // the operation stops unless it ended; the group's end joins it
    }
    return race.outcome();
}

} // namespace scrivet
