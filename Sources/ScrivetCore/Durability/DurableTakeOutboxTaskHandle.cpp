/*
 * Opens the outbox store of a take on the shared executor and lets callers wait for it, while
 * further jobs record responses and results in the background. Both constructors go through
 * startPreparation, whose job publishes the store, or null, in the shared Preparation. The begin
 * calls turn a failed record into null so that the remote work can go on, whereas replay calls
 * throw without a store. Checkpoint jobs are listed as Pending, and waitForPendingCheckpoints runs
 * or awaits them. invalidateAndWait raises the fence and then waits for the preparation to end.
 */
#include "ScrivetCore/Durability/DurableTakeOutboxTaskHandle.hpp"

#include "ScrivetCore/Durability/DurableFs.hpp"
#include "ScrivetCore/Support/Executor.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/RequiredDependency.hpp"

namespace scrivet {

// The preparation job, its result, and the fence: `invalidated` stops any store from being
// produced; `ended` is the wait group's count reaching zero.
struct DurableTakeOutboxTaskHandle::Preparation {
    // Guards `invalidated` alone, while `mutex` guards the store, `done` and the job. The two are
    // not held together, so there is no lock order to keep.
    std::mutex fenceLock;
    bool invalidated = false;

    std::mutex mutex;
    // The _any variant is needed for the wait that takes a stop token; Pending has no token and
    // uses the plain one.
    std::condition_variable_any ended;
    // Set on failure and invalidation as well. `done` with a null store means that there will be
    // no store.
    bool done = false;
    std::shared_ptr<DurableTakeOutboxFileStore> store;
    // Kept so that a waiter can run the job itself. The job's closure holds this object in turn,
    // so the pointer is cleared at the end to break the cycle.
    std::shared_ptr<Executor::Job> job;

    bool isInvalidated() {
        std::lock_guard lock(fenceLock);
        return invalidated;
    }
    // Waits for the end; a job no worker has taken yet runs here.
    std::shared_ptr<DurableTakeOutboxFileStore> wait(CancelToken token) {
        std::shared_ptr<Executor::Job> pendingJob;
        {
            // The pointer is copied so that the job can run without the lock. The job takes
            // `mutex` to publish its result and would deadlock if it were held here.
            std::lock_guard lock(mutex);
            pendingJob = job;
        }
        // Running the job here keeps a waiter from depending on a free worker, which matters when
        // the waiter occupies one itself. The token is not looked at until the job returns.
        if (pendingJob) pendingJob->runIfNotStarted();
        std::unique_lock lock(mutex);
        // Gives false just when a stop is requested before the end. A finished preparation still
        // returns its store under a stopped token.
        if (!ended.wait(lock, token, [&] { return done; })) throw CancellationError{};
        return store;
    }
};

// Follows the same pattern as Preparation, but without a result, a fence or cancellation.
struct DurableTakeOutboxTaskHandle::Pending {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::shared_ptr<Executor::Job> job;

