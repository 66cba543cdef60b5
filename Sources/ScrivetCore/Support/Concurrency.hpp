#pragma once
// Threads and the few primitives the core builds on: cancellation, tasks, streams, queues.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

// Thrown by a wait that was cancelled. Distinct from ScrivetError::cancelled.
struct CancellationError : std::exception {
    const char* what() const noexcept override { return "cancelled"; }
};

// Throws CancellationError when the token asks to stop.
inline void checkCancellation(const CancelToken& token) {
    if (token.stop_requested()) throw CancellationError{};
}

namespace detail {
// Runs `work` on a thread that nothing waits on; what it throws is logged as a fault naming `where`
// instead of ending the process.
void runLoggingErrors(std::string_view where, const std::function<void()>& work);
} // namespace detail

// --- Task ----------------------------------------------------------------------------------------

namespace detail {
template <class T>
struct TaskState {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::conditional_t<std::is_void_v<T>, std::monostate, std::optional<T>> value;
    std::exception_ptr error;
};
} // namespace detail

// Runs a function on a worker thread of its own. The function receives a CancelToken.
// Destroying a Task that was not detached cancels it and waits for it to end.
template <class T = void>
class Task {
public:
    Task() = default;

    template <class F>
    explicit Task(F&& body) : state_(std::make_shared<detail::TaskState<T>>()) {
        auto state = state_;
        thread_ = std::jthread([state, fn = std::forward<F>(body)](std::stop_token token) mutable {
            std::exception_ptr error;
            try {
                if constexpr (std::is_void_v<T>) {
                    fn(token);
                } else {
                    auto result = fn(token);
                    std::lock_guard lock(state->mutex);
                    state->value.emplace(std::move(result));
                }
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard lock(state->mutex);
                state->error = error;
                state->done = true;
            }
            state->cv.notify_all();
        });
    }

    Task(Task&&) noexcept = default;
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            finishThread();
            thread_ = std::move(other.thread_);
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { finishThread(); }

    bool valid() const { return state_ != nullptr; }
    void cancel() { if (thread_.joinable()) thread_.request_stop(); }
    bool isCancelled() const { return thread_.get_stop_token().stop_requested(); }

    bool isDone() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->done;
    }

    // Waits for the end of the body; rethrows what it threw.
    auto value() {
        wait();
        if (state_->error) std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
    }

    // Waits for the end of the body without looking at its result.
    void wait() {
        if (!state_) return;
        std::unique_lock lock(state_->mutex);
        state_->cv.wait(lock, [&] { return state_->done; });
        lock.unlock();
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }

    // Lets the body run on after this handle is gone.
    void detach() { if (thread_.joinable()) thread_.detach(); }

private:
    void finishThread() {
        if (thread_.joinable()) {
            thread_.request_stop();
            if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
            else thread_.join();
        }
    }

    std::jthread thread_;
    std::shared_ptr<detail::TaskState<T>> state_;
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

// An unbounded stream with one consumer. The producer yields and finishes, normally or with an
// exception; the consumer pulls with next(). When the consumer drops the stream or calls
// cancel(), the producer is cancelled.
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
    // when the consumer stops listening, and destroying the stream waits for the producer.
    template <class F>
    static AsyncStream produce(F&& producer) {
        auto made = makeStream();
        AsyncStream stream = std::move(made.first);
        Continuation continuation = std::move(made.second);
        stream.task_ = std::make_shared<Task<>>([continuation, fn = std::forward<F>(producer)](CancelToken) mutable {
            try {
                fn(continuation, continuation.token());
                continuation.finish();
            } catch (...) {
                continuation.finish(std::current_exception());
            }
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
        std::unique_lock lock(state_->mutex);
        bool ready = state_->cv.wait(lock, token, [&] { return !state_->buffer.empty() || state_->finished; });
        if (!ready) throw CancellationError{};
        if (!state_->buffer.empty()) {
            T value = std::move(state_->buffer.front());
            state_->buffer.pop_front();
            return value;
        }
        if (state_->error) {
            auto error = std::exchange(state_->error, nullptr);
            std::rethrow_exception(error);
        }
        return std::nullopt;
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

// --- Queues ----------------------------------------------------------------------------------------

// Where work for the main thread is handed over.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    virtual void post(std::function<void()> work) = 0;
    virtual bool isMainThread() const = 0;
};

// A main queue drained by hand: tests and command-line modes.
class RunLoop final : public MainQueue {
public:
    RunLoop();
    void post(std::function<void()> work) override;
    bool isMainThread() const override;

    // Runs what is queued now and what that posts, until the queue is empty; returns how many ran.
    std::size_t runUntilIdle();
    // Runs posted work until `done` holds or `timeout` passes on the steady clock; true when done.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // The thread that owns the loop (the one that created it, unless changed).
    void adoptCurrentThread();

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::thread::id owner_;
};

// Runs submitted work in order on one worker thread of its own.
class SerialQueue {
public:
    explicit SerialQueue(std::string label = {});
    ~SerialQueue(); // runs what is queued, then stops
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> work);
    // Runs `work` on the queue and waits for it; rethrows what it threw.
    void sync(const std::function<void()>& work);
    bool isCurrent() const;
    const std::string& label() const { return label_; }

private:
    void loop();
    std::string label_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace scrivet
