#pragma once
// Checks that state owned by one thread or one queue is touched only there.

#include <atomic>
#include <string_view>
#include <thread>

namespace scrivet {

class WorkQueue;

// Bound to a thread (the one that creates it, or the one that calls bindToCurrentThread) or to a
// queue (whose isCurrent() decides). assertOnSequence() is checked in debug and sanitizer builds
// (NDEBUG not defined): off its sequence it logs a fault naming `what` and aborts. In release builds
// it compiles to nothing; isOnSequence() always answers.
//
// Thread safety: may be asked from any thread; binding and asking race only on one atomic.
class SequenceChecker {
public:
    SequenceChecker();
    explicit SequenceChecker(const WorkQueue& queue);

    bool isOnSequence() const;
    void bindToCurrentThread();

#ifndef NDEBUG
    void assertOnSequence(std::string_view what = {}) const {
        if (!isOnSequence()) failed(what);
    }
#else
    void assertOnSequence(std::string_view = {}) const {}
#endif

private:
    [[noreturn]] void failed(std::string_view what) const;
    std::atomic<std::thread::id> thread_;
    const WorkQueue* queue_ = nullptr;
};

} // namespace scrivet
