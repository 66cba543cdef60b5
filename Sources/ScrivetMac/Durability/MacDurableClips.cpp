// A durable take's clip: its WAV encoded to AAC, uploaded under a fresh generation path and linked to
// its history row by a synced clip record, each step a checkpointed operation of the take's outbox
// ("clip/encode", "clip/upload", "clip/link"), so a crash, a quit or a lost network between any two
// resumes where the work stopped; the outbox is marked finalized once the clip is linked. Also the
// take's playable "playback.wav".
//
// The clip task runs on the main thread as a chain of steps; only the encoding and the upload run on
// workers, and every continuation comes back through the main queue (dropped once the coordinator
// is gone). An object is planned as a receipt before it is uploaded and adopted once its record is
// committed, so no object is ever left without a receipt or a record that names it.

#include "ScrivetMac/Durability/MacClipStorageReceiptStore.hpp"
#include "ScrivetMac/Durability/MacDurableCheckpointing.hpp"
#include "ScrivetMac/Durability/MacDurableTakeCoordinator.hpp"

#include "ScrivetCore/Account/AuthStore.hpp"
#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Model/ASRRetryClassifier.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/ClipStorage.hpp"
#include "ScrivetCore/Store/SyncEngine.hpp"
#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <locale>
#include <sstream>

namespace scrivet {

namespace {

using State = DurableOperationState;
using Disposition = DurableRetryDisposition;

// Strings with a lasting address: a run copies one as its current stage, and `runClipIfReady`
// walks them by pointer in the order encode, upload, link.
const std::string encodeKind(DurableTakeOutboxFileStore::clipEncodeOperation);
const std::string uploadKind(DurableTakeOutboxFileStore::clipUploadOperation);
const std::string linkKind(DurableTakeOutboxFileStore::clipLinkOperation);
constexpr std::string_view linkedResponse = "linked";
constexpr std::size_t wavHeaderBytes = 44;
constexpr double wavBytesPerSecond = 32'000;

// A settled step needs no further work from the clip task; the earlier states still have a
// checkpoint to write or an attempt to make.
bool settled(State state) {
    return state == State::finalizedLocally || state == State::ackPending || state == State::acked;
}

// An operation that was never begun has no checkpoint and counts as not settled.
bool settled(const std::optional<DurableOperationCheckpoint>& checkpoint) {
    return checkpoint && settled(checkpoint->state);
}

bool inState(const std::optional<DurableOperationCheckpoint>& checkpoint, State state) {
    return checkpoint && checkpoint->state == state;
}

// The error as the outbox keeps it: a clip error by its case, anything else by its description.
std::string clipErrorDescription(const std::exception_ptr& error) {
    // Rethrowing is the way to get at the type behind an exception_ptr; the text returned here is
    // what `clipFailed` stores with the back-off.
    try {
        std::rethrow_exception(error);
    } catch (const ClipStorage::ClipError& clip) {
        switch (clip.kind()) {
        case ClipStorage::ClipError::Kind::downloadRejected: return "downloadRejected";
        case ClipStorage::ClipError::Kind::encodeFailed: return "encodeFailed";
        case ClipStorage::ClipError::Kind::uploadFailed: return "uploadFailed";
        case ClipStorage::ClipError::Kind::invalidOwnedPath: return "invalidOwnedPath";
        }
        return Log::describe(error);
    } catch (...) {
        return Log::describe(error);
    }
}

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// --- The task handle ------------------------------------------------------------------------------

bool MacDurableTakeCoordinator::ClipTask::hasEnded() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

// Runs `then` at once, on the calling thread, when the task has already ended; otherwise `end`
// runs it later. The call is made outside the lock, so a callback may use this task again without
// a deadlock.
void MacDurableTakeCoordinator::ClipTask::whenEnded(std::function<void()> then) {
    if (!then) return;
    {
        std::lock_guard lock(mutex_);
        if (!ended_) {
            waiting_.push_back(std::move(then));
            return;
        }
    }
    then();
}

void MacDurableTakeCoordinator::ClipTask::wait() const {
    // The predicate covers a task that ended before the wait began, whose notification would
    // otherwise be missed.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ended_; });
}

void MacDurableTakeCoordinator::ClipTask::wait(const CancelToken& token) const {
    // Returns on cancellation as well as on the end, so a caller that needs to know which must ask
    // `hasEnded`.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, token, [this] { return ended_; });
}

// The first call wins: `ended_` is set and the callbacks are moved out under one lock, so each
// runs once and none can be added to a list nobody will read again. They run after the unlock.
void MacDurableTakeCoordinator::ClipTask::end() {
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        ended_ = true;
        waiting = std::move(waiting_);
    }
    changed_.notify_all();
    for (auto& then : waiting) then();
}

// Blocked waiters are still released, but the callbacks are dropped instead of run. After `end`
// this does nothing, so the destructor of a finished run can call it freely.
void MacDurableTakeCoordinator::ClipTask::abandon() {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        ended_ = true;
        waiting_.clear(); // main-thread callbacks of a coordinator that is gone
    }
    changed_.notify_all();
}

