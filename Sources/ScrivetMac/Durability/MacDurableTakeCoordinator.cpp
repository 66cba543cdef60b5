/*
 * Builds and tears down the coordinator, finds takes by their folded key and decides whether
 * finished work may still be committed. A commit check narrows step by step: the work is compared
 * with the held entry, the entry with the account session, and the account gate is asked last.
 * Entries, session and gate are shared without a lock, because the methods that touch them assert
 * the main thread. The projection of a checkpoint into history columns stands apart and uses no
 * coordinator state.
 */
#include "ScrivetMac/Durability/MacDurableTakeCoordinator.hpp"

#include "ScrivetMac/Durability/MacCaptureFailureDiagnosticStore.hpp"

#include "ScrivetCore/Durability/DurableTakeOutboxTaskHandle.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/RequiredDependency.hpp"
#include "ScrivetCore/Support/SupportDir.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <system_error>

namespace scrivet {

const Log& captureDurabilityLog() {
    static const Log log("com.scrivet.mac", "capture-durability");
    return log;
}

const Log& destinationLeaseLog() {
    static const Log log("com.scrivet.mac", "destination-lease");
    return log;
}

// Folding twice changes nothing, so a key that is already folded can be passed again: "AB-1F" and
// "ab-1f" both give "ab-1f".
std::string durableTakeKey(std::string_view takeID) {
    std::string key(takeID);
    for (char& c : key) c = Text::asciiLowered(c);
    return key;
}

// The parameter has been moved from by the time the generation is copied, so this-> is needed to
// read the member instead. That works because identity is declared, and so initialised, before
// commitSessionGeneration.
MacDurableTakeCoordinator::Entry::Entry(DurableTakeIdentity identity, std::filesystem::path directory, Date now)
    : identity(std::move(identity)), takeDirectory(std::move(directory)),
      commitSessionGeneration(this->identity.sessionGeneration), lastProgressAt(now) {}

namespace {

std::filesystem::path durableRoot(const std::optional<std::filesystem::path>& baseURL) {
    const auto base = baseURL ? *baseURL : SupportDir::url();
    return base / MacDurableTakeCoordinator::rootFolderName;
}

} // namespace

MacDurableTakeCoordinator::MacDurableTakeCoordinator(Options options)
    : isEnabled_(options.enabled), isDrainEnabled_(options.drainEnabled.value_or(options.enabled)),
      rootURL_(durableRoot(options.baseURL)), store_(options.store), auth_(std::move(options.auth)),
      clock_(requiredClock(options.clock, "MacDurableTakeCoordinator")),
      gateEnvironment_(std::move(options.gateEnvironment)),
      fs_(options.fs ? std::move(options.fs) : std::make_shared<PosixDurableFs>()),
      volume_(options.volume ? std::move(options.volume) : StatvfsVolumeInfo::instance()),
      mainQueue_(options.mainQueue),
      captureReports_(std::make_shared<SerialQueue>("durable capture reports")) {
    // Has to happen before the first accountGate() call, which builds the gate from this
    // environment.
    if (!gateEnvironment_.clock) gateEnvironment_.clock = &clock_;
    http_ = std::move(options.http);
    randomUnit_ = std::move(options.randomUnit);
}

MacDurableTakeCoordinator::~MacDurableTakeCoordinator() {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::~MacDurableTakeCoordinator");
    // Nothing posted from now on reaches the coordinator; then the timers and clip runs stop, and the
    // background jobs end before the state they were lent goes.
    weak_.end();
    for (auto* task : {&recoveryTask_, &cleanupWake_, &admission_.refreshTask}) cancelTask(*task);
    retention_.cancelWake();
    receiptDrain_.cancelReplayWake();
    clipWork_.cancelBarriers();
    for (auto& [key, entry] : entries_) {
        cancelTask(entry->retryWake);
        cancelTask(entry->preparationDeadline);
        // Cancelling only requests a stop; the shutdown below is what waits for the task.
        if (entry->clipTask) cancelTask(entry->clipTask->task);
    }
    // Comes before the waits on the entries, so that no job can give an outbox or a writer new
    // work after it has been waited for.
    tasks_.shutdown();
    // The outbox, journal and diagnostics jobs read the clock, which need not outlive the coordinator:
    // they end first.
    MacCaptureFailureDiagnosticStore::flush();
    for (auto& [key, entry] : entries_) {
        // A null handle, or one of another type, fails the cast and is skipped.
        if (const auto tasks = std::dynamic_pointer_cast<DurableTakeOutboxTaskHandle>(entry->outboxHandle)) {
            tasks->preparedStore();
            tasks->waitForPendingCheckpoints();
        }
        if (entry->liveCapture && entry->liveCapture->writer) entry->liveCapture->writer->waitForQueuedWork();
    }
}

AccountDataGate& MacDurableTakeCoordinator::accountGate() {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::accountGate");
    // Built on first use so that the constructor stays off the disk. The reference stays good
    // until the coordinator is destroyed.
    if (!accountGate_) accountGate_ = std::make_unique<AccountDataGate>(rootURL_, gateEnvironment_);
    return *accountGate_;
}

// The shared pointer keeps an entry alive after it leaves the map, so holding one does not prove
// that the take is still current.
std::shared_ptr<MacDurableTakeCoordinator::Entry> MacDurableTakeCoordinator::entry(std::string_view takeID) const {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::entry");
    const auto found = entries_.find(durableTakeKey(takeID));
    return found == entries_.end() ? nullptr : found->second;
}

bool MacDurableTakeCoordinator::valid(const Entry& entry) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::valid");
    if (!accountSession_ || !accountSession_->valid || !accountSession_->ownerID) return false;
    // Compares with the entry's commit generation, which can change, and not with the one fixed in
    // its identity. An entry still at "g1" is refused once the session is at "g2".
    if (*accountSession_->ownerID != entry.identity.ownerID ||
        accountSession_->sessionGeneration != entry.commitSessionGeneration)
        return false;
    const std::string generation = accountSession_->sessionGeneration;
    const std::filesystem::path directory = entry.takeDirectory;
    try {
        // The commit body only returns true, so this asks for permission and writes nothing. An
        // empty answer counts as a refusal, and the error_code overload turns a failed directory
        // lookup into false instead of an exception.
        const auto ran = accountGate().withValidatedCommit(
            entry.identity.ownerID, generation,
            [&directory] {
                std::error_code error;
                return std::filesystem::is_directory(directory, error);
            },
            [] { return true; });
        return ran.value_or(false);
    } catch (...) {
        captureDurabilityLog().error("commit check refused take=" + entry.identity.takeID +
                                     " error=" + Log::describe(std::current_exception()));
        return false;
    }
}

