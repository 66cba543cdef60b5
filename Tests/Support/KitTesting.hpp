#pragma once
// Helpers of the runtime kit's tests: real waits, each bounded so that a fault fails the test instead
// of hanging it, and the message of a decoding failure.

#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace scrivet::test {

// How long a wait for something that should happen may take: generous, as a passing wait ends when
// it happens, and sanitized programs on a busy two-core machine are slow.
inline constexpr std::chrono::milliseconds waitBound{20000};

// Polls `condition` until it holds or `timeout` passes.
template <class F>
bool eventually(F&& condition, std::chrono::milliseconds timeout = waitBound) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs `body` on a thread of its own and waits at most `timeout` for it to return. A body that
// hangs is left behind, and the caller reports the failure.
template <class F>
bool finishesWithin(F body, std::chrono::milliseconds timeout = waitBound) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    std::thread([done, body = std::move(body)]() mutable {
        {
            auto run = std::move(body);
            run();
        }
        done->set_value();
    }).detach();
    return future.wait_for(timeout) == std::future_status::ready;
}

// Blocks until `token` is cancelled, as a producer or task body waiting on something would.
inline void waitForCancellation(const CancelToken& token) {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    cv.wait(lock, token, [] { return false; });
}

// The error `body` throws, as text ("nothing" when it returns).
template <class F>
std::string thrownBy(F&& body) {
    try {
        body();
    } catch (const ScrivetError& e) {
        return e.text();
    } catch (const CancellationError&) {
        return "CancellationError";
    }
    return "nothing";
}

// The message of the ScrivetError decoding that `body` throws; "no error" when it returns, and
// "other error: …" for any other case.
template <class F>
std::string decodingMessage(F&& body) {
    try {
        body();
    } catch (const ScrivetError& e) {
        if (const auto* d = e.as<ScrivetError::Decoding>()) return d->message;
        return "other error: " + e.text();
    }
    return "no error";
}

// A queue that keeps what is posted until the test runs it, and records a note taken at each post
// (`noteOnPost`, e.g. the virtual time and the sleepers left), so a test sees exactly when work was
// handed over, apart from when it runs.
class RecordingQueue final : public WorkQueue {
public:
    std::function<std::string()> noteOnPost;

    void post(std::function<void()> work) override {
        std::string note = noteOnPost ? noteOnPost() : std::string();
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        notes_.push_back(std::move(note));
    }
    bool isCurrent() const override { return running_.load() == std::this_thread::get_id(); }

    std::vector<std::string> notes() const {
        std::lock_guard lock(mutex_);
        return notes_;
    }
    std::size_t pending() const {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }
    // Runs what is queued now, in order, on the calling thread; returns how many ran.
    std::size_t runAll() {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(mutex_);
            work.swap(queue_);
        }
        running_ = std::this_thread::get_id();
        for (auto& item : work) item();
        running_ = std::thread::id{};
        return work.size();
    }
    // The same on a thread of its own, as a worker would run it; returns once it has run.
    std::size_t runAllOnThread() {
        std::size_t ran = 0;
        std::thread([&] { ran = runAll(); }).join();
        return ran;
    }

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::string> notes_;
    std::atomic<std::thread::id> running_;
};

// The threads of this process now, as the kernel lists them. A sanitizer may start a helper thread
// of its own with the first thread the process creates: call warmUpThreads() before taking a
// baseline.
inline void warmUpThreads() { std::thread([] {}).join(); }
inline std::size_t processThreadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

} // namespace scrivet::test
