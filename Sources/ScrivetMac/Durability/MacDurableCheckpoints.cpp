// Result, history and recognition checkpoints of a durable take, the acknowledgement of its
// recognition operations once its history row is final, and the preparation of its outbox.

#include "ScrivetMac/Durability/MacDurableCheckpointing.hpp"
#include "ScrivetCore/Support/RunOnMain.hpp"
#include "ScrivetMac/Durability/MacDurableRecords.hpp"
#include "ScrivetMac/Durability/MacDurableTakeCoordinator.hpp"

#include "ScrivetCore/Account/AuthStore.hpp"
#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Durability/DurableTakeOutboxTaskHandle.hpp"
#include "ScrivetCore/Model/ASRRetryClassifier.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>

namespace scrivet {

namespace {

using State = DurableOperationState;
using Coordinator = MacDurableTakeCoordinator;

// Shown to the user and stored as the pending history row's message when outboxPrepared gets no
// store.
constexpr std::string_view notWritableMessage = "Recording saved, but retry state is not writable yet.";
constexpr std::string_view acknowledgementWindowMessage = "Automatic acknowledgement retry window ended.";

// Tells whether an operation still has to reach a state. A missing checkpoint counts as before any
// state, and the comparison relies on the order in which the states are declared.
bool before(const std::optional<DurableOperationCheckpoint>& checkpoint, State state) {
    return !checkpoint || checkpoint->state < state;
}

// Writes the result as the response and the result of "pipeline/result", skipping what is already
// further along. False when a write failed.
bool writeResult(DurableTakeOutboxFileStore& store, const std::string& json, Date now) {
    const std::string kind(Coordinator::resultOperation);
    try {
        auto current = durableCheckpoint(store, kind);
        // Asking for the state first lets a repeated call resume where an earlier one stopped: if
        // only the response was stored, begin and checkpointResponse are skipped and just
        // checkpointResult runs.
        if (before(current, State::responseReceived)) {
            store.begin(kind, std::nullopt, DurableRetryTrigger::automatic, now);
            store.checkpointResponse(kind, json);
            // durableCheckpoint returns a copy, so the state has to be read again after calls that
            // move it.
            current = durableCheckpoint(store, kind);
        }
        if (before(current, State::resultCheckpointed)) store.checkpointResult(kind, json);
        return true;
    } catch (...) {
        // Turning the exception into false lets the reply run; resultPersisted has to clear the
        // take's mark in resultWrites_ and end the storage mutation on failure too.
        captureDurabilityLog().error("result checkpoint failed take=" + store.snapshot().identity.takeID +
                                     " error=" + Log::describe(std::current_exception()));
        return false;
    }
}

// Finalizes "pipeline/result" and writes "history/finalize" through to finalizedLocally.
bool writeHistory(DurableTakeOutboxFileStore& store, Date now) {
    const std::string result(Coordinator::resultOperation);
    const std::string kind(Coordinator::historyOperation);
    try {
        // Only a result exactly at resultCheckpointed is finalized, so a repeated call that finds
        // it further along goes straight to the history steps.
        if (const auto current = durableCheckpoint(store, result); current && current->state == State::resultCheckpointed)
            store.finalizeOperation(result);
        auto history = durableCheckpoint(store, kind);
        // The same ladder as in writeResult with one more rung. A history operation found at
        // resultCheckpointed, for example, skips the first two blocks and needs only
        // finalizeOperation.
        if (before(history, State::responseReceived)) {
            store.begin(kind, std::nullopt, DurableRetryTrigger::automatic, now);
            store.checkpointResponse(kind, "");
            history = durableCheckpoint(store, kind);
        }
        if (before(history, State::resultCheckpointed)) {
            store.checkpointResult(kind, "");
            history = durableCheckpoint(store, kind);
        }
        if (before(history, State::finalizedLocally)) store.finalizeOperation(kind);
        return true;
    } catch (...) {
        captureDurabilityLog().error("history checkpoint failed: " + Log::describe(std::current_exception()));
        return false;
    }
}

} // namespace

// Looks the kind up in one snapshot and copies the checkpoint out. The copy does not follow later
// store calls, so callers read again after each step.
std::optional<DurableOperationCheckpoint> durableCheckpoint(const DurableTakeOutboxFileStore& store,
                                                            std::string_view kind) {
    const auto manifest = store.snapshot();
    const auto found = manifest.operations.find(std::string(kind));
    if (found == manifest.operations.end()) return std::nullopt;
    return found->second;
}

// The cast gives null for a null store as well as for a store of another type, so callers need a
// single check.
std::shared_ptr<DurableTakeOutboxFileStore> durableFileStore(const std::shared_ptr<DurableTakeOutboxStore>& store) {
    return std::dynamic_pointer_cast<DurableTakeOutboxFileStore>(store);
}

// Puts the result on the entry first and lets persistResultIfReady take it from there. A result
// that comes before the outbox is prepared thus waits on the entry until outboxPrepared picks it
// up.
void MacDurableTakeCoordinator::recordResult(const std::string& takeID, const MacDurableResult& result) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::recordResult");
    const auto found = entry(takeID);
    if (!found || found->captureFailure) return;
    found->retryRunning = false;
    // The active retry is cleared only if this take holds it; another take's retry stays in place.
    if (activeRetryTakeID_ == found->identity.takeID) activeRetryTakeID_.reset();
    authenticationRetried_.erase(found->identity.takeID);
    found->deferredResult = result;
    found->deferredFailure = nullptr;
    persistResultIfReady(found, std::nullopt);
}

