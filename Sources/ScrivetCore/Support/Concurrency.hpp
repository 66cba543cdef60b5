#pragma once
// The concurrency kit. Its files:
//   Concurrency  cancellation (CancelToken, CancellationError), Task<T>, AsyncStream<T>
//   Executor     the shared, elastic pool of worker threads that everything below runs on
//   WorkQueue    WorkQueue, MainQueue, RunLoop, SerialQueue, postGuarded (weak owner guard)
//   TaskGroup    TaskGroup (bounded structured children), TaskScope (an owner's tasks), TaskScopeWatch
//   WeakFactory  WeakRef handles to an object on one sequence, null once the object has gone
//   PostAndReply postAndReply: an owner's work on a worker, its result back on the owner's queue
//   SequenceChecker  debug checks that state is touched on its thread or queue
//   Clock        dates, sleeps and timers that deliver to a WorkQueue
//   Deadline     runWithin: the first of an operation and its deadline

#include "ScrivetCore/Support/Executor.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace scrivet {

// A cancellable wait observes a token; the owner of the matching source cancels.
using CancelToken = std::stop_token;
using CancelSource = std::stop_source;

// Thrown by every wait of the kit whose token was cancelled (stream next, sleep, a cancelled task
// group; a task body throws it from checkCancellation and value() hands it on). Distinct from ScrivetError::cancelled, the domain
// outcome.
struct CancellationError : std::exception {
    const char* what() const noexcept override { return "cancelled"; }
};

// Throws CancellationError when the token asks to stop.
inline void checkCancellation(const CancelToken& token) {
    if (token.stop_requested()) throw CancellationError{};
}

// A token that stops as soon as either of two tokens stops: a wait that ends on its own reason (a
// deadline, a bound) or when its owner shuts down.
//
// Thread safety: token() may be called from any thread; the link is made and dropped by one owner,
// and holds only while it lives.
class LinkedCancel {
public:
    LinkedCancel(const CancelToken& first, const CancelToken& second)
        : first_(first, Stop{source_}), second_(second, Stop{source_}) {}
    LinkedCancel(const LinkedCancel&) = delete;
    LinkedCancel& operator=(const LinkedCancel&) = delete;
    CancelToken token() const { return source_.get_token(); }

private:
    struct Stop {
        CancelSource source;
        void operator()() noexcept { source.request_stop(); }
    };
    CancelSource source_;
    std::stop_callback<Stop> first_;
    std::stop_callback<Stop> second_;
};

namespace detail {
// Runs `work`, logging what it throws as a fault naming `where` instead of letting it end the
// process: for work whose caller cannot receive an error.
void runLoggingErrors(std::string_view where, const std::function<void()>& work);
// Logs an error that nobody will receive; a CancellationError is an expected ending and is not logged.
void logUnreceivedError(std::string_view where, const std::exception_ptr& error);
} // namespace detail

// --- Task ----------------------------------------------------------------------------------------

namespace detail {
template <class T>
struct TaskState {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool taken = false;
    std::thread::id runner; // the thread running the body, while it runs
    std::conditional_t<std::is_void_v<T>, std::monostate, std::optional<T>> value;
    std::exception_ptr error;
    CancelSource cancel;

    void finish(std::exception_ptr thrown) {
        {
            std::lock_guard lock(mutex);
            error = std::move(thrown);
            runner = {};
            done = true;
        }
        cv.notify_all();
    }
};
} // namespace detail

// Runs `body(token)` on the executor (the shared one unless given). The token stops when cancel()
// is called or the Task is destroyed. The result is taken once with value(). A task that is waited
// on (value(), wait() or the destructor) before a worker took it runs inline on the waiting thread.
// The body always runs, so what it owes (finishing a stream, releasing a slot) is never skipped; a
// body that starts after cancel() sees its token stopped.
//
// Misuse is defined: value() or wait() on an empty Task (default-constructed or moved from) and a
// second value() throw std::logic_error.
//
// Destroying (or assigning over) a Task cancels it and waits for the body to end. An error that
// the body threw and nobody took with value() is logged then.
//
// Thread safety: one owner calls value(), wait() and the assignment; cancel(), isCancelled() and
// isDone() may be called from any thread while the owner holds the Task.
template <class T = void>
class Task {
public:
    Task() = default;

    template <class F>
        requires std::is_invocable_v<std::decay_t<F>&, CancelToken>
    explicit Task(F&& body) : Task(Executor::shared(), std::forward<F>(body)) {}