// One run of the clip task: what it holds, and how far it got.
struct MacDurableTakeCoordinator::ClipRun {
    // Compared with the token in the entry's slot, so that a run frees the slot only while it is
    // still its own.
    Uuid token;
    std::shared_ptr<ClipTask> task;
    // Weak, so a run does not keep a deleted take alive; every stage that needs the entry has to
    // lock it again and cope with null.
    std::weak_ptr<Entry> entry;
    std::weak_ptr<SyncEngine> engine;
    Entry::ClipRequest request;
    std::shared_ptr<DurableTakeOutboxFileStore> outbox;
    DurableRetryTrigger trigger = DurableRetryTrigger::automatic;
    SupabaseConfig config;
    std::shared_ptr<TokenProvider> tokens;
    std::string ownerID;
    std::string takeID;
    Date createdAt;

    // The stage a failure is recorded on.
    std::string kind = encodeKind;
    // Hash of the current stage's input: the WAV for encode, the AAC for upload, the link text for
    // link. It is set together with `kind`, and `clipFailed` begins a missing operation with both.
    std::string digest;
    std::string aac;
    // Filled by the upload stage, from the stored response or with a fresh generation path.
    std::string storagePath;

    // A run dropped before its ending steps (its coordinator gone) never runs again.
    ~ClipRun() {
        if (task) task->abandon();
    }

    void checkCancellation() const {
        if (task->cancelled()) throw CancellationError();
    }
    std::optional<DurableOperationCheckpoint> checkpoint(const std::string& operation) const {
        return durableCheckpoint(*outbox, operation);
    }
};

// --- Values -----------------------------------------------------------------------------------------

double MacDurableTakeCoordinator::clipDurationSeconds(std::size_t wavBytes) {
    // A WAV of 48,044 bytes gives (48,044 - 44) / 32,000 = 1.5 seconds. The comparison comes first
    // because the sizes are unsigned: a shorter input would wrap to a huge length.
    return wavBytes <= wavHeaderBytes ? 0.0 : static_cast<double>(wavBytes - wavHeaderBytes) / wavBytesPerSecond;
}

std::string MacDurableTakeCoordinator::clipLinkText(std::string_view takeID, const Uuid& historyID,
                                                    std::string_view storagePath, std::size_t aacBytes,
                                                    double durationSeconds) {
    // "%.6f" in the C locale, whatever the process's locale says.
    std::ostringstream duration;
    duration.imbue(std::locale::classic());
    duration.setf(std::ios::fixed);
    duration.precision(6);
    duration << durationSeconds;
    // The fields are joined by the unit separator, and the duration always has six decimals, as in
    // "1.500000". Only the hash of this text is used by the link stage, so a change of field,
    // order or format gives the same clip another digest.
    constexpr char separator = '\x1f';
    std::string text(takeID);
    for (const std::string& field : {historyID.lowercaseString(), std::string(storagePath), std::string("aac"),
                                     std::to_string(ClipStorage::bitRate), std::to_string(aacBytes), duration.str()}) {
        text += separator;
        text += field;
    }
    return text;
}

// --- Entry points -------------------------------------------------------------------------------------

