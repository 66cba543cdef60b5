/*
 * Stands in for the durable outbox in recognition tests and builds the latency clock they read.
 * The handle passes a begin on to its one shared store, which logs the call and then either throws
 * a preset exception or keeps the arguments. Checkpoints run as tasks that first ask the begin
 * task for its store, so their writes may come after the client's call has returned. A test
 * therefore calls waitForPendingCheckpoints before it looks at the stored responses and results.
 */
#pragma once
// Fakes of the recognition request's seams: the outbox handle and store (which live in a higher
// module), and the take's latency clock.

#include "ScrivetCore/Model/ASRTakeRequestContext.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace scrivet::test {

// Records what the client asks of the store, in order ("begin short/biased", "response …", …).
class FakeOutboxStore final : public DurableTakeOutboxStore {
public:
    void beginASR(const DurableASRRequestSnapshot& request, std::string_view upload, DurableRetryTrigger,
                  Date) override {
        // Logged before the lock is taken, since record locks the same non-recursive mutex. The
        // event therefore appears even when the begin goes on to throw.
        record("begin " + request.operationKind);
        std::lock_guard lock(mutex_);
        // Thrown before anything is kept, so requests and uploads hold accepted begins only, and
        // the same index in both belongs to one begin.
        if (beginError) std::rethrow_exception(beginError);
        requests.push_back(request);
        uploads.emplace_back(upload);
    }
    void checkpointResponse(const std::string& kind, std::string_view response) override {
        record("response " + kind);
        std::lock_guard lock(mutex_);
        if (responseError) std::rethrow_exception(responseError);
        responses.emplace_back(response);
    }
    void checkpointResult(const std::string& kind, std::string_view result) override {
        record("result " + kind);
        std::lock_guard lock(mutex_);
        if (resultError) std::rethrow_exception(resultError);
        results.emplace_back(result);
    }
    void markAuthoritativeResultExpired(const std::string& kind) override {
        record("expired " + kind);
        std::lock_guard lock(mutex_);
        if (expiryError) std::rethrow_exception(expiryError);
    }
    // The lookup is logged whether or not it finds anything. A kind the test put no artifacts
    // under gives nullopt, not an error.
    std::optional<DurableASRReplayArtifacts> replayArtifacts(const std::string& kind) override {
        record("artifacts " + kind);
        std::lock_guard lock(mutex_);
        auto it = artifacts.find(kind);
        if (it == artifacts.end()) return std::nullopt;
        return it->second;
    }

    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // A null pointer lets the matching call succeed. The calls read these fields under the mutex,
    // but a test touches them without it, so set them before the client starts and read the lists
    // once its work is done.
    std::exception_ptr beginError, responseError, resultError, expiryError;
    std::map<std::string, DurableASRReplayArtifacts> artifacts;
    std::vector<DurableASRRequestSnapshot> requests;
    std::vector<std::string> uploads, responses, results;

private:
    // Takes the mutex itself, so a caller must not already hold it.
    void record(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// A handle over one store (or none). `holdBegin` keeps beginASR waiting until releaseBegin().
class FakeOutboxHandle final : public DurableTakeOutboxHandle {
public:
    explicit FakeOutboxHandle(std::shared_ptr<FakeOutboxStore> store) : store_(std::move(store)) {}
    // Checkpoints still pending finish before the handle lets go of its store.
    ~FakeOutboxHandle() override { waitForPendingCheckpoints(); }

    std::shared_ptr<DurableTakeOutboxStore> storeIfPrepared(CancelToken) override {
        ++storeRequests;
        return store_;
    }
    std::shared_ptr<DurableTakeOutboxStore> beginASR(const DurableASRRequestSnapshot& request, std::string_view upload,
                                                     DurableRetryTrigger trigger) override {
        {
            // The wait gives up the mutex while it sleeps, which lets releaseBegin and
            // waitForBeginStarted in. The enclosing block then frees it before the store is
            // called.
            std::unique_lock lock(mutex_);
            // Set before the hold is waited for, so waitForBeginStarted can return while the begin
            // is still held. It is not reset, so after a first begin later waits return at once.
            beginStarted_ = true;
            changed_.notify_all();
            // Bounded, so that a client that waits for its own begin record fails its test
            // instead of hanging it.
            changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !holdBegin_; });
        }
        if (!store_) return nullptr;
        // A store that throws gives null, the same answer as having no store. The caller gets no
        // exception, and the store's event log still shows the attempt.
        try {
            store_->beginASR(request, upload, trigger, Date{});
            return store_;
        } catch (...) {
            return nullptr;
        }
    }
    void retainBeginTask(std::shared_ptr<DurableASRBeginTask> begin) override {
        std::lock_guard lock(mutex_);
        // The task only waits for the begin's outcome and discards it. Keeping it among the
        // pending tasks makes waitForPendingCheckpoints cover begins that had no checkpoint.
        pending_.emplace_back([begin](CancelToken) { begin->store(); });
    }
    void checkpointResponse(std::shared_ptr<DurableASRBeginTask> begin, const std::string& kind, std::string response,
                            std::string result) override {
        std::lock_guard lock(mutex_);
        // The task owns its strings and shares the begin, so it doesn't depend on the caller's
        // arguments. The response is written first, and if that throws the result is skipped.
        // Exceptions end here, so a failed checkpoint shows only as an event without a stored
        // value.
        pending_.emplace_back([begin, kind, response = std::move(response), result = std::move(result)](CancelToken) {
            auto store = begin->store();
            if (!store) return;
            try {
                store->checkpointResponse(kind, response);
                store->checkpointResult(kind, result);
            } catch (...) {
            }
        });
    }
    std::optional<DurableASRReplayArtifacts> replayArtifacts(const std::string& kind, CancelToken) override {
        // No store is an error here, which keeps it apart from the nullopt of a store that has no
        // artifacts for this kind.
        if (!store_) throw ScrivetError::invalidAudio("durable outbox is unavailable");
        return store_->replayArtifacts(kind);
    }
    std::map<std::string, std::string> operationKindOverrides(bool advancing, CancelToken) override {
        // Noted before the store check, so a test can see which mode was asked for even when the
        // call throws.
        advancedExpiry = advancing;
        if (!store_) throw ScrivetError::invalidAudio("durable outbox is unavailable");
        return overrides;
    }

