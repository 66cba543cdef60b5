#pragma once
// The serial queue of clip-row changes on the server: pushes, tombstones and the recording of new
// clips run one at a time, in the order they were queued, so that they never overlap. A failing
// change does not stop the ones behind it.

#include "ScrivetCore/Support/Concurrency.hpp"

#include <exception>
#include <functional>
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

    ClipMetadataMutationQueue() : queue_("clip-metadata") {}
    explicit ClipMetadataMutationQueue(Executor& executor) : queue_("clip-metadata", executor) {}

    // Queues `operation` behind every operation queued before; it starts when the previous one has
    // ended, whether that succeeded or failed. `completion` hears this operation's result only, on the
    // queue's worker, before the next operation starts: a caller that lives on another queue posts the
    // result over from there.
    template <class T>
    void run(std::function<T()> operation, std::function<void(Result<T>)> completion) {
        queue_.post([operation = std::move(operation), completion = std::move(completion)]() mutable {
            std::optional<Result<T>> result;
            try {
                if constexpr (std::is_void_v<T>) {
                    operation();
                    result.emplace(Result<T>::success(std::monostate{}));
                } else {
                    result.emplace(Result<T>::success(operation()));
                }
            } catch (...) {
                result.emplace(Result<T>::failure(std::current_exception()));
            }
            detail::runLoggingErrors("clip metadata completion", [&] { completion(std::move(*result)); });
        });
    }

private:
    SerialQueue queue_;
};

} // namespace scrivet