void MacDurableTakeCoordinator::requestClip(const std::string& takeID, const Uuid& historyID, const std::string& wav) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::requestClip");
    // A history row belongs to a take only when its lower-case ID equals the take's key; any other
    // request is dropped.
    if (historyID.lowercaseString() != durableTakeKey(takeID)) return;
    const auto found = entry(takeID);
    if (!found) return;
    // Stored before the attempt to run: when a condition is not met yet, the request waits in the
    // entry for a later call. A newer request replaces it.
    found->clipRequest = Entry::ClipRequest{historyID, wav};
    runClipIfReady(*found, DurableRetryTrigger::automatic);
}

// Starts a run only when every condition below holds, and otherwise returns with the request still
// stored, except once the outbox is finalized. It can therefore be called again whenever something
// may have changed.
void MacDurableTakeCoordinator::runClipIfReady(Entry& entry, DurableRetryTrigger trigger) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::runClipIfReady");
    const auto held = this->held(entry);
    if (!held) return;
    const auto store = durableFileStore(entry.outbox);
    if (store && store->snapshot().finalized) {
        entry.clipRequest.reset(); // the outbox is finalized only after the link
        return;
    }
    // A filled `clipTask` slot means a run is under way; one entry has at most one.
    if (!entry.historyFinalized || entry.clipTask || !entry.clipRequest || !store) return;
    // The clip refers to the history row, so both the result and the history operation have to be
    // settled first.
    if (!settled(durableCheckpoint(*store, resultOperation)) || !settled(durableCheckpoint(*store, historyOperation)))
        return;
    const auto engine = syncEngine_.lock();
    if (!engine) return;
    // The session must be the owner's and of the generation the take was committed under; after a
    // sign-out or a new session the clip does not start here.
    if (!accountSession_ || !accountSession_->ownerID || *accountSession_->ownerID != entry.identity.ownerID ||
        accountSession_->sessionGeneration != entry.commitSessionGeneration)
        return;
    const Date now = clock_.now();
    // Only the automatic trigger is held back by the back-off and the retry window; any other
    // trigger goes straight on to the token check.
    if (trigger == DurableRetryTrigger::automatic) {
        std::optional<DurableOperationCheckpoint> open;
        // Finds the first begun but unsettled step. With encode acked and upload attempted, the
        // upload decides whether the run may start.
        for (const auto* kind : {&encodeKind, &uploadKind, &linkKind})
            if (const auto checkpoint = durableCheckpoint(*store, *kind); checkpoint && !settled(checkpoint->state)) {
                open = checkpoint;
                break;
            }
        if (open && !isRunnable(open->retryDisposition)) return; // waits for the user's retry
        // A deadline still ahead gets a wake instead of a run; one equal to `now` is already due.
        if (open && open->nextAttempt && *open->nextAttempt > now) {
            scheduleWake(held, *open->nextAttempt);
            return;
        }
        // Measured from the take's creation, not from the last attempt. With no open operation
        // there is nothing to mark as expired, and the method just returns.
        if (now - entry.identity.createdAt >=
            std::chrono::seconds(static_cast<std::int64_t>(DurableTakeOutboxManifest::automaticRetryWindowSeconds))) {
            if (open) {
                try {
                    store->schedule(open->operationKind, Disposition::automaticRetryExpired, std::nullopt,
                                    std::string(clipRetryWindowMessage), false);
                } catch (...) {
                    captureDurabilityLog().error("clip expiry not recorded take=" + entry.identity.takeID +
                                                 " error=" + Log::describe(std::current_exception()));
                }
            }
            return;
        }
    }
    std::shared_ptr<TokenProvider> tokens;
    if (auth_ && auth_->sessionManager()) tokens = auth_->sessionManager()->ownerBoundTokenProvider(entry.identity.ownerID);
    if (!tokens || !http_) return; // no session of this owner (or no storage): the request stays

    invalidateStorageAdmission();
    auto run = std::make_shared<ClipRun>();
    run->token = Uuid::random();
    run->task = std::make_shared<ClipTask>();
    run->entry = held;
    run->engine = engine;
    // A copy, so a later `requestClip` cannot change the audio or history ID under a run in
    // progress.
    run->request = *entry.clipRequest;
    run->outbox = store;
    run->trigger = trigger;
    run->config = auth_->config();
    run->tokens = std::move(tokens);
    run->ownerID = entry.identity.ownerID;
    run->takeID = entry.identity.takeID;
    run->createdAt = entry.identity.createdAt;
    // The slot is filled before the start is posted; a second call arriving in between sees it and
    // does not start another run.
    entry.clipTask = Entry::ClipTask{run->token, std::make_unique<ClipTaskHandle>(run->task)};
    mainPost()([run](MacDurableTakeCoordinator& self) { self.startClipRun(run); });
}

