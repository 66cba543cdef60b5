/*
 * Passes the calls of the take controller and the sync session on to one shared coordinator. Most
 * members hand their arguments to a coordinator method; installing handlers and attaching or
 * detaching the sync engine write its fields directly, and the admission time is read from one.
 * The adapter keeps no take state of its own, so results and errors are the coordinator's. The
 * test switch is a separate function over an environment map.
 */
#include "ScrivetMac/Delegate/CoordinatorDurability.hpp"

#include "ScrivetMac/Durability/MacDurableTakeCoordinator.hpp"

#include <utility>

namespace scrivet {

bool durableTakesSwitchedOn(const std::map<std::string, std::string>& environment) {
    const auto it = environment.find(std::string(durableTakesTestSwitch));
    // Only the exact text "0" turns durable takes off. An unset variable, an empty one, "false" or
    // "00" all leave them on.
    return it == environment.end() || it->second != "0";
}

// The pointer must not be null: the members dereference it without a check.
CoordinatorDurability::CoordinatorDurability(std::shared_ptr<MacDurableTakeCoordinator> coordinator)
    : coordinator_(std::move(coordinator)) {}

bool CoordinatorDurability::isEnabled() const { return coordinator_->isEnabled(); }

bool CoordinatorDurability::isDrainEnabled() const { return coordinator_->isDrainEnabled(); }

std::shared_ptr<MacDurableCaptureSession> CoordinatorDurability::beginCapture(const MacDurableRecipe& recipe,
                                                                              const std::string& dictionaryData,
                                                                              const std::string& takeID,
                                                                              std::shared_ptr<TakeLatencyClock> latencyClock) {
    return coordinator_->beginCapture(recipe, dictionaryData, takeID, std::move(latencyClock));
}

void CoordinatorDurability::discard(const std::shared_ptr<MacDurableCaptureSession>& session, const std::string& reason) {
    coordinator_->discard(session, reason);
}

void CoordinatorDurability::stopped(const std::shared_ptr<MacDurableCaptureSession>& session, const std::string& wav) {
    coordinator_->stopped(session, wav);
}

void CoordinatorDurability::recordResult(const std::string& takeID, const MacDurableResult& result) {
    coordinator_->recordResult(takeID, result);
}

void CoordinatorDurability::recordFailure(const std::string& takeID, std::exception_ptr error) {
    coordinator_->recordFailure(takeID, std::move(error));
}

void CoordinatorDurability::recordProvisionalFallback(const std::string& takeID) {
    coordinator_->recordProvisionalFallback(takeID);
}

bool CoordinatorDurability::deleteTake(const std::string& takeID) { return coordinator_->deleteTake(takeID); }

void CoordinatorDurability::foregroundFallbackFinished(const std::string& takeID, const std::string& wav,
                                                       bool preservedResult) {
    coordinator_->foregroundFallbackFinished(takeID, wav, preservedResult);
}

void CoordinatorDurability::requestClip(const std::string& takeID, const Uuid& historyID, const std::string& wav) {
    coordinator_->requestClip(takeID, historyID, wav);
}

// The coordinator's name for this step differs: look for markHistoryFinalized when following the
// call.
void CoordinatorDurability::historyFinalized(const std::string& takeID) { coordinator_->markHistoryFinalized(takeID); }

bool CoordinatorDurability::canCommit(const MacDurableWork& work) { return coordinator_->canCommit(work); }

void CoordinatorDurability::installHandlers(MacDurabilityHandlers handlers) {
    auto& c = *coordinator_;
    // Each field is assigned whether or not the caller filled it, so a second call replaces the
    // whole set instead of merging with it. A handler left empty in the argument overwrites the
    // one installed before; pass the complete set every time.
    c.onRetry = std::move(handlers.onRetry);
    c.onRecoveredResult = std::move(handlers.onRecoveredResult);
    c.onAcknowledgeOperation = std::move(handlers.onAcknowledgeOperation);
    c.onDeleteTake = std::move(handlers.onDeleteTake);
    c.onCancelTake = std::move(handlers.onCancelTake);
    c.onCaptureFailure = std::move(handlers.onCaptureFailure);
    c.onStorageFailure = std::move(handlers.onStorageFailure);
}

void CoordinatorDurability::retryNow(const std::string& takeID) { coordinator_->retryNow(takeID); }

std::optional<std::filesystem::path> CoordinatorDurability::materializeAudio(const std::string& takeID) {
    return coordinator_->materializeAudio(takeID);
}

void CoordinatorDurability::invalidateAndPurge() { coordinator_->invalidateAndPurge(); }

std::optional<Date> CoordinatorDurability::storageAdmissionAssessedAt() const {
    // Without an admission there is no time to report, and reading assessedAt would dereference
    // nothing. Callers get nullopt, which is a different answer from an old assessment time.
    if (!coordinator_->storageAdmission) return std::nullopt;
    return coordinator_->storageAdmission->assessedAt;
}

void CoordinatorDurability::scheduleStorageAdmissionRefreshIfQuiescent(bool replacingAged) {
    coordinator_->scheduleStorageAdmissionRefreshIfQuiescent(replacingAged);
}

std::filesystem::path CoordinatorDurability::rootURL() const { return coordinator_->rootURL(); }

void CoordinatorDurability::attachSyncEngine(std::weak_ptr<SyncEngine> engine) {
    // The coordinator gets a weak pointer, so attaching does not keep the engine alive. Attaching
    // another engine simply replaces the earlier one.
    coordinator_->syncEngine = std::move(engine);
}

// Drops the coordinator's reference only; whoever owns the engine still has to end it.
void CoordinatorDurability::detachSyncEngine() { coordinator_->syncEngine.reset(); }

void CoordinatorDurability::activate(const std::string& ownerID, bool rotate) { coordinator_->activate(ownerID, rotate); }

} // namespace scrivet
