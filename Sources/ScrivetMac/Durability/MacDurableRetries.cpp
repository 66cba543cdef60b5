// Failures, retries and wakes of durable takes, and the sweep that drives every unfinished take
// forward one step at a time.

#include "ScrivetMac/Durability/MacDurableCheckpointing.hpp"
#include "ScrivetMac/Durability/MacDurableRecords.hpp"
#include "ScrivetMac/Durability/MacDurableTakeCoordinator.hpp"

#include "ScrivetCore/Model/ASRRetryClassifier.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace scrivet {

namespace {

using State = DurableOperationState;
using Disposition = DurableRetryDisposition;
using Row = HistoryItem::DurabilityState;

constexpr std::string_view retryWindowMessage = "Automatic retry window ended; your recording is still saved.";

// The window counts from the take's creation, so attempts in between do not extend it, and an age
// exactly equal to the window already counts as past it.
bool pastAutomaticWindow(Date createdAt, Date now) {
    return now - createdAt >=
           std::chrono::seconds(static_cast<std::int64_t>(DurableTakeOutboxManifest::automaticRetryWindowSeconds));
}

// An exception_ptr shows its type only when rethrown, so the error is thrown again here and caught
// by type. A null error returns early, because rethrowing null is undefined behaviour.
std::optional<double> authoritativeRetryAfter(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const ASRHTTPFailure& failure) {
        return failure.retryAfter;
    } catch (...) {
        return std::nullopt; // only an HTTP failure carries the server's wait
    }
}

// What a failed run leaves in the outbox and on the history row.
struct FailurePlan {
    Disposition disposition = Disposition::waitingRetry;
    // Empty means that no further automatic attempt is planned, and then no wake is armed either.
    std::optional<Date> nextAttempt;
    bool permanent = false;
    Row row = Row::queued;
};

// Plans a retry after the classifier's delay, or gives up when it returns none. With a delay of 90
// s the next attempt is `now` plus 90 s and the row stays queued; without one the disposition is
// automaticRetryExpired and the row shows failed. The attempt count is clamped before the cast, so
// a huge or negative stored value cannot overflow the int.
FailurePlan backedOff(std::int64_t attempts, Date createdAt, Date now, double randomUnit_,
                      std::optional<double> retryAfter) {
    const auto delay =
        ASRRetryClassifier::backgroundDelay(static_cast<int>(std::clamp<std::int64_t>(attempts, 0, 1'000'000)),
                                            createdAt, now, randomUnit_, retryAfter);
    if (!delay) return {Disposition::automaticRetryExpired, std::nullopt, false, Row::failed};
    return {Disposition::waitingRetry, addingSeconds(now, *delay), false, Row::queued};
}

// A run that crashed and left its operation mid-way is not a result on its way.
bool resultOnItsWay(const DurableOperationCheckpoint& checkpoint) {
    // This relies on the order of the enumerators: responseReceived and whatever is declared after
    // it count as a result, so a new state must be put on the proper side of it.
    return checkpoint.state >= State::responseReceived;
}

// Holds a fired timer until the main queue runs next, so a wake never destroys its own timer.
class FiredTimer {
public:
    explicit FiredTimer(MacDurableTaskHandle task) : task_(std::move(task)) {}

private:
    std::shared_ptr<MacDurableCancellable> task_;
};

// Lets a clock timer be kept behind the same handle type as the other cancellable tasks. It owns
// the timer, so dropping the handle destroys the timer too.
class TimerTask final : public MacDurableCancellable {
public:
    explicit TimerTask(std::unique_ptr<Clock::Timer> timer) : timer_(std::move(timer)) {}
    void cancel() override { timer_->cancel(); }

private:
    std::unique_ptr<Clock::Timer> timer_;
};

} // namespace

// Compares the pointer, not just the key: an entry replaced by another for the same take is no
// longer current, and late callbacks holding the old one must do nothing.
bool MacDurableTakeCoordinator::isCurrent(const std::shared_ptr<Entry>& entry) const {
    if (!entry) return false;
    const auto found = entries_.find(durableTakeKey(entry->identity.takeID));
    return found != entries_.end() && found->second == entry;
}

// Turns a plain reference into shared ownership, so that the entry can outlive its removal from
// the map. It gives null when the map holds a different object, or none, for the take.
std::shared_ptr<MacDurableTakeCoordinator::Entry> MacDurableTakeCoordinator::held(const Entry& entry) const {
    const auto found = entries_.find(durableTakeKey(entry.identity.takeID));
    return found != entries_.end() && found->second.get() == &entry ? found->second : nullptr;
}