// --- The clip task ------------------------------------------------------------------------------------

void MacDurableTakeCoordinator::clipStep(const std::shared_ptr<ClipRun>& run, const std::function<void()>& step) {
    // Steps are entered from queue callbacks with no caller to catch for them, so every exception
    // ends here and becomes a recorded failure. Stages called from inside a step rely on this and
    // simply throw.
    try {
        step();
    } catch (...) {
        clipFailed(run, std::current_exception());
    }
}

void MacDurableTakeCoordinator::startClipRun(const std::shared_ptr<ClipRun>& run) {
    const auto entry = run->entry.lock();
    if (!entry || run->engine.expired()) {
        // Nothing ran; a slot still holding this run is freed so a later request can start one.
        if (entry && entry->clipTask && entry->clipTask->token == run->token) entry->clipTask.reset();
        run->task->end();
        return;
    }
    // Capturing by reference is fine because `clipStep` calls the step before it returns; the
    // callbacks that run later capture `run` by value.
    clipStep(run, [&] {
        run->kind = encodeKind;
        run->digest = DurableTakeOutboxStore::contentHash(run->request.wav);
        run->checkCancellation();
        // AAC kept by an earlier run is used again, so a resumed take skips the encoding.
        if (auto stored = run->outbox->loadReceivedResponse(encodeKind)) {
            run->aac = std::move(*stored);
            return clipEncodeCheckpoints(run);
        }
        // Begun before the worker starts, so a crash during the encoding leaves an attempt on
        // record.
        run->outbox->begin(encodeKind, run->digest, run->trigger, clock_.now());
        inBackground(
            [wav = run->request.wav](const CancelToken&) { return ClipStorage::encodeAAC(wav, clipSampleRate); },
            [run](MacDurableTakeCoordinator& self, std::optional<std::string> aac) {
                self.clipEncoded(run, std::move(aac));
            });
    });
}

void MacDurableTakeCoordinator::clipEncoded(const std::shared_ptr<ClipRun>& run, std::optional<std::string> aac) {
    clipStep(run, [&] {
        // An empty optional means the encoder produced no audio; it takes the same failure path as
        // an exception.
        if (!aac) throw ClipStorage::ClipError::encodeFailed();
        run->checkCancellation();
        run->aac = std::move(*aac);
        // The AAC is stored before the state moves any further, which is what lets `startClipRun`
        // pick up from here after a crash.
        run->outbox->checkpointResponse(encodeKind, run->aac);
        clipEncodeCheckpoints(run);
    });
}

void MacDurableTakeCoordinator::clipEncodeCheckpoints(const std::shared_ptr<ClipRun>& run) {
    // Each line reads the checkpoint afresh, so the states fall through: responseReceived passes
    // both lines, resultCheckpointed only the second, and a settled operation neither.
    if (inState(run->checkpoint(encodeKind), State::responseReceived)) run->outbox->checkpointResult(encodeKind, run->aac);
    if (inState(run->checkpoint(encodeKind), State::resultCheckpointed)) run->outbox->finalizeOperation(encodeKind);
    const auto entry = run->entry.lock();
    // The work done so far is kept in the outbox; an entry that is gone or no longer valid ends
    // the run without a failure or a back-off.
    if (!entry || !valid(*entry)) return endClipRun(run);
    clipUploadStage(run);
}

