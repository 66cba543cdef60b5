#include "ScrivetCore/Support/Concurrency.hpp"

#include "ScrivetCore/Support/Log.hpp"

#include <algorithm>

namespace scrivet {

void detail::runLoggingErrors(std::string_view where, const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        Log("com.scrivet.core", "concurrency").fault("work threw " + Log::kv("in", where) + " " + Log::kv("error", e.what()));
    } catch (...) {
        Log("com.scrivet.core", "concurrency").fault("work threw " + Log::kv("in", where) + " error=unknown");
    }
}

// --- RunLoop ---------------------------------------------------------------------------------------

RunLoop::RunLoop() : owner_(std::this_thread::get_id()) {}

void RunLoop::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    cv_.notify_all();
}

bool RunLoop::isMainThread() const {
    std::lock_guard lock(mutex_);
    return std::this_thread::get_id() == owner_;
}

void RunLoop::adoptCurrentThread() {
    std::lock_guard lock(mutex_);
    owner_ = std::this_thread::get_id();
}

std::size_t RunLoop::runUntilIdle() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return ran;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
        ++ran;
    }
}

bool RunLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // `done` may turn true on another thread without anything being posted: look again at least
    // this often.
    constexpr auto recheck = std::chrono::milliseconds(5);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        runUntilIdle();
        if (done()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        std::unique_lock lock(mutex_);
        cv_.wait_until(lock, std::min(deadline, now + recheck), [&] { return !queue_.empty(); });
    }
}

// --- SerialQueue -----------------------------------------------------------------------------------

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), thread_([this] { loop(); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void SerialQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    cv_.notify_all();
}

void SerialQueue::sync(const std::function<void()>& work) {
    if (isCurrent()) {
        work();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    std::exception_ptr error;
    async([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(doneMutex);
        done = true;
        doneCv.notify_all();
    });
    std::unique_lock lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
    if (error) std::rethrow_exception(error);
}

bool SerialQueue::isCurrent() const {
    return std::this_thread::get_id() == thread_.get_id();
}

void SerialQueue::loop() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return; // stopping, and everything queued has run
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        detail::runLoggingErrors("queue " + label_, work);
    }
}

} // namespace scrivet