    void holdBegin() {
        std::lock_guard lock(mutex_);
        holdBegin_ = true;
    }
    void releaseBegin() {
        std::lock_guard lock(mutex_);
        holdBegin_ = false;
        changed_.notify_all();
    }
    bool waitForBeginStarted() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return beginStarted_; });
    }
    void waitForPendingCheckpoints() {
        std::vector<Task<void>> pending;
        {
            std::lock_guard lock(mutex_);
            // The list is taken under the lock but waited for outside it, so other threads can add
            // tasks meanwhile. Tasks added after the swap are left for the next call.
            pending.swap(pending_);
        }
        for (auto& task : pending) task.wait();
    }

    std::map<std::string, std::string> overrides;
    std::optional<bool> advancedExpiry;
    std::atomic<int> storeRequests{0};

private:
    std::shared_ptr<FakeOutboxStore> store_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holdBegin_ = false;
    bool beginStarted_ = false;
    std::vector<Task<void>> pending_;
};

// A begun, enabled latency clock, and what it recorded of the upload stages, in stage order
// ("<stage>" or "<stage> <chunk>").
inline std::shared_ptr<TakeLatencyClock> begunLatencyClock() {
    auto clock = std::make_shared<TakeLatencyClock>(TakeLatencyClock::Platform::linuxDesktop, true, *SystemClock::shared());
    clock->begin("take", true);
    return clock;
}

// The order is by stage and then by chunk number, not by time. If chunk 1 started its task before
// chunk 0, chunk 0 is still listed first, and both come before the upload marks of either. Stages
// without a tick are left out.
inline std::vector<std::string> uploadMarks(const TakeLatencyClock& clock) {
    using LatencyInstrumentation::Stage;
    std::vector<std::string> marks;
    for (Stage stage : {Stage::asrTaskStarted, Stage::firstUploadByte})
        if (clock.tick(stage)) marks.emplace_back(LatencyInstrumentation::toRaw(stage));
    for (Stage stage : {Stage::chunkASRTaskStarted, Stage::chunkUploadStarted})
        for (std::int64_t sequence = 0; sequence < TakeLatencyClock::maximumTrackedChunks; ++sequence)
            if (clock.chunkTick(sequence, stage))
                marks.push_back(std::string(LatencyInstrumentation::toRaw(stage)) + " " + std::to_string(sequence));
    return marks;
}

} // namespace scrivet::test