void MacDurableTakeCoordinator::clipUploadStage(const std::shared_ptr<ClipRun>& run) {
    run->kind = uploadKind;
    run->digest = DurableTakeOutboxStore::contentHash(run->aac);
    // A stored path means the object was already uploaded. The run takes that path over and goes
    // on to the checkpoints, so a retry of the link does not upload again.
    if (const auto stored = run->outbox->loadReceivedResponse(uploadKind)) {
        run->storagePath = MacClipStoragePathCheckpoint::decode(*stored, run->ownerID, run->takeID);
        return clipUploadCheckpoints(run);
    }
    // An attempt left over from an earlier run has an unknown outcome, so it is begun again like a
    // new one.
    if (const auto current = run->checkpoint(uploadKind); !current || current->state == State::attempted)
        run->outbox->begin(uploadKind, run->digest, run->trigger, clock_.now());
    // Without a receipt store the object could not be planned, so the upload is refused before it
    // starts.
    if (!inState(run->checkpoint(uploadKind), State::attempted) || !receiptDrain_.receipts())
        throw ClipStorage::ClipError::uploadFailed();
    // Every attempt uploads to a path of its own; its receipt exists before any byte leaves.
    run->storagePath = ClipStorage::generationPath(run->ownerID, run->takeID, Uuid::random().lowercaseString());
    (void)receiptDrain_.receipts()->plan(run->ownerID, run->takeID, run->storagePath, clock_.now());
    // Listed as in progress until `clipPushed` has adopted the object or `endClipRun` ends the
    // run, which is longer than the transfer itself.
    clipWork_.uploadStarted(durableTakeKey(run->takeID), run->storagePath);
    inBackground(
        [run, http = http_, &clock = clock_](const CancelToken& ending) {
            std::exception_ptr error;
            try {
                const SupabaseSync storage(run->config, run->tokens, http, clock);
                // Either source stops the upload: a cancel of this clip task or the end of the
                // background work.
                const LinkedCancel cancel(run->task->token(), ending);
                ClipStorage::upload(run->aac, run->storagePath, storage, cancel.token());
            } catch (...) {
                // The error travels back as a value, so `clipUploaded` can rethrow it on the main
                // thread within a step.
                error = std::current_exception();
            }
            return error;
        },
        [run](MacDurableTakeCoordinator& self, std::exception_ptr error) { self.clipUploaded(run, error); });
}

void MacDurableTakeCoordinator::clipUploaded(const std::shared_ptr<ClipRun>& run, std::exception_ptr error) {
    clipStep(run, [&] {
        if (error) std::rethrow_exception(error);
        // A cancel that arrives after the transfer leaves no response behind; the receipt planned
        // earlier still names the object.
        run->checkCancellation();
        const auto entry = run->entry.lock();
        if (!entry || !valid(*entry)) return endClipRun(run);
        if (!ClipStorage::isOwnedPath(run->storagePath, run->ownerID, run->takeID))
            throw ClipStorage::ClipError::invalidOwnedPath();
        run->outbox->checkpointResponse(uploadKind, Text::lowercased(run->storagePath));
        clipUploadCheckpoints(run);
    });
}

void MacDurableTakeCoordinator::clipUploadCheckpoints(const std::shared_ptr<ClipRun>& run) {
    if (inState(run->checkpoint(uploadKind), State::responseReceived)) {
        // Checked here too, since a resumed run arrives with a path from the outbox and never
        // passes through `clipUploaded`.
        if (!ClipStorage::isOwnedPath(run->storagePath, run->ownerID, run->takeID))
            throw ClipStorage::ClipError::invalidOwnedPath();
        run->outbox->checkpointResult(uploadKind, Text::lowercased(run->storagePath));
    }
    if (inState(run->checkpoint(uploadKind), State::resultCheckpointed)) run->outbox->finalizeOperation(uploadKind);
    clipLinkStage(run);
}