// The comparisons in memory come first, so outdated work is turned away before the gate is asked.
bool MacDurableTakeCoordinator::canCommit(const MacDurableWork& work) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::canCommit");
    const auto held = entry(work.identity.takeID);
    if (!held) return false;
    if (!(held->identity == work.identity)) return false;
    if (held->commitSessionGeneration != work.commitSessionGeneration) return false;
    if (held->takeDirectory != work.takeDirectory) return false;
    // An entry without a request refuses the work; absence never counts as a match.
    if (!held->request || !(*held->request == work.request)) return false;
    if (!held->recipe || !(*held->recipe == work.recipe)) return false;
    return valid(*held);
}

MacDurableProjection MacDurableTakeCoordinator::projectionState(
    const std::optional<DurableOperationCheckpoint>& checkpoint, Date now) {
    using State = HistoryItem::DurabilityState;
    if (!checkpoint) return {State::queued, 0, std::nullopt, std::nullopt};
    const auto& c = *checkpoint;
    // The retry disposition outranks the operation state: an expired or permanently failed
    // checkpoint shows as failed even if a response was received.
    switch (c.retryDisposition) {
    // Still queued, with its attempts and last error, but with no time for a next attempt.
    case DurableRetryDisposition::supersededByManualGeneration:
        return {State::queued, c.attempts, std::nullopt, c.lastError};
    case DurableRetryDisposition::automaticRetryExpired:
    case DurableRetryDisposition::authoritativeResultExpired:
    case DurableRetryDisposition::permanentFailure:
        return {State::failed, c.attempts, std::nullopt, c.lastError};
    case DurableRetryDisposition::ready:
    case DurableRetryDisposition::waitingRetry:
        break;
    }
    switch (c.state) {
    // A response is already in hand in these states, so the row shows neither a next attempt nor
    // an earlier error.
    case DurableOperationState::responseReceived:
    case DurableOperationState::resultCheckpointed:
    case DurableOperationState::finalizedLocally:
    case DurableOperationState::ackPending:
    case DurableOperationState::acked:
        return {State::retrying, c.attempts, std::nullopt, std::nullopt};
    // The request may have been under way without a recorded response, so it is due at once: with
    // 3 attempts the row shows queued, 3, `now` and the fixed message, which replaces the stored
    // error.
    case DurableOperationState::attempted:
    case DurableOperationState::requestPersisted:
        return {State::queued, c.attempts, now, std::string(interruptedMessage)};
    case DurableOperationState::pending:
        break;
    }
    // Only pending work reaches this line, the one result that passes on the checkpoint's own next
    // attempt time.
    return {State::queued, c.attempts, c.nextAttempt, c.lastError};
}

void MacDurableTakeCoordinator::installHandlers(MacDurabilityHandlers handlers) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::installHandlers");
    handlers_ = std::move(handlers);
}

// Only reads: the admission stays held for the next take. Its age is not checked here, so the time
// may lie beyond the limit applied on consumption.
std::optional<Date> MacDurableTakeCoordinator::storageAdmissionAssessedAt() const {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::storageAdmissionAssessedAt");
    if (!admission_.prewarmed) return std::nullopt;
    return admission_.prewarmed->assessedAt;
}

} // namespace scrivet