    template <class F>
        requires std::is_invocable_v<std::decay_t<F>&, CancelToken>
    Task(Executor& executor, F&& body) : state_(std::make_shared<detail::TaskState<T>>()) {
        // Held by pointer so that a move-only body fits a std::function; released before the
        // waiter hears of the end, so nothing it captured outlives the wait.
        auto held = std::make_shared<std::optional<std::decay_t<F>>>(std::forward<F>(body));
        job_ = executor.submit([state = state_, held] {
            std::exception_ptr error;
            {
                std::lock_guard lock(state->mutex);
                state->runner = std::this_thread::get_id();
            }
            try {
                const CancelToken token = state->cancel.get_token();
                if constexpr (std::is_void_v<T>) {
                    (**held)(token);
                } else {
                    auto result = (**held)(token);
                    std::lock_guard lock(state->mutex);
                    state->value.emplace(std::move(result));
                }
            } catch (...) {
                error = std::current_exception(); // handed to value()
            }
            held->reset();
            state->finish(std::move(error));
        });
    }

    Task(Task&& other) noexcept = default;
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            finish();
            state_ = std::move(other.state_);
            job_ = std::move(other.job_);
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { finish(); }

    bool valid() const { return state_ != nullptr; }
    void cancel() {
        if (state_) state_->cancel.request_stop();
    }
    bool isCancelled() const { return state_ && state_->cancel.stop_requested(); }

    bool isDone() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->done;
    }

    // Waits for the end of the body and takes its result; rethrows what it threw.
    auto value() {
        require("value()");
        {
            std::lock_guard lock(state_->mutex);
            if (state_->taken) throw std::logic_error("Task::value() called twice: the result is taken once");
        }
        waitForEnd();
        std::lock_guard lock(state_->mutex);
        state_->taken = true;
        if (state_->error) std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
    }

    // Waits for the end of the body without taking its result.
    void wait() {
        require("wait()");
        waitForEnd();
    }

    // Has a thread start the body now unless one took it, even when every thread of the executor
    // is busy (Executor::expedite): for a waiter that needs the body to run beside it.
    void expedite() const {
        if (job_) Executor::expedite(job_);
    }

private:
    void require(const char* what) const {
        if (!state_) throw std::logic_error(std::string("Task::") + what + " on an empty Task (default-constructed or moved from)");
    }

    void waitForEnd() {
        job_->runIfNotStarted();
        std::unique_lock lock(state_->mutex);
        state_->cv.wait(lock, [&] { return state_->done; });
    }

    void finish() {
        if (!state_) return;
        state_->cancel.request_stop();
        job_->runIfNotStarted();
        std::exception_ptr unreceived;
        {
            std::unique_lock lock(state_->mutex);
            // A body that drops its own Task cannot wait for itself.
            if (state_->runner != std::this_thread::get_id()) state_->cv.wait(lock, [&] { return state_->done; });
            if (state_->done && !state_->taken) unreceived = state_->error;
        }
        logUnreceived(unreceived);
        state_.reset();
        job_.reset();
    }
    static void logUnreceived(const std::exception_ptr& error) { detail::logUnreceivedError("task", error); }

    std::shared_ptr<detail::TaskState<T>> state_;
    std::shared_ptr<Executor::Job> job_;
};

// --- AsyncStream ----------------------------------------------------------------------------------

namespace detail {
template <class T>
struct StreamState {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::deque<T> buffer;
    bool finished = false;
    bool terminated = false; // the consumer stopped listening
    std::exception_ptr error;
    std::function<void()> onTermination;
    CancelSource producerCancel;

    void terminate() {
        std::function<void()> callback;
        {
            std::lock_guard lock(mutex);
            if (terminated) return;
            terminated = true;
            finished = true;
            buffer.clear();
            callback = std::move(onTermination);
        }
        producerCancel.request_stop();
        cv.notify_all();
        if (callback) callback();
    }
};
} // namespace detail

// The producer's side of a stream.
template <class T>
class StreamContinuation {
public:
    explicit StreamContinuation(std::shared_ptr<detail::StreamState<T>> state) : state_(std::move(state)) {}

    // Appends an element; returns false when the stream has ended or the consumer stopped.
    bool yield(T value) const {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->finished) return false;
            state_->buffer.push_back(std::move(value));
        }
        state_->cv.notify_all();
        return true;
    }
    // The same, once fewer than `capacity` elements wait for the consumer: a producer faster than
    // its consumer waits instead of filling memory. Returns false without appending when the stream
    // ends or `token` is cancelled first.
    bool yieldWhenRoom(T value, std::size_t capacity, const CancelToken& token = {}) const {
        {
            std::unique_lock lock(state_->mutex);
            const bool room = state_->cv.wait(
                lock, token, [&] { return state_->finished || state_->buffer.size() < std::max<std::size_t>(capacity, 1); });
            if (!room || state_->finished) return false;
            state_->buffer.push_back(std::move(value));
        }
        state_->cv.notify_all();
        return true;
    }
    void finish() const { end(nullptr); }
    void finish(std::exception_ptr error) const { end(std::move(error)); }

    // Called once when the consumer stops listening (not when the producer finishes).
    void setOnTermination(std::function<void()> callback) const {
        bool already;
        {
            std::lock_guard lock(state_->mutex);
            already = state_->terminated;
            if (!already) state_->onTermination = std::move(callback);
        }
        if (already && callback) callback();
    }
    bool isTerminated() const {
        std::lock_guard lock(state_->mutex);
        return state_->terminated;
    }
    // Stops when the consumer stops listening.
    CancelToken token() const { return state_->producerCancel.get_token(); }