void MacDurableTakeCoordinator::releaseForegroundLease(const std::string& takeID) {
    const auto found = foregroundRecoveryLeases_.find(durableTakeKey(takeID));
    if (found == foregroundRecoveryLeases_.end()) return;
    // The lease leaves the map before it is released, so anything that release() leads to already
    // finds the take without one.
    auto lease = std::move(found->second);
    foregroundRecoveryLeases_.erase(found);
    if (lease) lease->release();
}

// An injected source is clamped, since it may return anything. The engine's distribution excludes
// its upper bound, so that bound is the next double above 1.0, which makes 1.0 itself a possible
// draw.
double MacDurableTakeCoordinator::drawRandomUnit() {
    if (randomUnit_) return ASRRetryClassifier::clampedRandomUnit(randomUnit_());
    // Both ends included.
    return std::uniform_real_distribution<double>(0.0, std::nextafter(1.0, 2.0))(randomEngine_);
}

// Runs the work on the main queue after the delay, unless the coordinator is gone by then. Without
// a main queue nothing is scheduled and the handle is null. The caller must keep the handle,
// because it owns the timer.
MacDurableTaskHandle MacDurableTakeCoordinator::afterDelay(double seconds,
                                                           std::function<void(MacDurableTakeCoordinator&)> work) {
    if (!mainQueue_) return nullptr;
    const auto delay = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::max(seconds, 0.0)));
    auto timer = clock_.schedule(delay, std::nullopt, *mainQueue_,
                                  [weak = weak_.weak(), work = std::move(work)] {
                                      if (auto* self = weak.get()) work(*self);
                                  });
    return std::make_unique<TimerTask>(std::move(timer));
}

// Ends a failed run: clears its running marks, records the failure, then frees the take for the
// next sweep. While the outbox is not ready, the error stays in deferredFailure and the foreground
// lease is kept, so the sweep passes the take over.
void MacDurableTakeCoordinator::recordFailure(const std::string& takeID, std::exception_ptr error) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::recordFailure");
    const auto found = entry(takeID);
    if (!found || found->captureFailure) return;
    found->retryRunning = false;
    // Must be cleared before the sweeps below, since resume starts no take while a retry is marked
    // active.
    if (activeRetryTakeID_ == found->identity.takeID) activeRetryTakeID_.reset();
    found->deferredFailure = error;
    scheduleFailureIfReady(*found, error);
    if (found->deferredFailure) return; // scheduled once the outbox is prepared
    releaseForegroundLease(found->identity.takeID);
    // The sweep inside scheduleFailureIfReady still skipped this take if it held a lease; this
    // second one can consider it.
    resume(DurableRetryTrigger::automatic);
}

