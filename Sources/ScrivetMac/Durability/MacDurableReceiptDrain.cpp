// The clip receipt clean-up drain: deletes the signed-in owner's storage objects that receipts name
// and no live take uses, drops each receipt once its object is gone and its retention has run out,
// and adopts the receipts whose path a pushed clip row now owns. One pass at a time, never beside the
// deletion drain, to which a completed pass hands over; a failed one backs off for 10 s.

#include "ScrivetMac/Durability/MacClipStorageReceiptStore.hpp"
#include "ScrivetMac/Durability/MacDurableCheckpointing.hpp"
#include "ScrivetMac/Durability/MacDurableTakeCoordinator.hpp"

#include "ScrivetCore/Account/AuthStore.hpp"
#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/Durability/DurableTakeOutboxFileStore.hpp"
#include "ScrivetCore/Store/ClipStorage.hpp"
#include "ScrivetCore/Store/SyncEngine.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <chrono>

namespace scrivet {

namespace {

// How a receipt drain pass ends. `stopped` becomes a retry while the account session is unchanged.
enum ReceiptDrainOutcome : int { receiptDrainCompleted, receiptDrainRetry, receiptDrainAbandoned, receiptDrainStopped };

constexpr std::string_view clipUploadOperation = "clip/upload";

} // namespace

// What one pass carries from its start to its end.
struct MacDurableTakeCoordinator::ClipReceiptDrain {
    DurableAccountSession session;
    std::string ownerID;
    std::shared_ptr<MacClipStorageReceiptStore> receipts;
    std::shared_ptr<TokenProvider> provider;
    std::shared_ptr<SupabaseSync> storage;
    std::weak_ptr<SyncEngine> engine;
    // The work of the pass, once the clip rows are pulled; recorded when the pass went through all.
    std::vector<MacClipStorageReceipt> work;
    bool wentThrough = false;
};

std::set<std::string> MacDurableTakeCoordinator::protectedClipStoragePaths(const std::string& ownerID) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::protectedClipStoragePaths");
    std::set<std::string> paths = clipWork_.uploadingPaths();
    const std::string kind(clipUploadOperation);
    for (const auto& [key, held] : entries_) {
        if (held->identity.ownerID != ownerID) continue;
        const auto store = durableFileStore(held->outbox);
        if (!store) continue;
        try {
            if (const auto response = store->loadReceivedResponse(kind))
                paths.insert(MacClipStoragePathCheckpoint::decode(*response, ownerID, held->identity.takeID));
        } catch (...) {
            // An unreadable response, or one naming a path that is not the take's, protects nothing.
            captureDurabilityLog().error("clip upload response unreadable take=" + held->identity.takeID +
                                         " error=" + Log::describe(std::current_exception()));
        }
    }
    return paths;
}

namespace {

std::vector<MacClipStorageReceipt> unprotectedReceipts(std::vector<MacClipStorageReceipt> receipts,
                                                       const std::set<std::string>& protectedPaths) {
    std::erase_if(receipts, [&](const MacClipStorageReceipt& receipt) {
        return protectedPaths.contains(receipt.storagePath);
    });
    return receipts;
}

} // namespace

void MacDurableTakeCoordinator::drainClipStorageReceipts() {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::drainClipStorageReceipts");
    if (receiptDrain_.running() || deletionDrain_.running()) return;
    const Date now = clock_.now();
    if (cleanupThrottle_.notBefore && now < *cleanupThrottle_.notBefore) return;
    if (!accountSession_ || !accountSession_->valid || !accountSession_->ownerID) return;
    // Before the session's recovered takes are back, an uploaded but unlinked clip of one of them
    // is protected by nothing: deleting it would leave its link naming a missing object.
    if (!receiptDrain_.recoveryInstalledFor(*accountSession_)) return;
    const std::string ownerID = *accountSession_->ownerID;
    const auto provider =
        auth_ && auth_->sessionManager() ? auth_->sessionManager()->ownerBoundTokenProvider(ownerID) : nullptr;
    if (!provider) return;
    const auto engine = syncEngine_.lock();
    const auto& receipts = receiptDrain_.receipts();
    if (!receipts || !engine || !http_) return;
    const auto work = unprotectedReceipts(receipts->receipts(ownerID), protectedClipStoragePaths(ownerID));
    if (work.empty() || !receiptDrain_.replayDue(ownerID, work, now)) return;

    receiptDrain_.started();
    auto drain = std::make_shared<ClipReceiptDrain>();
    drain->session = *accountSession_;
    drain->ownerID = ownerID;
    drain->receipts = receipts;
    drain->provider = provider;
    drain->storage = std::make_shared<SupabaseSync>(auth_->config(), provider, http_, clock_);
    drain->engine = engine;
    mainPost()([drain](MacDurableTakeCoordinator& self) {
        const auto live = drain->engine.lock();
        if (!live || live->stopped()) return self.clipReceiptDrainEnded(drain, receiptDrainStopped);
        live->clipsPullMerge([weak = self.weak_.weak(), drain](bool merged) {
            if (auto* held = weak.get()) held->clipReceiptsPulled(drain, merged);
        });
    });
}