private:
    void end(std::exception_ptr error) const {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->finished) return;
            state_->finished = true;
            state_->error = std::move(error);
        }
        state_->cv.notify_all();
    }
    std::shared_ptr<detail::StreamState<T>> state_;
};

// A stream with one consumer, unbounded unless its producer yields with `yieldWhenRoom`. The producer yields and finishes, normally or with an
// exception; the consumer pulls with next(). When the consumer drops the stream or calls
// cancel(), the producer is cancelled.
//
// Thread safety: the producer's continuation may be copied and used from any thread; the stream
// itself has one consumer, which calls next(), cancel() and the destructor; cancel() may also
// come from another thread.
template <class T>
class AsyncStream {
public:
    using Continuation = StreamContinuation<T>;

    // A stream and its continuation, for producers that run elsewhere.
    static std::pair<AsyncStream, Continuation> makeStream() {
        auto state = std::make_shared<detail::StreamState<T>>();
        return {AsyncStream(state), Continuation(state)};
    }

    // A stream whose producer, `producer(continuation, token)`, runs in a task of its own. The
    // stream finishes when the producer returns (or with what it throws); the token is cancelled
    // when the consumer stops listening, and destroying the stream waits for the producer. A
    // consumer waiting in next() before any thread took the producer has it expedited, so the
    // producer runs even when consumers hold every thread of the executor.
    template <class F>
    static AsyncStream produce(F&& producer) {
        return produce(Executor::shared(), std::forward<F>(producer));
    }
    // The same, with the producer's task on `executor`.
    template <class F>
    static AsyncStream produce(Executor& executor, F&& producer) {
        auto made = makeStream();
        AsyncStream stream = std::move(made.first);
        Continuation continuation = std::move(made.second);
        stream.task_ = std::make_shared<Task<>>(executor, [continuation, fn = std::forward<F>(producer)](CancelToken) mutable {
            std::exception_ptr error;
            try {
                fn(continuation, continuation.token());
            } catch (...) {
                error = std::current_exception();
            }
            // Handed over only once the handler has let go of the exception, so that the consumer
            // holds its last reference and frees it on its own thread.
            continuation.finish(std::move(error));
        });
        return stream;
    }

    AsyncStream() = default;
    AsyncStream(AsyncStream&&) noexcept = default;
    AsyncStream& operator=(AsyncStream&& other) noexcept {
        if (this != &other) {
            stop();
            state_ = std::move(other.state_);
            task_ = std::move(other.task_);
        }
        return *this;
    }
    AsyncStream(const AsyncStream&) = delete;
    AsyncStream& operator=(const AsyncStream&) = delete;
    ~AsyncStream() { stop(); }

    // The next element; nothing when the stream finished normally. Rethrows the producer's error;
    // throws CancellationError when `token` is cancelled, before or while waiting (buffered
    // elements never keep a cancelled consumer going).
    std::optional<T> next(const CancelToken& token = {}) {
        checkCancellation(token);
        // A producer that no thread has started gets one: this consumer may hold the last thread
        // it could have had.
        if (task_) task_->expedite();
        std::unique_lock lock(state_->mutex);
        bool ready = state_->cv.wait(lock, token, [&] { return !state_->buffer.empty() || state_->finished; });
        if (!ready) throw CancellationError{};
        if (!state_->buffer.empty()) {
            T value = std::move(state_->buffer.front());
            state_->buffer.pop_front();
            lock.unlock();
            state_->cv.notify_all(); // a producer may wait for room
            return value;
        }
        if (state_->error) {
            auto error = std::exchange(state_->error, nullptr);
            std::rethrow_exception(error);
        }
        return std::nullopt;
    }

    // Whether an element is waiting: next() would return it without waiting.
    bool hasBuffered() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return !state_->buffer.empty();
    }

    // Stops listening: the producer is cancelled and further elements are dropped.
    void cancel() { if (state_) state_->terminate(); }

private:
    explicit AsyncStream(std::shared_ptr<detail::StreamState<T>> state) : state_(std::move(state)) {}
    void stop() {
        if (state_) state_->terminate();
        task_.reset();
        state_.reset();
    }
    std::shared_ptr<detail::StreamState<T>> state_;
    std::shared_ptr<Task<>> task_;
};

} // namespace scrivet
