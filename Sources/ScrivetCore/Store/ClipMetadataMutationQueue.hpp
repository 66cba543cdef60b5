#pragma once
// The serial queue of clip-row changes on the server: pushes, tombstones and the recording of new
// clips run one at a time, in the order they were queued, so that they never overlap. A failing
// change does not stop the ones behind it, and a queue with a bound cuts a change that outlives it,
// so that a stalled one holds the others no longer than that.

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/Deadline.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace scrivet {

// Thread safety: run() may be called from any thread; operations are ordered by the moment their
// run() call enters the queue. The destructor waits for the operations already queued.
class ClipMetadataMutationQueue {
public:
    // What one operation gave: its value, or the error it threw.
    template <class T>
    class Result {
    public:
        using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
        static Result success(Value value) { return Result(std::move(value), nullptr); }
        static Result failure(std::exception_ptr error) { return Result(std::nullopt, std::move(error)); }
        bool succeeded() const { return !error_; }
        const std::exception_ptr& error() const { return error_; }
        // The value; rethrows the operation's error.
        Value take() {
            if (error_) std::rethrow_exception(error_);
            return std::move(*value_);
        }

    private:
        Result(std::optional<Value> value, std::exception_ptr error) : value_(std::move(value)), error_(std::move(error)) {}
        std::optional<Value> value_;
        std::exception_ptr error_;
    };

    // The longest one operation may run, on `clock`: then its token stops, its result is the error
    // ScrivetError timeout, and the next operation starts once it has ended.
    struct Bound {
        Clock& clock;
        Duration limit;
    };

    ClipMetadataMutationQueue() : queue_("clip-metadata") {}
    explicit ClipMetadataMutationQueue(Executor& executor) : queue_("clip-metadata", executor) {}
    explicit ClipMetadataMutationQueue(Bound bound, Executor& executor = Executor::shared())
        : bound_(std::move(bound)), queue_("clip-metadata", executor) {}

    // Queues `operation` behind every operation queued before; it starts when the previous one has
    // ended, whether that succeeded or failed. Its token stops when `token` does (then its result is
    // the error CancellationError) or when the queue's bound passes. `completion` hears this
    // operation's result only, on the queue's worker, before the next operation starts: a caller that
    // lives on another queue posts the result over from there.
    template <class T>
    void run(std::function<T(const CancelToken&)> operation, std::function<void(Result<T>)> completion,
             CancelToken token = {}) {
        queue_.post([bound = bound_, operation = std::move(operation), completion = std::move(completion),
                     token = std::move(token)]() mutable {
            using Value = typename Result<T>::Value;
            const auto call = [&operation](const CancelToken& cut) -> Value {
                if constexpr (std::is_void_v<T>) {
                    operation(cut);
                    return std::monostate{};
                } else {
                    return operation(cut);
                }
            };
            std::optional<Result<T>> result;
            if (!bound) {
                try {
                    checkCancellation(token);
                    result.emplace(Result<T>::success(call(token)));
                } catch (...) {
                    result.emplace(Result<T>::failure(std::current_exception()));
                }
            } else {
                auto outcome = runWithin<Value>(bound->clock, bound->limit, call, token);
                if (Value* value = outcome.value()) {
                    result.emplace(Result<T>::success(std::move(*value)));
                } else if (const auto* error = outcome.error()) {
                    result.emplace(Result<T>::failure(*error));
                } else {
                    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound->limit).count();
                    Log("com.scrivet.mac", "clips")
                        .error("clip metadata change cut at its bound " + Log::kv("seconds", seconds));
                    result.emplace(Result<T>::failure(std::make_exception_ptr(ScrivetError::timeout())));
                }
            }
            detail::runLoggingErrors("clip metadata completion", [&] { completion(std::move(*result)); });
        });
    }

    // The same for an operation that takes no token: neither `token` nor the bound can cut it short.
    template <class T>
    void run(std::function<T()> operation, std::function<void(Result<T>)> completion) {
        run<T>(std::function<T(const CancelToken&)>([operation = std::move(operation)](const CancelToken&) {
                   return operation();
               }),
               std::move(completion));
    }

private:
    std::optional<Bound> bound_;
    SerialQueue queue_;
};

} // namespace scrivet
