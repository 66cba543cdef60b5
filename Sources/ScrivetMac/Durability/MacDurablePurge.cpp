// The sign-out purge: the root is fenced against the departing account first, then every piece of
// work in flight stops, all per-take state is forgotten and the local take data is removed. The
// plain files of the root (the deletion ledger, the account-session slots and their lock, the clip
// storage receipts) stay: the drains finish the work they owe when that account signs in again.

#include "ScrivetMac/Durability/MacCaptureFailureDiagnosticStore.hpp"
#include "ScrivetMac/Durability/MacDurableTakeCoordinator.hpp"

#include "ScrivetCore/Durability/DurableTakeOutboxTaskHandle.hpp"

#include <system_error>

namespace scrivet {

void MacDurableTakeCoordinator::invalidateAndPurge() {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::invalidateAndPurge");
    try {
        accountGate().invalidate();
    } catch (...) {
        // The in-memory fence below still holds: without an account session nothing commits.
        DurableFiles::logIgnoredFailure("capture-durability", "fence the account data gate at sign-out");
    }
    accountSession_.reset();
    invalidateStorageAdmission();
    for (auto* task : {&recoveryTask_, &cleanupWake_}) cancelTask(*task);
    retention_.cancelWake();
    cleanupThrottle_.notBefore.reset();
    receiptDrain_.cancelReplayWake();

    for (const auto& [key, entry] : entries_) {
        if (handlers_.onCancelTake) handlers_.onCancelTake(entry->identity.takeID);
        cancelTask(entry->retryWake);
        if (entry->clipTask) cancelTask(entry->clipTask->task);
        if (const auto tasks = std::dynamic_pointer_cast<DurableTakeOutboxTaskHandle>(entry->outboxHandle))
            tasks->invalidateAndWait();
        if (entry->liveCapture && entry->liveCapture->writer) {
            entry->liveCapture->writer->installStatusHandler(nullptr);
            entry->liveCapture->writer->invalidateAndWait("account_fence");
        }
    }
    for (auto& [key, lease] : foregroundRecoveryLeases_)
        if (lease) lease->release();
    foregroundRecoveryLeases_.clear();
    deletionDrain_.clear();
    entries_.clear();
    captureFailuresHandled_.clear();
    clipWork_.clear();
    activeRetryTakeID_.reset();
    receiptDrain_.forgetReplays();

    MacCaptureFailureDiagnosticStore::remove(rootURL_);

    // Every folder directly under the root goes (take folders and the quarantine); files stay.
    std::error_code error;
    std::filesystem::directory_iterator items(rootURL_, error);
    if (error) return;
    std::vector<std::filesystem::path> folders;
    for (; !error && items != std::filesystem::directory_iterator(); items.increment(error)) {
        std::error_code kind;
        const auto status = items->symlink_status(kind);
        if (!kind && std::filesystem::is_directory(status)) folders.push_back(items->path());
    }
    for (const auto& folder : folders) {
        try {
            fs_->removeAll(folder);
        } catch (...) {
            DurableFiles::logIgnoredFailure("capture-durability", "remove " + folder.string() + " at sign-out");
        }
    }
}

} // namespace scrivet