// Classifies the error into a plan, writes the plan to the outbox, and then brings the history row
// and the wake in line with it. Without a file store it returns before touching deferredFailure,
// which tells recordFailure that the failure is still waiting.
void MacDurableTakeCoordinator::scheduleFailureIfReady(Entry& entry, std::exception_ptr error) {
    const auto store = durableFileStore(entry.outbox);
    if (!store) return;
    const auto keep = held(entry); // the sweep below may drop the entry from the map
    entry.deferredFailure = nullptr;
    // For a plain retry only the kind of decision is used here; the actual wait comes from
    // backedOff with a fresh random draw.
    const auto decision = ASRRetryClassifier::classify(error, 0.5);
    const std::string text =
        Text::graphemePrefix(error ? Log::describe(error) : std::string("unknown error"), maximumErrorCharacters);
    const std::string takeID = entry.identity.takeID;
    // Paired with endStorageMutation on the last line. Store errors are caught in between, so a
    // failed write still reaches it.
    beginStorageMutation();
    const Date now = clock_.now();
    const std::string kind(resultOperation);
    std::int64_t attempts = 1;
    FailurePlan plan;
    bool recorded = false;
    try {
        store->begin(kind, std::nullopt, DurableRetryTrigger::automatic, now);
        // Read after begin, so the count is the one stored with the run now open; 1 stands in if
        // there is no checkpoint.
        if (const auto current = durableCheckpoint(*store, kind)) attempts = current->attempts;
        const auto& value = decision.value;
        // Reset first, so that an earlier failure's mark does not outlive it. networkReturned
        // brings forward only takes that carry this mark.
        entry.backedOffOnItsOwn = false;
        if (std::holds_alternative<ASRRetryDisposition::Retry>(value)) {
            const auto retryAfter = authoritativeRetryAfter(error);
            plan = backedOff(attempts, entry.identity.createdAt, now, drawRandomUnit(), retryAfter);
            // A wait named by the server must be respected even when the network returns. With a
            // retryAfter of 120 the mark stays false and the 120 s are not cut short; without one
            // the wait is our own and may be.
            entry.backedOffOnItsOwn = !retryAfter;
        } else if (const auto* waiting = std::get_if<ASRRetryDisposition::OperationInProgress>(&value)) {
            plan = FailurePlan{Disposition::waitingRetry, addingSeconds(now, waiting->after), false, Row::queued};
        } else if (std::holds_alternative<ASRRetryDisposition::RefreshAuthentication>(value)) {
            // Only the first refusal after a result retries at once; a lasting one waits like any
            // other retryable failure instead of looping without pause.
            if (authenticationRetried_.insert(takeID).second)
                plan = FailurePlan{Disposition::waitingRetry, now, false, Row::queued};
            else
                plan = backedOff(attempts, entry.identity.createdAt, now, drawRandomUnit(), std::nullopt);
        } else if (std::holds_alternative<ASRRetryDisposition::AuthoritativeResultExpired>(value)) {
            plan = FailurePlan{Disposition::authoritativeResultExpired, std::nullopt, false, Row::failed};
        } else if (std::holds_alternative<ASRRetryDisposition::Permanent>(value)) {
            // Unlike the other final outcomes, this one also blocks a manual retry, because
            // startRetry checks for this disposition even when forced.
            plan = FailurePlan{Disposition::permanentFailure, std::nullopt, true, Row::failed};
        } else {
            // Any other decision waits the fixed storage interval, with no backoff and no check of
            // the retry window.
            plan = FailurePlan{Disposition::waitingRetry, addingSeconds(now, storageRetrySeconds), false, Row::queued};
        }
        store->schedule(kind, plan.disposition, plan.nextAttempt, text, plan.permanent);
        // Set only after the outbox has accepted the plan, so the history row and the wake never
        // announce a retry that was not stored.
        recorded = true;
    } catch (...) {
        captureDurabilityLog().error("retry state not recorded take=" + takeID +
                                     " error=" + Log::describe(std::current_exception()));
        if (handlers_.onStorageFailure) handlers_.onStorageFailure("Could not checkpoint the retry state.");
    }
    // In the log, a next attempt 45 s ahead gives next_in_s 45, one due at once gives 0, and -1
    // means that none is planned.
    if (recorded) {
        // One line a failed attempt: what failed, and when the next one comes.
        const std::int64_t nextInSeconds =
            plan.nextAttempt
                ? std::chrono::duration_cast<std::chrono::seconds>(*plan.nextAttempt - now).count()
                : -1;
        captureDurabilityLog().notice("retry failed take=" + takeID + " " + Log::kv("attempts", attempts) + " " +
                                      Log::kv("disposition", toRaw(plan.disposition)) + " " +
                                      Log::kv("next_in_s", nextInSeconds) + " " + Log::kv("error", text));
        if (store_) store_->updatePendingHistory(takeID, plan.row, attempts, plan.nextAttempt, text);
        if (plan.nextAttempt && keep) scheduleWake(keep, *plan.nextAttempt);
    }
    resume(DurableRetryTrigger::automatic);
    endStorageMutation(&entry);
}

// Starts a result run unless one is running for this take. A forced start ignores the retry window
// and an earlier expiry, and may repeat a run whose response was already received; an automatic
// one needs a runnable disposition and no result on its way. The planned time is not checked here:
// resume does that before calling.
void MacDurableTakeCoordinator::startRetry(const std::shared_ptr<Entry>& entry, bool force) {
    if (entry->retryRunning) return;
    const auto store = durableFileStore(entry->outbox);
    if (!store) return;
    const std::string kind(resultOperation);
    const auto current = durableCheckpoint(*store, kind);
    if (force) {
        if (current && (current->retryDisposition == Disposition::permanentFailure ||
                        current->retryDisposition == Disposition::supersededByManualGeneration))
            return;
    } else if (current && (!isRunnable(current->retryDisposition) || resultOnItsWay(*current))) {
        return;
    }
    const std::int64_t attempts = current ? current->attempts : 0;
    const std::string takeID = entry->identity.takeID;
    // Past the window, the take is marked expired instead of being run. The history row turns to
    // failed even if the outbox write throws, so the user still sees that automatic attempts have
    // ended.
    if (!force && pastAutomaticWindow(entry->identity.createdAt, clock_.now())) {
        try {
            store->schedule(kind, Disposition::automaticRetryExpired, std::nullopt, std::string(retryWindowMessage),
                            false);
        } catch (...) {
            captureDurabilityLog().error("retry expiry not recorded: " + Log::describe(std::current_exception()));
        }
        if (store_)
            store_->updatePendingHistory(takeID, Row::failed, attempts, std::nullopt, std::string(retryWindowMessage));
        return;
    }
    // Built before any mark is set, so a take that still lacks a part is left unchanged.
    const auto job = work(*entry, force ? DurableRetryTrigger::manual : DurableRetryTrigger::automatic);
    if (!job) return;
    invalidateStorageAdmission();
    // The marks are set before onRetry is called, so a handler that reports failure at once finds
    // them in place and recordFailure can clear them.
    entry->retryRunning = true;
    activeRetryTakeID_ = takeID;
    if (store_) store_->updatePendingHistory(takeID, Row::retrying, attempts, std::nullopt, std::nullopt);
    if (handlers_.onRetry) handlers_.onRetry(*job);
}