// Starts the background write of the given result, or of the deferred one if none is given.
// Without a file store, or when encoding fails, it returns with deferredResult untouched, so a
// later call can try again.
void MacDurableTakeCoordinator::persistResultIfReady(const std::shared_ptr<Entry>& entry,
                                                     std::optional<MacDurableResult> result) {
    if (!result) result = entry->deferredResult;
    if (!result) return;
    const auto store = durableFileStore(entry->outbox);
    if (!store) return;
    std::string json;
    try {
        json = MacDurableDisk::encoder().encode(*result);
    } catch (...) {
        return; // stays deferred
    }
    // One write per take at a time: a result that arrives meanwhile waits for the running write.
    if (resultWrites_.contains(entry->identity.takeID)) {
        // Results that arrive during one write overwrite each other here, so only the last one is
        // left for resultPersisted to find.
        entry->deferredResult = std::move(result);
        return;
    }
    // Cleared before the write starts, so that anything resultPersisted finds here came in during
    // the write.
    entry->deferredResult.reset();
    resultWrites_.insert(entry->identity.takeID);
    // Paired with endStorageMutation in resultPersisted, which is called for a successful and a
    // failed write alike.
    beginStorageMutation();
    // The reply holds the entry weakly, so a running write does not keep a removed entry alive. It
    // carries the result by value to be able to defer it again after a failure.
    inBackground(
        [store, json = std::move(json), now = clock_.now()](const CancelToken&) {
            return writeResult(*store, json, now);
        },
        [weak = std::weak_ptr<Entry>(entry), value = *result](MacDurableTakeCoordinator& self, bool written) {
            self.resultPersisted(weak.lock(), written, value);
        });
}