void MacDurableTakeCoordinator::clipLinkStage(const std::shared_ptr<ClipRun>& run) {
    // Taken from the size of the WAV, as the AAC size says nothing exact about the length.
    const double duration = clipDurationSeconds(run->request.wav.size());
    run->kind = linkKind;
    run->digest = DurableTakeOutboxStore::contentHash(
        clipLinkText(run->takeID, run->request.historyID, run->storagePath, run->aac.size(), duration));
    auto current = run->checkpoint(linkKind);
    // Already linked, but the run may have stopped before the outbox was marked finalized; the
    // final steps are done again.
    if (settled(current)) return clipLinkCheckpoints(run);
    if (!current || current->state == State::attempted) {
        run->outbox->begin(linkKind, run->digest, run->trigger, clock_.now());
        current = run->checkpoint(linkKind);
    }
    // A later state means the record was committed before, so it is not pushed a second time.
    if (!inState(current, State::attempted)) return clipLinkCheckpoints(run);
    run->checkCancellation();
    DictationClipRecord record;
    record.id = run->takeID;
    record.historyID = run->request.historyID.lowercaseString();
    record.storagePath = run->storagePath;
    record.codec = "aac";
    record.bitrate = ClipStorage::bitRate;
    record.bytes = static_cast<std::int64_t>(run->aac.size());
    record.durationSec = duration;
    // Both times are the take's creation time and not the clock's, so a repeated push carries the
    // same values.
    record.createdAt = run->createdAt;
    record.modifiedAt = run->createdAt;
    const auto engine = run->engine.lock();
    // `kind` is already the link, so this failure schedules a retry of the link and leaves the
    // upload settled.
    if (!engine) throw ClipStorage::ClipError::uploadFailed();
    // The engine answers on the main queue; an answer after the coordinator is gone is dropped.
    engine->recordClipAndPushNow(std::move(record), run->tokens,
                                 [post = mainPost(), run](bool committed) {
                                     post([run, committed](MacDurableTakeCoordinator& self) {
                                         self.clipPushed(run, committed);
                                     });
                                 });
}

void MacDurableTakeCoordinator::clipPushed(const std::shared_ptr<ClipRun>& run, bool committed) {
    clipStep(run, [&] {
        const auto entry = run->entry.lock();
        // A refused commit does not adopt the receipt, so the object stays accounted for until a
        // later attempt links it.
        if (!committed || !entry || !valid(*entry) || !receiptDrain_.receipts()) throw ClipStorage::ClipError::uploadFailed();
        // The committed record owns the object now: no clean-up is owed for it.
        receiptDrain_.receipts()->adopt(run->ownerID, run->takeID, run->storagePath);
        // Follows the adoption, so the path stays listed as uploading for as long as its receipt
        // is still open.
        clipWork_.uploadEnded(durableTakeKey(run->takeID));
        // A cancel at this point leaves the link attempted although the record is committed; the
        // next run pushes the record again.
        run->checkCancellation();
        run->outbox->checkpointResponse(linkKind, linkedResponse);
        clipLinkCheckpoints(run);
    });
}

void MacDurableTakeCoordinator::clipLinkCheckpoints(const std::shared_ptr<ClipRun>& run) {
    if (inState(run->checkpoint(linkKind), State::responseReceived)) {
        // The clip is attached before the result is checkpointed. A crash between the two repeats
        // the attachment, whereas the other order could lose it.
        if (store_) store_->attachClip(run->request.historyID, run->takeID);
        run->outbox->checkpointResult(linkKind, linkedResponse);
    }
    if (inState(run->checkpoint(linkKind), State::resultCheckpointed)) run->outbox->finalizeOperation(linkKind);
    // Comes after the link is finalized, because `runClipIfReady` takes a finalized outbox as
    // proof that nothing is left to do and drops the request.
    run->outbox->markFinalized();
    if (const auto entry = run->entry.lock()) entry->clipRequest.reset();
    if (store_) store_->markDurabilityFinalized(run->takeID);
    scheduleRetentionCleanup(clock_.now());
    endClipRun(run);
}