// Bundles what a run needs, or returns nothing if a part is absent or the capture failed. The
// outbox handle is part of it, so no job exists before the outbox is prepared.
std::optional<MacDurableWork> MacDurableTakeCoordinator::work(const Entry& entry, DurableRetryTrigger trigger) const {
    if (entry.captureFailure || !entry.recipe || !entry.request || !entry.dictionaryData || !entry.outboxHandle ||
        !entry.wav)
        return std::nullopt;
    MacDurableWork work{entry.identity,       entry.commitSessionGeneration, *entry.recipe, *entry.request,
                        *entry.dictionaryData, entry.outboxHandle,          trigger,       *entry.wav,
                        entry.partialCheckpoint, entry.takeDirectory};
    // While the capture's writer is alive, its latest partial checkpoint replaces the one kept in
    // the entry; if the writer has none, the entry's stays.
    if (entry.liveCapture && entry.liveCapture->writer)
        if (auto partial = entry.liveCapture->writer->latestDurableASRPartialCheckpoint())
            work.partialCheckpoint = std::move(partial);
    return work;
}

// Each entry has one wake, and a new one cancels the old. Without an action the wake runs the
// general sweep. A time already past, say 3 s ago, gives -3, which afterDelay raises to 0, so it
// fires as soon as possible.
void MacDurableTakeCoordinator::scheduleWake(const std::shared_ptr<Entry>& entry, Date at, WakeAction action) {
    if (!entry) return;
    cancelTask(entry->retryWake);
    const double delay = std::chrono::duration<double>(at - clock_.now()).count();
    entry->retryWake = afterDelay(delay, [weak = std::weak_ptr<Entry>(entry),
                                          action = std::move(action)](MacDurableTakeCoordinator& self) {
        const auto held = weak.lock();
        if (!held || !self.isCurrent(held)) return;
        // Moving the handle out leaves retryWake empty, so the action can arm a new wake without
        // cancelling or destroying the timer that is calling it.
        if (held->retryWake)
            self.mainQueue_->post([fired = std::make_shared<FiredTimer>(std::move(held->retryWake))] {});
        if (action)
            action(self, held);
        else
            self.resume(DurableRetryTrigger::automatic);
    });
}

// The user's retry. Once the history row is final only the clip can still be open, so that is run;
// otherwise the result run is forced. The pending wake is dropped because this attempt takes its
// place.
void MacDurableTakeCoordinator::retryNow(const std::string& takeID) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::retryNow");
    const auto found = entry(takeID);
    if (!found) return;
    cancelTask(found->retryWake);
    if (found->historyFinalized)
        runClipIfReady(*found, DurableRetryTrigger::manual);
    else
        startRetry(found, true);
}