void MacDurableTakeCoordinator::resultPersisted(const std::shared_ptr<Entry>& entry, bool written,
                                                const MacDurableResult& result) {
    // Being current is worked out first but acted on last: an entry that has been replaced still
    // gives up its write mark and ends its mutation, and only then is the outcome ignored.
    const bool current = entry && isCurrent(entry);
    if (entry) resultWrites_.erase(entry->identity.takeID);
    endStorageMutation(current ? entry.get() : nullptr);
    if (!current) return;
    if (!written) {
        if (handlers_.onStorageFailure)
            handlers_.onStorageFailure("The result is ready, but its recovery checkpoint could not be saved.");
        // The result is kept (unless a newer one came meanwhile) with the foreground lease, so the take
        // is neither recognised again nor left unfinished; it is written again after a pause.
        if (!entry->deferredResult) entry->deferredResult = result;
        // The wake passes no result, so it writes whatever is deferred when it fires, including a
        // newer result that has replaced this one.
        scheduleWake(entry, addingSeconds(clock_.now(), storageRetrySeconds),
                     [](MacDurableTakeCoordinator& self, const std::shared_ptr<Entry>& held) {
                         self.persistResultIfReady(held, std::nullopt);
                     });
        runClipIfReady(*entry, DurableRetryTrigger::automatic);
        resume(DurableRetryTrigger::automatic);
        return;
    }
    releaseForegroundLease(entry->identity.takeID);
    if (entry->deferredResult) persistResultIfReady(entry, std::nullopt);
    // History may have been marked final while the result was still being written. That call
    // returned early, so it is made again now.
    persistHistoryCheckpointIfReady(entry);
    runClipIfReady(*entry, DurableRetryTrigger::automatic);
    resume(DurableRetryTrigger::automatic);
}

// The flag stays on the entry because the checkpoint may have to wait for the outbox or for the
// result; outboxPrepared and resultPersisted ask again when those are there.
void MacDurableTakeCoordinator::markHistoryFinalized(const std::string& takeID) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::markHistoryFinalized");
    const auto found = entry(takeID);
    if (!found) return;
    found->historyFinalized = true;
    persistHistoryCheckpointIfReady(found);
}

void MacDurableTakeCoordinator::persistHistoryCheckpointIfReady(const std::shared_ptr<Entry>& entry) {
    if (!entry->historyFinalized) return;
    const auto store = durableFileStore(entry->outbox);
    if (!store) return;
    const auto result = durableCheckpoint(*store, resultOperation);
    // The result has to be stored before the history checkpoint, since writeHistory finalizes the
    // result first. With the result still at responseReceived this returns, and resultPersisted
    // calls again.
    if (before(result, State::resultCheckpointed)) return;
    // One history write per take at a time; the running one starts the acknowledgement pass.
    if (!historyWrites_.insert(entry->identity.takeID).second) return;
    beginStorageMutation();
    inBackground(
        [store, now = clock_.now()](const CancelToken&) { return writeHistory(*store, now); },
        [weak = std::weak_ptr<Entry>(entry)](MacDurableTakeCoordinator& self, bool written) {
            const auto held = weak.lock();
            const bool current = held && self.isCurrent(held);
            // The mark and the mutation are given back before the test for a current entry, as in
            // resultPersisted; otherwise a replaced entry would block later history writes of the
            // same take.
            if (held) self.historyWrites_.erase(held->identity.takeID);
            self.endStorageMutation(current ? held.get() : nullptr);
            if (!current) return;
            if (written)
                self.finalizeAndAcknowledgeASRIfReady(held);
            else if (self.handlers_.onStorageFailure)
                self.handlers_.onStorageFailure("The completed History checkpoint could not be saved.");
            self.runClipIfReady(*held, DurableRetryTrigger::automatic);
        });
}

// Sends work from any thread to the main queue. The owner is looked up only when the work runs, so
// work that outlives the coordinator is dropped, as it is when there is no queue.
void MacDurableTakeCoordinator::MainPost::operator()(std::function<void(MacDurableTakeCoordinator&)> work) const {
    if (!queue) return;
    queue->post([owner = owner, work = std::move(work)] {
        if (auto* self = owner.get()) work(*self);
    });
}