void MacDurableTakeCoordinator::clipReceiptsPulled(const std::shared_ptr<ClipReceiptDrain>& drain, bool merged) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::clipReceiptsPulled");
    if (!merged) return clipReceiptDrainEnded(drain, receiptDrainStopped);
    if (!accountSession_ || !(*accountSession_ == drain->session))
        return clipReceiptDrainEnded(drain, receiptDrainAbandoned);
    drain->work = unprotectedReceipts(drain->receipts->capturedState(drain->ownerID).receipts,
                                      protectedClipStoragePaths(drain->ownerID));
    if (!receiptDrain_.replayDue(drain->ownerID, drain->work, clock_.now()))
        return clipReceiptDrainEnded(drain, receiptDrainCompleted);

    inBackground(
        [post = mainPost(), drain, &clock = clock_](const CancelToken& token) {
            const auto mutate = [&post, &token](const std::function<void()>& body) {
                return mutateStorage(post, token, "receipt drain", body);
            };
            const auto sessionHolds = [&] {
                return askMain(post, token, [&drain](MacDurableTakeCoordinator& self) {
                    return self.accountSession_ && *self.accountSession_ == drain->session;
                });
            };
            const auto pass = [&]() -> int {
                for (const auto& receipt : drain->work) {
                    if (!sessionHolds()) return receiptDrainAbandoned;
                    bool owned = false;
                    askMain(post, token, [&](MacDurableTakeCoordinator&) {
                        const auto engine = drain->engine.lock();
                        owned = engine && engine->committedClipStoragePath(Text::lowercased(receipt.clipID)) ==
                                              std::optional<std::string>(receipt.storagePath);
                        return true;
                    });
                    if (owned) {
                        // A pushed clip row owns the object: no clean-up is owed. A failure leaves the
                        // receipt to a later pass.
                        mutate([&] { drain->receipts->adopt(drain->ownerID, receipt.clipID, receipt.storagePath); });
                        continue;
                    }
                    try {
                        ClipStorage::deleteObject(receipt.storagePath, *drain->storage);
                    } catch (...) {
                        captureDurabilityLog().error("receipt drain: object not deleted clip=" + receipt.clipID +
                                                     " error=" + Log::describe(std::current_exception()));
                        return receiptDrainStopped;
                    }
                    if (!sessionHolds()) return receiptDrainAbandoned;
                    if (!mutate([&] {
                            drain->receipts->acknowledgeCleanup(drain->ownerID, receipt.clipID, receipt.storagePath,
                                                                clock.now());
                        }))
                        return receiptDrainStopped;
                }
                drain->wentThrough = true;
                return receiptDrainCompleted;
            };
            return pass();
        },
        [drain](MacDurableTakeCoordinator& self, int outcome) { self.clipReceiptDrainEnded(drain, outcome); });
}

void MacDurableTakeCoordinator::clipReceiptDrainEnded(const std::shared_ptr<ClipReceiptDrain>& drain, int outcome) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::clipReceiptDrainEnded");
    receiptDrain_.ended();
    const Date now = clock_.now();
    scheduleRetentionCleanup(now);
    if (outcome == receiptDrainStopped)
        outcome = accountSession_ && *accountSession_ == drain->session ? receiptDrainRetry : receiptDrainAbandoned;
    if (outcome == receiptDrainCompleted) {
        if (drain->wentThrough) {
            receiptDrain_.replayFinished(drain->ownerID, drain->work, now);
            scheduleClipReplayWake(drain->ownerID);
        }
        cleanupDrainSucceeded();
        // The deletion drain refused to start while this one ran: it goes next, after a yield.
        mainPost()([](MacDurableTakeCoordinator& self) { self.drainDeletionLedger(); });
    } else if (outcome == receiptDrainRetry) {
        scheduleCleanupDrainRetry(now);
    }
}

} // namespace scrivet