void MacDurableTakeCoordinator::clipFailed(const std::shared_ptr<ClipRun>& run, const std::exception_ptr& error) {
    // A cancellation is no failure of the step: it records nothing, schedules no wake and only
    // ends the run.
    if (!isCancellation(error)) {
        const Date now = clock_.now();
        const std::string description = Text::graphemePrefix(clipErrorDescription(error), maximumErrorCharacters);
        std::optional<Date> next;
        try {
            // A step can fail before its operation was begun, for example while a stored response
            // is loaded; it is begun now so that the back-off has an operation to be written to.
            if (!run->checkpoint(run->kind)) {
                try {
                    run->outbox->begin(run->kind, run->digest, run->trigger, now);
                } catch (...) {
                    // Recorded below all the same when the operation exists after all.
                    captureDurabilityLog().error("clip failure not begun take=" + run->takeID + " operation=" +
                                                 run->kind + " error=" + Log::describe(std::current_exception()));
                }
            }
            const auto failed = run->checkpoint(run->kind);
            const std::int64_t attempts = failed ? failed->attempts : 1;
            // The attempts are clamped before the cast, so a damaged count cannot overflow the
            // int. An empty delay means that no automatic retry is left.
            const auto delay = ASRRetryClassifier::backgroundDelay(
                static_cast<int>(std::clamp<std::int64_t>(attempts, 0, 1'000'000)), run->createdAt, now,
                drawRandomUnit(), std::nullopt);
            if (!delay) {
                run->outbox->schedule(run->kind, Disposition::automaticRetryExpired, std::nullopt, description, false);
            } else {
                // Set before the outbox is written: if `schedule` throws, the wake below is still
                // armed and the take is tried again in this process.
                next = addingSeconds(now, *delay);
                run->outbox->schedule(run->kind, Disposition::waitingRetry, next, description, false);
            }
        } catch (...) {
            captureDurabilityLog().error("clip back-off not recorded take=" + run->takeID +
                                         " error=" + Log::describe(std::current_exception()));
        }
        if (next)
            if (const auto entry = run->entry.lock(); entry && isCurrent(entry)) scheduleWake(entry, *next);
    }
    endClipRun(run);
}

void MacDurableTakeCoordinator::endClipRun(const std::shared_ptr<ClipRun>& run) {
    // Makes a second ending harmless, so the clean-up and the posted sweep happen once per run.
    if (run->task->hasEnded()) return;
    const std::string key = durableTakeKey(run->takeID);
    // Removes the upload only if it is this run's path; after a successful push it is already
    // gone.
    clipWork_.uploadEnded(key, run->storagePath);
    const auto entry = run->entry.lock();
    // The slot is freed before `end` runs the callbacks, so a callback that asks for a new run is
    // not turned away by this one.
    if (entry && entry->clipTask && entry->clipTask->token == run->token) entry->clipTask.reset();
    invalidateStorageAdmission();
    scheduleStorageAdmissionRefreshIfQuiescent(false);
    run->task->end();
    if (entry && isCurrent(entry)) beginRecoveryCompleteReap(*entry, "clip-quiesced");
    // A sweep stops at a take whose clip runs: the sweep goes on once the run has ended, or a take
    // that fell due meanwhile would wait for a wake of its own that may never come.
    mainPost()([](MacDurableTakeCoordinator& self) { self.resume(DurableRetryTrigger::automatic); });
}

// --- Playback audio -------------------------------------------------------------------------------------

std::optional<std::filesystem::path> MacDurableTakeCoordinator::materializeAudio(const std::string& takeID) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::materializeAudio");
    const auto found = entry(takeID);
    if (!found) return std::nullopt;
    const auto url = found->takeDirectory / playbackFileName;
    std::error_code error;
    // An existing file is returned as it is, without a new write. The error_code overload keeps a
    // file system error from throwing; it then counts as not existing.
    if (std::filesystem::exists(url, error)) return url;
    // The WAV in memory comes first; only without it is the recovered capture encoded again.
    std::optional<std::string> audio = found->wav;
    if (!audio && found->recoveredCapture) {
        try {
            audio = WAVEncoder::encode(CaptureRecoveryStore::playableSamples(*found->recoveredCapture),
                                       static_cast<std::int64_t>(clipSampleRate), 1.0f);
        } catch (...) {
            audio.reset(); // the journal cannot be replayed: no audio
        }
    }
    // Paired with `endStorageMutation` below. Failures in between are caught, so the pair is
    // closed even when there is no audio or the write fails.
    beginStorageMutation();
    std::optional<std::filesystem::path> result;
    if (audio) {
        try {
            // Mode 0600 lets only the user's own account read or write the recording.
            AtomicFile::write(url, *audio, 0600);
            result = url;
        } catch (...) {
            captureDurabilityLog().error("playback audio not written take=" + found->identity.takeID +
                                         " error=" + Log::describe(std::current_exception()));
        }
    }
    endStorageMutation(found.get());
    return result;
}

} // namespace scrivet