// Runs the check on the main queue while the worker waits. False covers a missing queue, a check
// that did not run, one that said no and an exception, so a caller can only take it as a sign to
// stop.
bool MacDurableTakeCoordinator::askMain(const MainPost& post, const CancelToken& token,
                                        std::function<bool(MacDurableTakeCoordinator&)> check) {
    if (!post.queue) return false;
    // A check that began is waited for: it may write to the worker's stack.
    bool answer = false;
    try {
        return runOnMainFor<MacDurableTakeCoordinator>(*post.queue, token, post.owner,
                                                       [&](MacDurableTakeCoordinator& self) { answer = check(self); }) &&
               answer;
    } catch (...) {
        captureDurabilityLog().error("main-queue check failed: " + Log::describe(std::current_exception()));
        return false;
    }
}

// Runs the body on the worker between the begin and the end of a storage mutation. The begin is
// waited for, so the body cannot start before it. False means that the body did not run or that it
// threw.
bool MacDurableTakeCoordinator::mutateStorage(const MainPost& post, const CancelToken& token, std::string_view what,
                                              const std::function<void()>& body) {
    if (!askMain(post, token, [](MacDurableTakeCoordinator& self) {
            self.beginStorageMutation();
            return true;
        }))
        return false;
    bool done = true;
    try {
        body();
    } catch (...) {
        captureDurabilityLog().error(std::string(what) + ": " + Log::describe(std::current_exception()));
        done = false;
    }
    // Posted after a throwing body too, because the begin has already taken effect. The worker
    // does not wait for it.
    post([](MacDurableTakeCoordinator& self) { self.endStorageMutation(); });
    return done;
}