    void wait() {
        std::shared_ptr<Executor::Job> pendingJob;
        {
            std::lock_guard lock(mutex);
            pendingJob = job;
        }
        if (pendingJob) pendingJob->runIfNotStarted();
        std::unique_lock lock(mutex);
        ended.wait(lock, [&] { return done; });
    }
};

DurableTakeOutboxTaskHandle::DurableTakeOutboxTaskHandle(std::filesystem::path takeDirectory,
                                                         DurableTakeIdentity identity,
                                                         DurableTakeRequestSnapshot request,
                                                         DurableTakeOutboxFileStore::Environment environment,
                                                         Hooks hooks)
    : hooks_(std::move(hooks)),
      clock_(requiredClock(environment.clock, "DurableTakeOutboxTaskHandle")) {
    // Copied into a local so that the job captures the hook and not `this`, since the job may
    // outlive the handle.
    auto beforeOpening = hooks_.beforeOpening;
    // The clock was already taken from `environment` in the initialiser list, so moving it away
    // here comes late enough.
    startPreparation([takeDirectory = std::move(takeDirectory), identity = std::move(identity),
                      request = std::move(request), environment = std::move(environment), beforeOpening] {
        if (beforeOpening) beforeOpening();
        return std::make_shared<DurableTakeOutboxFileStore>(takeDirectory, identity, request, environment);
    });
}

// The store exists already but passes through the same job and fence, so waiting and invalidating
// work alike for both constructors.
DurableTakeOutboxTaskHandle::DurableTakeOutboxTaskHandle(std::shared_ptr<DurableTakeOutboxFileStore> preparedStore)
    : clock_(requiredDependency(preparedStore.get(), "DurableTakeOutboxTaskHandle", "a store").clock()) {
    startPreparation([preparedStore = std::move(preparedStore)] { return preparedStore; });
}

void DurableTakeOutboxTaskHandle::startPreparation(std::function<std::shared_ptr<DurableTakeOutboxFileStore>()> open) {
    preparation_ = std::make_shared<Preparation>();
    // The job holds the preparation, not the handle: dropping the handle lets it run to its end.
    auto job = Executor::shared().submit([preparation = preparation_, open = std::move(open),
                                          started = hooks_.preparationStarted, ended = hooks_.preparationEnded] {
        if (started) started();
        std::shared_ptr<DurableTakeOutboxFileStore> store;
        // A fence raised before this point means that the opening is skipped altogether.
        if (!preparation->isInvalidated()) {
            try {
                store = open();
            } catch (...) {
                // The error stops here so that the code below still sets `done`; otherwise waiters
                // would hang.
                Log("durability", "outbox").error("the outbox could not be opened: " +
                                                  Log::describe(std::current_exception()));
            }
            // An invalidation during the opening drops the store; its files stay for the caller.
            if (store && preparation->isInvalidated()) store.reset();
        }
        {
            // The store and `done` change under one lock, so a waiter that sees `done` also sees
            // the final store.
            std::lock_guard lock(preparation->mutex);
            preparation->store = std::move(store);
            preparation->done = true;
            preparation->job.reset();
        }
        preparation->ended.notify_all();
        // Runs after the waiters are notified, so a waiter may return before this hook has been
        // called.
        if (ended) ended();
    });
    std::lock_guard lock(preparation_->mutex);
    // The job may have finished before submit returned. Storing it then would restore the cycle
    // that the job has just broken, with nothing left to clear it.
    if (!preparation_->done) preparation_->job = std::move(job);
}

std::shared_ptr<DurableTakeOutboxFileStore> DurableTakeOutboxTaskHandle::preparedStore(CancelToken token) {
    return preparation_->wait(token);
}

std::shared_ptr<DurableTakeOutboxStore> DurableTakeOutboxTaskHandle::storeIfPrepared(CancelToken token) {
    return preparedStore(token);
}

std::shared_ptr<DurableTakeOutboxStore> DurableTakeOutboxTaskHandle::beginASR(const DurableASRRequestSnapshot& request,
                                                                              std::string_view upload,
                                                                              DurableRetryTrigger trigger) {
    // No token is passed, so the caller stays here until the preparation has ended.
    auto store = preparedStore();
    if (!store) return nullptr;
    try {
        store->beginASR(request, upload, trigger, clock_.now());
        return store;
    } catch (...) {
        // The request goes on without durability.
        DurableFiles::logIgnoredFailure("outbox", "record the start of the recognition " + request.operationKind);
        return nullptr;
    }
}

std::shared_ptr<DurableTakeOutboxFileStore> DurableTakeOutboxTaskHandle::begin(
    const std::string& operationKind, const std::optional<std::string>& inputDigest, DurableRetryTrigger trigger,
    CancelToken token) {
    // Stands outside the try block so that a cancellation reaches the caller instead of being
    // logged as a failed record.
    auto store = preparedStore(token);
    if (!store) return nullptr;
    try {
        // The caller gets null when the store declines the operation, just as it does after an
        // error or without a store.
        return store->begin(operationKind, inputDigest, trigger, clock_.now()) ? store : nullptr;
    } catch (...) {
        // The operation goes on without durability.
        DurableFiles::logIgnoredFailure("outbox", "record the start of " + operationKind);
        return nullptr;
    }
}

void DurableTakeOutboxTaskHandle::addPending(std::function<void()> work) {
    auto pending = std::make_shared<Pending>();
    auto job = Executor::shared().submit([pending, work = std::move(work)] {
        try {
            work();
        } catch (...) {
            // The error is logged rather than passed on, so `done` is set and waiters are released
            // even if the work fails.
            detail::logUnreceivedError("outbox checkpoint", std::current_exception());
        }
        {
            std::lock_guard lock(pending->mutex);
            pending->done = true;
            pending->job.reset();
        }
        pending->ended.notify_all();
    });
    {
        std::lock_guard lock(pending->mutex);
        // As in startPreparation, a job that has already ended must not be stored again.
        if (!pending->done) pending->job = std::move(job);
    }
    std::lock_guard lock(pendingLock_);
    // Finished entries stay in the list; waiting on one returns at once.
    pendingCheckpoints_.push_back(std::move(pending));
}

// The returned store is dropped. Listing the call makes waitForPendingCheckpoints wait until it
// has returned.
void DurableTakeOutboxTaskHandle::retainBeginTask(std::shared_ptr<DurableASRBeginTask> begin) {
    addPending([begin = std::move(begin)] { begin->store(); });
}

void DurableTakeOutboxTaskHandle::checkpointResponse(std::shared_ptr<DurableASRBeginTask> begin,
                                                     const std::string& operationKind, std::string response,
                                                     std::string result) {
    // The job owns its copies because it may run after the caller's arguments are gone. The begin
    // task is asked for its store inside the job, so the caller is not held up.
    addPending([begin = std::move(begin), operationKind, response = std::move(response), result = std::move(result)] {
        auto store = begin->store();
        if (!store) return;
        try {
            store->checkpointResponse(operationKind, response);
        } catch (...) {
            DurableFiles::logIgnoredFailure("outbox", "checkpoint the response of " + operationKind);
            return; // no result without its response
        }
        try {
            store->checkpointResult(operationKind, result);
        } catch (...) {
            // The take goes on; a replay parses the checkpointed response again.
            DurableFiles::logIgnoredFailure("outbox", "checkpoint the result of " + operationKind);
        }
    });
}

void DurableTakeOutboxTaskHandle::waitForPendingCheckpoints() {
    std::vector<std::shared_ptr<Pending>> pending;
    {
        std::lock_guard lock(pendingLock_);
        // Waiting on a copy leaves pendingLock_ free for addPending meanwhile. Checkpoints added
        // after the copy are not waited for.
        pending = pendingCheckpoints_;
    }
    for (const auto& task : pending) task->wait();
}

std::shared_ptr<DurableTakeOutboxFileStore> DurableTakeOutboxTaskHandle::requireStore(CancelToken token) {
    auto store = preparedStore(token);
    // Covers a failed opening and an invalidated preparation alike; a cancelled wait surfaces
    // earlier as CancellationError.
    if (!store) throw ScrivetError::invalidAudio("durable outbox is unavailable");
    return store;
}

std::optional<DurableASRReplayArtifacts> DurableTakeOutboxTaskHandle::replayArtifacts(const std::string& operationKind,
                                                                                      CancelToken token) {
    return requireStore(token)->replayArtifacts(operationKind);
}

std::map<std::string, std::string> DurableTakeOutboxTaskHandle::operationKindOverrides(bool advancingAuthoritativeExpiry,
                                                                                        CancelToken token) {
    return requireStore(token)->manualRetryOperationOverrides(advancingAuthoritativeExpiry);
}

// On return the preparation job has published its end, so no opening is still running. A store
// that was published before the call is not withdrawn.
void DurableTakeOutboxTaskHandle::invalidateAndWait() {
    {
        // The lock ends with this block because the job takes it in isInvalidated; waiting with it
        // held would deadlock. The flag must come before the wait, or a running job would keep its
        // store.
        std::lock_guard lock(preparation_->fenceLock);
        preparation_->invalidated = true;
    }
    if (hooks_.afterInvalidationMarked) hooks_.afterInvalidationMarked();
    // The empty token makes this wait impossible to cancel. A job that has not started runs here,
    // finds the fence raised and skips the opening.
    preparation_->wait(CancelToken{});
}

} // namespace scrivet