// The sweep: housekeeping first, then the takes from oldest to newest until one starts work that
// must finish first. The trigger passed in has no effect. It is called after failures, by wakes
// and when the network returns, so it must tolerate being run at any moment.
void MacDurableTakeCoordinator::resume(DurableRetryTrigger) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::resume");
    if (!isDrainEnabled_) return;
    const Date now = clock_.now();
    removeExpiredFinalizedTakes(now);
    if (retention_.directoryReapRetryArmed()) reapRecoveryCompleteDirectories();
    scheduleRetentionCleanup(now);
    drainDeletionLedger();
    drainClipStorageReceipts();
    // Checked after the housekeeping, so reaping and the drains go on during a retry; only the
    // work on takes waits.
    if (activeRetryTakeID_) return;

    // A copy, because the steps below may change the map; the shared pointers keep dropped entries
    // alive until the loop has passed them.
    std::vector<std::shared_ptr<Entry>> ordered;
    ordered.reserve(entries_.size());
    for (const auto& [key, held] : entries_) ordered.push_back(held);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a->identity.createdAt < b->identity.createdAt; });
    const std::string kind(resultOperation);
    for (const auto& visited : ordered) {
        if (!isCurrent(visited)) continue; // dropped by an earlier step of this sweep
        const std::string key = durableTakeKey(visited->identity.takeID);
        if (visited->captureFailure || foregroundRecoveryLeases_.contains(key)) continue;
        // A result waiting to be written (or being written) is on its way: no retry for it now.
        if (visited->outbox && (visited->deferredResult || resultWrites_.contains(key))) continue;
        // A true result ends the sweep here, so younger takes wait for the next one.
        if (!visited->outbox && prepareOutbox(visited)) return;
        if (visited->historyFinalized) finalizeAndAcknowledgeASRIfReady(visited);
        const auto store = durableFileStore(visited->outbox);
        // A response already in the outbox is handed over instead of being requested again. The
        // delivered flag keeps later sweeps from handing it over twice.
        if (store && !visited->historyFinalized && !visited->recoveredResultDelivered) {
            std::optional<MacDurableResult> result;
            try {
                if (const auto bytes = store->loadReceivedResponse(kind)) result = MacDurableDisk::decodeResult(*bytes);
            } catch (...) {
                captureDurabilityLog().error("stored result unreadable take=" + key +
                                             " error=" + Log::describe(std::current_exception()));
            }
            const auto job = result ? work(*visited, DurableRetryTrigger::automatic) : std::nullopt;
            if (job) {
                // If the handler refuses the result, or there is none, the take is tried again
                // after the storage interval and the sweep moves on, so one refusal does not hold
                // up the others.
                if (handlers_.onRecoveredResult && handlers_.onRecoveredResult(*job, *result)) {
                    visited->recoveredResultDelivered = true;
                    return;
                }
                scheduleWake(visited, addingSeconds(now, storageRetrySeconds));
                continue;
            }
        }
        if (visited->historyFinalized && visited->clipRequest) {
            runClipIfReady(*visited, DurableRetryTrigger::automatic);
            // A clip task now in progress ends the sweep; if none was started, the take falls
            // through to the checks below.
            if (visited->clipTask) return;
        }
        if (!store) continue;
        if (const auto current = durableCheckpoint(*store, kind)) {
            if (resultOnItsWay(*current) || !isRunnable(current->retryDisposition)) continue;
            // An attempt due in 40 s only gets its wake armed again, and the next take is looked
            // at; one due exactly now goes ahead.
            if (current->nextAttempt && *current->nextAttempt > now) {
                scheduleWake(visited, *current->nextAttempt);
                continue;
            }
        }
        startRetry(visited, false);
        // startRetry may decline, for instance when the window has ended, and then the sweep tries
        // the next take. Once it has started one, the sweep stops, so it starts at most one result
        // run.
        if (activeRetryTakeID_) return;
    }
}

// Brings forward waits that the backoff chose itself, since the lost connection may have caused
// them. A take due in 600 s is rescheduled to `now`, which the sweep at the end no longer sees as
// being in the future, so it can start at once.
void MacDurableTakeCoordinator::networkReturned() {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::networkReturned");
    if (!isDrainEnabled_) return;
    const Date now = clock_.now();
    const std::string kind(resultOperation);
    for (const auto& [key, held] : entries_) {
        if (!held->backedOffOnItsOwn || held->retryRunning) continue;
        const auto store = durableFileStore(held->outbox);
        if (!store) continue;
        const auto current = durableCheckpoint(*store, kind);
        // Expired or permanent outcomes are not revived here, and an attempt already due needs no
        // change.
        if (!current || current->retryDisposition != Disposition::waitingRetry || !current->nextAttempt ||
            *current->nextAttempt <= now)
            continue;
        try {
            // The outbox is written first; if that throws, the mark, the row and the old time stay
            // as they were, and the wake still brings the take back.
            store->schedule(kind, Disposition::waitingRetry, now, current->lastError, false);
        } catch (...) {
            captureDurabilityLog().error("retry not brought forward take=" + key +
                                         " error=" + Log::describe(std::current_exception()));
            continue;
        }
        // Its wake stays as it was: a later sweep once more, should this one be held back.
        held->backedOffOnItsOwn = false;
        if (store_) store_->updatePendingHistory(held->identity.takeID, Row::queued, current->attempts, now,
                                                 current->lastError);
    }
    resume(DurableRetryTrigger::automatic);
}

} // namespace scrivet