// Runs one acknowledgement pass: conditions are checked on the main thread, then a worker takes
// the recognition operations from resultCheckpointed through finalizedLocally and ackPending to
// the acknowledgement.
void MacDurableTakeCoordinator::finalizeAndAcknowledgeASRIfReady(const std::shared_ptr<Entry>& entry) {
    if (!entry->historyFinalized || entry->acknowledgementRunning || !entry->outboxHandle) return;
    std::shared_ptr<TokenProvider> provider;
    // The provider is asked for by the take's owner, not by whoever is signed in. Without one, or
    // without a handler, no pass starts.
    if (auth_ && auth_->sessionManager())
        provider = auth_->sessionManager()->ownerBoundTokenProvider(entry->identity.ownerID);
    if (!provider || !handlers_.onAcknowledgeOperation) return;
    const Date now = clock_.now();
    // The window runs from the take's creation, not from the first attempt, and a take exactly at
    // the limit is already outside it. Its pending operations are then marked expired, with no
    // next attempt, instead of being acknowledged.
    if (now - entry->identity.createdAt >= std::chrono::seconds(static_cast<std::int64_t>(
                                                   DurableTakeOutboxManifest::automaticRetryWindowSeconds))) {
        if (const auto store = durableFileStore(entry->outbox)) {
            for (const auto& [kind, operation] : store->snapshot().operations) {
                if (operation.state != State::ackPending) continue;
                // The try sits inside the loop, so a failure to mark one operation does not keep
                // the others from being marked.
                try {
                    store->schedule(kind, DurableRetryDisposition::automaticRetryExpired, std::nullopt,
                                    std::string(acknowledgementWindowMessage), false);
                } catch (...) {
                    captureDurabilityLog().error("ack expiry not recorded: " + Log::describe(std::current_exception()));
                }
            }
        }
        return;
    }
    // Set before the task is spawned, so a second call on the main thread returns at the top. The
    // task clears it through `ended`.
    entry->acknowledgementRunning = true;
    // The task holds the entry weakly and touches its fields only in work sent to the main queue.
    tasks_.spawn([post = mainPost(), weak = std::weak_ptr<Entry>(entry), handle = entry->outboxHandle, provider,
                  acknowledge = handlers_.onAcknowledgeOperation, &clock = clock_](const CancelToken& token) {
        // Closes the pass on the main queue. The running flag is cleared even if the entry is no
        // longer current, while `then` runs only for a current one; nullptr just ends the pass.
        const auto ended = [&post, &weak](std::function<void(MacDurableTakeCoordinator&, const std::shared_ptr<Entry>&)>
                                              then) {
            post([weak, then = std::move(then)](MacDurableTakeCoordinator& self) {
                const auto held = weak.lock();
                if (!held) return;
                held->acknowledgementRunning = false;
                if (then && self.isCurrent(held)) then(self, held);
            });
        };
        std::shared_ptr<DurableTakeOutboxStore> prepared;
        try {
            // Checkpoints still under way through the handle are waited for first, so that the
            // states read below include them.
            if (const auto tasks = std::dynamic_pointer_cast<DurableTakeOutboxTaskHandle>(handle))
                tasks->waitForPendingCheckpoints();
            prepared = handle->storeIfPrepared(token);
        } catch (...) {
            captureDurabilityLog().error("ack pass: outbox unavailable: " + Log::describe(std::current_exception()));
        }
        // After an exception `prepared` is still null, the cast gives null as well, and the pass
        // ends at the `usable` test.
        const auto store = durableFileStore(prepared);
        // Captures by reference, which holds because askMain waits for a check that has begun.
        const auto stillValid = [&weak](MacDurableTakeCoordinator& self) {
            const auto held = weak.lock();
            return held && self.isCurrent(held) && self.valid(*held);
        };
        // The same visit to the main thread puts the prepared store on the entry, so the later
        // steps there work with the store this pass uses.
        const bool usable = store && askMain(post, token, [&stillValid, &weak, prepared](Coordinator& self) {
                                if (!stillValid(self)) return false;
                                weak.lock()->outbox = prepared;
                                return true;
                            });
        if (!usable) return ended(nullptr);

        std::vector<DurableASRRequestSnapshot> requests;
        // The requests are copied out first, because the loop below changes the operations it
        // would otherwise be walking over.
        for (const auto& [kind, operation] : store->snapshot().operations)
            if (operation.request) requests.push_back(*operation.request);
        // Sorting by kind makes each pass take the operations in the same sequence.
        std::sort(requests.begin(), requests.end(),
                  [](const auto& a, const auto& b) { return a.operationKind < b.operationKind; });
        // Declared outside the try so that the handler can name the operation that failed.
        std::string kind;
        try {
            for (const auto& request : requests) {
                kind = request.operationKind;
                auto current = durableCheckpoint(*store, kind);
                // Each step falls through to the next after a fresh read: an operation found at
                // resultCheckpointed is finalized, marked pending and acknowledged in one pass,
                // while one found at ackPending goes straight to the acknowledgement.
                if (current && current->state == State::resultCheckpointed) {
                    store->finalizeOperation(kind);
                    current = durableCheckpoint(*store, kind);
                }
                if (current && current->state == State::finalizedLocally) {
                    store->markAcknowledgementPending(kind);
                    current = durableCheckpoint(*store, kind);
                }
                if (!current) continue;
                // History is final, so a recognition without a stored result is no longer needed.
                // A runnable one is closed as a permanent failure to stop its retries; one that is
                // not runnable keeps its disposition.
                if (current->state < State::resultCheckpointed) {
                    if (isRunnable(current->retryDisposition))
                        store->schedule(kind, DurableRetryDisposition::permanentFailure, std::nullopt,
                                        "superseded by the completed durable pipeline", true);
                    continue;
                }
                if (current->state != State::ackPending) continue;
                // Honours the back-off set by acknowledgementFailed. With a next attempt at 12:05
                // and the clock at 12:00, a wake is set for 12:05 and the loop moves on to the
                // next operation.
                if (current->nextAttempt && *current->nextAttempt > clock.now()) {
                    post([weak, at = *current->nextAttempt](MacDurableTakeCoordinator& self) {
                        if (const auto held = weak.lock(); held && self.isCurrent(held)) self.scheduleWake(held, at);
                    });
                    continue;
                }
                // A failure has to arrive as an exception, since no return value is looked at
                // here.
                acknowledge(provider, {request.takeID, request.operationID, request.operationKind, request.inputDigest},
                            token);
                // The entry may have changed during the call, so it is checked again before the
                // store is touched. If the check fails, the operation stays at ackPending, and a
                // later pass can acknowledge the same operation a second time.
                if (!askMain(post, token, stillValid)) throw CancellationError();
                store->acknowledge(kind);
            }
        } catch (...) {
            // The text is taken while the exception is still being handled, as the posted work
            // runs later. The pass stops at the first failure and leaves the remaining operations
            // to a later one.
            const std::string description = Log::describe(std::current_exception());
            return ended([store, kind, description](MacDurableTakeCoordinator& self, const std::shared_ptr<Entry>& held) {
                self.acknowledgementFailed(held, store, kind, description);
            });
        }
        // Also reached when an operation was skipped for its back-off, so this call alone does not
        // say that each one is acknowledged.
        ended([](MacDurableTakeCoordinator& self, const std::shared_ptr<Entry>& held) {
            self.runClipIfReady(*held, DurableRetryTrigger::automatic);
            self.beginRecoveryCompleteReap(*held, "ack-complete");
        });
    });
}

