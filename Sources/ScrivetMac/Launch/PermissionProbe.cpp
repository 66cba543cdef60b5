/*
 * Keeps the last permission answers for the main thread and refreshes them on a worker. resample()
 * starts a read, the worker posts the result to the main queue, and landed() stores it, starts a
 * follow-up read if one was asked for meanwhile, then tells the observers when a state changed.
 * reading_ and again_ are touched only on the main side, so they need no lock; the worker's job
 * uses nothing of the probe but the shared constant reads.
 */
#include "ScrivetMac/Launch/PermissionProbe.hpp"

#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <exception>
#include <utility>
#include <vector>

namespace scrivet {

namespace {

Log& probeLog() {
    static Log log("com.scrivet.mac", "permissions");
    return log;
}

// A read that throws counts as not held, logged: the page must never see an exception from a probe.
bool held(const std::function<bool()>& read, const char* name) {
    // Calling an empty std::function would throw, so a read that was not supplied counts as not
    // held, without a log line.
    if (!read) return false;
    try {
        return read();
    } catch (const std::exception& error) {
        probeLog().error(std::string("permission read failed permission=") + name + " error=" + error.what());
    } catch (...) {
        probeLog().error(std::string("permission read failed permission=") + name + " error=unknown");
    }
    return false;
}

} // namespace

PermissionStates PermissionReads::read() const {
    return {held(microphone, "microphone"), held(accessibility, "accessibility"),
            held(speechRecognition, "speechRecognition")};
}

// The first read runs here on the calling thread and goes through reads_, which must therefore
// stay declared before states_.
PermissionProbe::PermissionProbe(PermissionReads reads, std::shared_ptr<WorkQueue> worker, MainQueue& mainQueue)
    : reads_(std::make_shared<const PermissionReads>(std::move(reads))), worker_(std::move(worker)),
      mainQueue_(mainQueue), states_(reads_->read()), sequence_(mainQueue), weak_(this, mainQueue) {}

PermissionProbe::~PermissionProbe() = default;

void PermissionProbe::resample() {
    sequence_.assertOnSequence("PermissionProbe::resample");
    if (reading_) {
        // Calls during a read fold into one follow-up: three of them cause one more read, not
        // three.
        again_ = true;
        return;
    }
    start();
}

void PermissionProbe::start() {
    reading_ = true;
    // The job shares the reads and holds the probe weakly, so the probe may go while a read runs
    // and the late answer is dropped on the main queue.
    worker_->post([reads = reads_, queue = &mainQueue_, owner = weak_.weak()] {
        const auto states = reads->read();
        queue->post([owner, states] {
            if (auto* self = owner.get()) self->landed(states);
        });
    });
}

void PermissionProbe::landed(PermissionStates states) {
    reading_ = false;
    const bool changed = states != std::exchange(states_, states);
    // Comes before the early return, so that a follow-up asked for during an unchanged read still
    // runs.
    if (std::exchange(again_, false)) start();
    if (!changed) return;
    probeLog().info(std::string("permissions changed microphone=") + (states.microphone ? "true" : "false") +
                    " accessibility=" + (states.accessibility ? "true" : "false") +
                    " speechRecognition=" + (states.speechRecognition ? "true" : "false"));
    // By id, looked up again before each call: an observer may remove itself or another while they run.
    std::vector<std::size_t> ids;
    for (const auto& entry : observers_) ids.push_back(entry.first);
    // An observer added during this round is not in the list and first hears the next change.
    for (const auto id : ids) {
        const auto found = observers_.find(id);
        if (found == observers_.end()) continue;
        auto observer = found->second; // the call may erase the entry
        observer();
    }
}

std::size_t PermissionProbe::addObserver(std::function<void()> observer) {
    sequence_.assertOnSequence("PermissionProbe::addObserver");
    // Ids count up from 1 and are not handed out again after a removal; the map's key order runs
    // observers in the order they were added.
    observers_.emplace(++lastObserver_, std::move(observer));
    return lastObserver_;
}

void PermissionProbe::removeObserver(std::size_t id) {
    sequence_.assertOnSequence("PermissionProbe::removeObserver");
    observers_.erase(id);
}

} // namespace scrivet
