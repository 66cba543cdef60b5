/*
 * Decides whether the caller is on the owning thread or queue, and ends the process when an
 * assertion fails. A queue, once given, decides alone: bindToCurrentThread() then no longer
 * affects the answer. The fault is logged before the abort, which does not return.
 */
#include "ScrivetCore/Support/SequenceChecker.hpp"

#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <cstdlib>
#include <sstream>

namespace scrivet {

SequenceChecker::SequenceChecker() : thread_(std::this_thread::get_id()) {}

// Keeps only the address, so the queue must outlive every later check.
SequenceChecker::SequenceChecker(const WorkQueue& queue) : queue_(&queue) {}

bool SequenceChecker::isOnSequence() const {
    if (queue_) return queue_->isCurrent();
    return thread_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void SequenceChecker::bindToCurrentThread() {
    thread_.store(std::this_thread::get_id(), std::memory_order_release);
}

void SequenceChecker::failed(std::string_view what) const {
    std::ostringstream thread;
    thread << std::this_thread::get_id();
    Log("com.scrivet.core", "concurrency")
        .fault("called off its sequence " + Log::kv("what", what.empty() ? "unnamed" : what) + " " +
               Log::kv("thread", thread.str()));
    std::abort();
}

} // namespace scrivet