void MacDurableTakeCoordinator::acknowledgementFailed(const std::shared_ptr<Entry>& entry,
                                                      const std::shared_ptr<DurableTakeOutboxStore>& outbox,
                                                      const std::string& kind, const std::string& description) {
    // The operation whose step failed backs off; it is the one the next pass would stumble on first.
    const auto store = durableFileStore(outbox);
    // An empty kind means that the pass failed before its first operation, which leaves nothing to
    // back off.
    if (!store || kind.empty()) return;
    const auto failed = durableCheckpoint(*store, kind);
    if (!failed) return;
    const Date now = clock_.now();
    // Zero attempts count as one: 0 gives 1, and 3 stays 3. No delay means that automatic retries
    // are over, and the operation is marked expired below.
    const auto delay =
        ASRRetryClassifier::backgroundDelay(static_cast<int>(std::max<std::int64_t>(failed->attempts, 1)),
                                            entry->identity.createdAt, now, drawRandomUnit(), std::nullopt);
    std::optional<Date> next;
    try {
        if (!delay) {
            store->schedule(kind, DurableRetryDisposition::automaticRetryExpired, std::nullopt,
                            std::string(acknowledgementWindowMessage), false);
        } else {
            // Set before the store is called, so the wake at the end is armed even if recording
            // the back-off throws.
            next = addingSeconds(now, *delay);
            store->schedule(kind, DurableRetryDisposition::waitingRetry, next,
                            Text::graphemePrefix(description, maximumErrorCharacters), false);
        }
    } catch (...) {
        captureDurabilityLog().error("ack back-off not recorded: " + Log::describe(std::current_exception()));
    }
    if (next) scheduleWake(entry, *next);
}

// Starts preparing the outbox and returns true only if an attempt was started; false also covers
// an outbox that exists or is being prepared. A recovered capture meant only for manual playback
// gets none.
bool MacDurableTakeCoordinator::prepareOutbox(const std::shared_ptr<Entry>& entry) {
    if (entry->captureFailure || entry->outbox || entry->outboxPreparationRunning || !entry->recipe ||
        !entry->dictionaryData)
        return false;
    if (!entry->liveCapture && (!entry->recoveredCapture ||
                                entry->recoveredCapture->disposition == RecoveredCaptureDisposition::manualPlaybackOnly))
        return false;
    if (!entry->request) return false;
    invalidateStorageAdmission();
    entry->outboxPreparationRunning = true;
    // A fresh token per attempt lets the deadline and the reply see whether they still belong to
    // the running attempt.
    const Uuid attempt = Uuid::random();
    entry->preparationAttemptToken = attempt;
    cancelTask(entry->preparationDeadline);
    // The deadline does not stop the preparation. It parks the entry and keeps the handle, and a
    // reply that comes later unparks it in outboxPrepared.
    entry->preparationDeadline = afterDelay(
        outboxPreparationDeadlineSeconds, [weak = std::weak_ptr<Entry>(entry), attempt](MacDurableTakeCoordinator& self) {
            const auto held = weak.lock();
            if (!held || !self.isCurrent(held) || held->preparationAttemptToken != attempt ||
                !held->outboxPreparationRunning || held->parkedAt)
                return;
            held->parkedAt = self.clock_.now();
            captureDurabilityLog().info("entry parked: preparation deadline (handle retained)");
            self.scheduleStorageAdmissionRefreshIfQuiescent(false);
        });
    // An existing handle is reused. outboxPrepared drops it after a failure, so the next attempt
    // starts with a new one.
    if (!entry->outboxHandle)
        entry->outboxHandle = std::make_shared<DurableTakeOutboxTaskHandle>(
            entry->takeDirectory, entry->identity, *entry->request,
            DurableTakeOutboxFileStore::Environment{fs_, &clock_});
    inBackground(
        [handle = entry->outboxHandle](const CancelToken& token) {
            std::shared_ptr<DurableTakeOutboxStore> store;
            try {
                store = handle->storeIfPrepared(token);
            } catch (const CancellationError&) {
                throw; // the coordinator is ending: no reply
            } catch (...) {
                // The store stays null and is still sent as the reply, which outboxPrepared needs
                // to clear the running flag and plan the next attempt.
                captureDurabilityLog().error("outbox preparation failed: " + Log::describe(std::current_exception()));
            }
            return store;
        },
        [weak = std::weak_ptr<Entry>(entry), attempt](MacDurableTakeCoordinator& self,
                                                      std::shared_ptr<DurableTakeOutboxStore> store) {
            if (const auto held = weak.lock()) self.outboxPrepared(held, attempt, std::move(store));
        });
    return true;
}

void MacDurableTakeCoordinator::outboxPrepared(const std::shared_ptr<Entry>& entry, const Uuid& attempt,
                                               std::shared_ptr<DurableTakeOutboxStore> store) {
    // Replies for a replaced entry or an older attempt are ignored; the token is reset below, so
    // an attempt is answered once.
    if (!isCurrent(entry) || entry->preparationAttemptToken != attempt) return;
    cancelTask(entry->preparationDeadline);
    entry->preparationAttemptToken.reset();
    const Date now = clock_.now();
    entry->lastProgressAt = now;
    if (entry->parkedAt) {
        entry->parkedAt.reset();
        invalidateStorageAdmission();
        captureDurabilityLog().info("entry unparked: late preparation completion");
    }
    entry->outboxPreparationRunning = false;
    entry->outbox = std::move(store);
    const std::string takeID = entry->identity.takeID;
    // A failed preparation leaves any deferred result or failure on the entry. The history row and
    // the wake get the same time for the next attempt.
    if (!entry->outbox) {
        entry->outboxHandle.reset();
        const std::string message(notWritableMessage);
        const Date next = addingSeconds(now, storageRetrySeconds);
        if (store_) store_->updatePendingHistory(takeID, HistoryItem::DurabilityState::failed, 0, next, message);
        if (handlers_.onStorageFailure) handlers_.onStorageFailure(message);
        releaseForegroundLease(takeID);
        scheduleWake(entry, next);
        return;
    }
    // A waiting result goes before a waiting failure.
    if (entry->deferredResult) {
        persistResultIfReady(entry, entry->deferredResult);
    } else if (entry->deferredFailure) {
        scheduleFailureIfReady(*entry, entry->deferredFailure);
        // The lease is kept for as long as the failure is still deferred after the call.
        if (!entry->deferredFailure) releaseForegroundLease(takeID);
    }
    // Tested again so that an entry replaced during the steps above is not worked on.
    if (!isCurrent(entry)) return;
    // Picks up a history row that was marked final before the outbox existed.
    persistHistoryCheckpointIfReady(entry);
    runClipIfReady(*entry, DurableRetryTrigger::automatic);
    resume(DurableRetryTrigger::automatic);
}

} // namespace scrivet
