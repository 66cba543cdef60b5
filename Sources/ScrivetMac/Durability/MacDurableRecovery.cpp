// Activation and crash recovery: binding the coordinator to the account, the background scan of the
// durable tree, reinstalling what a crash, a quit or a lost network left behind, and reaping the
// directories of takes whose recovery is complete.

#include "ScrivetMac/Durability/MacClipStorageReceiptStore.hpp"
#include "ScrivetMac/Durability/MacDurableRecords.hpp"
#include "ScrivetMac/Durability/MacDurableTakeCoordinator.hpp"

#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Durability/DurableTakeOutboxFileStore.hpp"
#include "ScrivetCore/Durability/DurableTakeOutboxTaskHandle.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace scrivet {

namespace {

// The outbox operation whose checkpoint decides how a recovered take's row looks, and whose stored
// response is the finished result.
constexpr std::string_view recoveredResultOperation = "pipeline/result";
// Goes to the WAV encoder as the rate of the replayed samples. Nothing here resamples, so the
// replay must already deliver 16000 samples a second; one minute is 960000 samples.
constexpr std::int64_t recoverySampleRate = 16000;

// A background pass whose result is dropped once it is cancelled.
class RecoveryScanTask final : public MacDurableCancellable {
public:
    // The flag is shared with the background work and its completion, so it stays valid after this
    // handle is destroyed.
    explicit RecoveryScanTask(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}
    // Only raises the flag and does not wait. The scan looks at it between its steps, so a step
    // already running finishes first.
    void cancel() override { cancelled_->store(true); }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

// Callers dereference the session and its owner once this returns true, so it must keep checking
// both optionals.
bool sessionHasOwner(const std::optional<DurableAccountSession>& session) {
    return session && session->valid && session->ownerID;
}

// The take's recovery copy of the dictionary, when it is the very one the request was frozen with.
std::optional<std::string> recoveryDictionary(const std::filesystem::path& takeDirectory,
                                              const DurableTakeRequestSnapshot& request) {
    try {
        auto data = AtomicFile::read(takeDirectory / DurableTakeRequestSnapshot::dictionaryRelativePath,
                                     CaptureRecoveryStore::maximumDictionaryBytes);
        // The hash ties the copy to the request: a dictionary with other contents would process
        // the take differently from what was frozen. The decode that follows is only a check; the
        // raw bytes are what is returned.
        if (!data || DurableTakeOutboxStore::contentHash(*data) != request.dictionarySHA256) return std::nullopt;
        (void)UserDictionary::decode(*data);
        return data;
    } catch (...) {
        // Unreadable, oversized and undecodable copies all count as no dictionary. The take can
        // still be recovered for playback, but its outbox is not reopened.
        return std::nullopt;
    }
}

// The row labels of a take made from `recipe`.
std::pair<std::optional<std::string>, std::optional<std::string>> recipeRowLabels(const std::optional<MacDurableRecipe>& recipe) {
    // Without a recipe neither the app nor the mode is known, and the row gets no labels.
    if (!recipe) return {std::nullopt, std::nullopt};
    std::optional<std::string> appName;
    if (std::holds_alternative<MacDurableRecipe::Slate>(recipe->destination))
        appName = "Slate";
    else
        appName = std::get<MacDurableRecipe::FocusedApp>(recipe->destination).appName;
    return {appName, std::string(toRaw(recipe->mode))};
}

std::optional<MacDurableTakeCoordinator::RecoveryMaterial>
materialOf(const RecoveredCapture& capture, const std::filesystem::path& rootURL,
           const MacDurableTakeCoordinator::RecoveryEnvironment& environment) {
    // Audio comes first because a take without playable samples gives no material at all. Failures
    // further down only leave single parts empty, so the audio still reaches the user.
    std::vector<float> samples;
    try {
        samples = CaptureRecoveryStore::playableSamples(capture);
    } catch (const ScrivetError& error) {
        // A take killed before its first audio was made durable holds nothing to recover: its folder
        // goes once, instead of being replayed at every launch.
        if (error == ScrivetError::invalidAudio(std::string(CaptureRecoveryStore::noAudioMessage))) {
            // Only the exact no-audio error leads to removal. The journal's parent is the take's
            // own directory, and a failed removal is just logged, which leaves the folder for a
            // later scan.
            const bool removed = CaptureRecoveryStore::quarantineAndRemove(capture.journalURL.parent_path(), rootURL,
                                                                           *environment.fs);
            captureDurabilityLog().info("recovery reaped a take without audio take=" + capture.id() +
                                        " removed=" + (removed ? "true" : "false"));
            return std::nullopt;
        }
        // Other replay errors keep the directory, since its audio may be readable at a later
        // launch.
        captureDurabilityLog().error("recovery replay failed take=" + capture.id() +
                                     " error=" + Log::describe(std::current_exception()));
        return std::nullopt;
    } catch (...) {
        captureDurabilityLog().error("recovery replay failed take=" + capture.id() +
                                     " error=" + Log::describe(std::current_exception()));
        return std::nullopt;
    }
    const auto takeDirectory = capture.journalURL.parent_path();
    const auto& request = capture.manifest.recoveryRequest;
    // The fields are set by position, so their order must follow the struct. The empty ones are
    // filled below as each part passes its own checks.
    MacDurableTakeCoordinator::RecoveryMaterial found{capture,
                                                      WAVEncoder::encode(samples, recoverySampleRate,
                                                                         MacDurableTakeCoordinator::recoveryGain(samples)),
                                                      std::nullopt, request, std::nullopt, nullptr, nullptr, std::nullopt};
    samples = {};
    // A durable take never records a destination context: a request that carries one is not trusted.
    if (auto recipe = MacDurableRecipeRequest::recipe(request); recipe && !request.destinationContext && !recipe->context)
        found.recipe = std::move(recipe);
    found.dictionaryData = recoveryDictionary(takeDirectory, request);
    // Processing resumes only if the capture is not limited to manual playback, the recipe and
    // dictionary are there, and the recipe reproduces the stored request. Otherwise the outbox
    // stays null, and installRecovered shows the take as playback only.
    if (capture.disposition != RecoveredCaptureDisposition::manualPlaybackOnly && found.recipe && found.dictionaryData &&
        MacDurableRecipeRequest::request(*found.recipe, request.chunkingPolicy) == request) {
        try {
            auto store = std::make_shared<DurableTakeOutboxFileStore>(
                takeDirectory, capture.manifest.identity, request,
                DurableTakeOutboxFileStore::Environment{environment.fs, environment.clock});
            // The handle is made before the outbox is handed over: if either construction throws,
            // the material has neither, never an outbox without its handle.
            found.outboxHandle = std::make_shared<DurableTakeOutboxTaskHandle>(store);
            found.outbox = std::move(store);
        } catch (...) {
            captureDurabilityLog().error("recovery outbox reopen failed take=" + capture.id() +
                                         " error=" + Log::describe(std::current_exception()));
        }
    }
    if (request.recoveryTranscriptPolicy == DurableTakeRequestSnapshot::RecoveryTranscriptPolicy::lastDurablePartialCheckpoint) {
        try {
            // Independent of the outbox: a take that can only be played may still carry its last
            // partial transcript, and an unreadable one is simply left out.
            found.partialCheckpoint = CaptureRecoveryStore::latestASRPartialCheckpoint(capture);
        } catch (...) {
            captureDurabilityLog().error("recovery partial checkpoint unreadable take=" + capture.id() +
                                         " error=" + Log::describe(std::current_exception()));
        }
    }
    return found;
}

} // namespace

// Raises quiet recordings towards a peak of 0.3, at most fourfold. A peak of 0.1 gives a gain of
// 3; a peak of 0.05 would need 6 and gets 4, ending at 0.2. Empty input has peak 0 and gain 1.
float MacDurableTakeCoordinator::recoveryGain(const std::vector<float>& samples) {
    float peak = 0;
    for (const float sample : samples) peak = std::max(peak, std::fabs(sample));
    // Below 0.02 there is little but near silence to amplify, and from 0.3 up the level is already
    // reached; both keep gain 1.
    if (!(peak >= 0.02f && peak < 0.3f)) return 1;
    return std::max(std::min(0.3f / peak, 4.0f), 1.0f);
}

std::vector<MacDurableTakeCoordinator::RecoveryMaterial>
MacDurableTakeCoordinator::recover(const std::filesystem::path& rootURL, const DurableAccountSession& session,
                                   const RecoveryEnvironment& environment) {
    std::vector<RecoveryMaterial> materials;
    // Recovery is bound to an owner; without a valid one nothing on disk is read.
    if (!session.valid || !session.ownerID) return materials;
    CaptureRecoveryEnvironment scan;
    // A raw pointer: the shared pointer in the environment keeps the file system alive throughout
    // the call.
    scan.fs = environment.fs.get();
    scan.clock = environment.clock;
    for (const auto& capture :
         CaptureRecoveryStore::recover(rootURL, *session.ownerID, session.sessionGeneration, scan)) {
        // A take that yields no material is skipped and does not stop the others.
        if (auto found = materialOf(capture, rootURL, environment)) materials.push_back(std::move(*found));
    }
    return materials;
}

std::vector<std::string> MacDurableTakeCoordinator::recoveryCompleteTakeIDs(const std::filesystem::path& rootURL,
                                                                            const std::string& ownerID) {
    std::vector<std::string> completed;
    if (ownerID.empty()) return completed;
    for (const auto& item : CaptureRecoveryStore::visibleRootEntries(rootURL)) {
        std::error_code error;
        // An entry that vanished or cannot be examined sets the error code and is skipped, without
        // an exception.
        if (!item.is_directory(error) || error) continue;
        std::optional<DurableTakeOutboxManifest> manifest;
        try {
            manifest = DurableTakeOutboxFileStore::load(item.path());
        } catch (...) {
            // One unreadable manifest must not hide the completed takes in the other directories.
            continue;
        }
        // Directories of several accounts can lie under the same root, so the manifest's owner
        // decides, not the location.
        if (!manifest || manifest->identity.ownerID != ownerID) continue;
        // The directory name must match the manifest's take identifier, both brought to key form,
        // so a copied or renamed directory does not report another take as complete.
        if (durableTakeKey(manifest->identity.takeID) != durableTakeKey(item.path().filename().string())) continue;
        if (manifest->isRecoveryComplete()) completed.push_back(manifest->identity.takeID);
    }
    return completed;
}

// Binds the coordinator to an account and starts its scan; the results come back through
// recoveryScanned. On failure the previous session and its tasks stay untouched, because they are
// replaced only after the gate has succeeded.
void MacDurableTakeCoordinator::activate(const std::string& ownerID, bool rotate) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::activate");
    if (!isDrainEnabled_) return;
    invalidateStorageAdmission();
    DurableAccountSession session;
    try {
        // The receipts store outlives accounts: opened once, kept even when the gate below fails.
        receiptDrain_.openReceipts(rootURL_, fs_);
        // A login rotates the session, while the other path takes up the stored one or creates it.
        session = rotate ? accountGate().rotateForLogin(ownerID) : accountGate().resumeOrCreate(ownerID);
    } catch (...) {
        captureDurabilityLog().error("activation failed: " + Log::describe(std::current_exception()));
        if (handlers_.onStorageFailure) handlers_.onStorageFailure(std::string(storageOpenFailedMessage));
        return;
    }
    accountSession_ = session;
    // An earlier scan belongs to the previous activation, so its results must not be installed
    // under this one.
    cancelTask(recoveryTask_);
    cancelTask(cleanupWake_);
    // A back-off left by an earlier failed clean-up must not delay the new session.
    cleanupThrottle_.notBefore.reset();
    receiptDrain_.forgetReplays(); // the account's first receipt drain replays at once

    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    inBackground(
        [root = rootURL_, session, cancelled,
         environment = RecoveryEnvironment{fs_, &clock_}](const CancelToken& ending) {
            // Two separate stop signals: the flag of a newer activation, and the token of the
            // background work itself.
            const auto stopped = [&] { return cancelled->load() || ending.stop_requested(); };
            RecoveryScan scan;
            CaptureRecoveryStore::sweepQuarantine(root, *environment.fs);
            // Each remaining step is skipped after a stop. The scan then comes back partly empty,
            // which is why a cancelled one is dropped whole on completion.
            if (!stopped()) scan.completed = recoveryCompleteTakeIDs(root, session.ownerID.value_or(""));
            if (!stopped()) scan.materials = recover(root, session, environment);
            return scan;
        },
        [session, cancelled](MacDurableTakeCoordinator& self, RecoveryScan scan) {
            // Read again here because the cancellation may arrive after the background work has
            // already ended.
            if (cancelled->load()) return;
            self.recoveryScanned(session, std::move(scan));
        });
    recoveryTask_ = std::make_unique<RecoveryScanTask>(std::move(cancelled));
}

void MacDurableTakeCoordinator::recoveryScanned(const DurableAccountSession& session, RecoveryScan scan) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::recoveryScanned");
    // A newer activation or a sign-out since the scan began makes its results void.
    if (!accountSession_ || !(*accountSession_ == session)) return;
    // Finished takes are marked in the history before anything is installed or reaped, while their
    // directories still exist.
    if (store_)
        for (const auto& takeID : scan.completed) store_->markDurabilityFinalized(takeID);
    installRecovered(std::move(scan.materials));
    // Must follow the installation: the receipt drain waits for this signal, and the paths it
    // protects come from the installed entries. Signalled earlier, it could delete the uploaded
    // clip of a take not yet back.
    receiptDrain_.recoveryInstalled(session);
    reapRecoveryCompleteDirectories();
    removeExpiredFinalizedTakes(clock_.now());
    scheduleRetentionCleanup(clock_.now());
    // Processing resumes only once the entries are in place.
    resume(DurableRetryTrigger::automatic);
    scheduleStorageAdmissionRefreshIfQuiescent(false);
}

void MacDurableTakeCoordinator::installRecovered(std::vector<RecoveryMaterial> materials) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::installRecovered");
    const Date now = clock_.now();
    for (auto& material : materials) {
        const auto& identity = material.capture.manifest.identity;
        const std::string key = durableTakeKey(identity.takeID);
        // An entry already held under this key is kept and its recovered parts are replaced, so
        // those who share it see the update and its progress time survives.
        auto held = entry(key);
        if (!held) {
            held = std::make_shared<Entry>(identity, material.capture.journalURL.parent_path(), now);
            Date updated = material.capture.manifest.updatedAt;
            if (const auto store = std::dynamic_pointer_cast<DurableTakeOutboxFileStore>(material.outbox))
                updated = std::max(updated, store->snapshot().updatedAt);
            // The later of the manifest and outbox times, but never in the future, which a clock
            // set back could cause. With 100, 160 and a present time of 130, the result is 130.
            held->lastProgressAt = std::min(now, updated);
        }
        Entry& e = *held;
        e.recoveredCapture = material.capture;
        e.wav = material.wav;
        e.recipe = material.recipe;
        e.request = material.request;
        e.dictionaryData = material.dictionaryData;
        e.outbox = material.outbox;
        e.outboxHandle = material.outboxHandle;
        e.partialCheckpoint = material.partialCheckpoint;
        // A take recorded under an older session of the same account commits under the current one.
        if (sessionHasOwner(accountSession_) && *accountSession_->ownerID == identity.ownerID)
            e.commitSessionGeneration = accountSession_->sessionGeneration;
        if (store_) {
            const auto& rows = store_->history.value();
            const auto row = std::find_if(rows.begin(), rows.end(), [&](const HistoryItem& r) {
                return r.durabilityTakeID && durableTakeKey(*r.durabilityTakeID) == key;
            });
            // A completed row already has its text, so what may remain is the clip; the request
            // ties this audio to that row. The receipt, not the row's state alone, decides whether
            // the history counts as final.
            if (row != rows.end() && row->durabilityState == HistoryItem::DurabilityState::completed) {
                e.clipRequest = Entry::ClipRequest{row->id, material.wav};
                e.historyFinalized = store_->hasDurableCompletionReceipt(key);
            }
        }
        entries_[key] = held;
        // Such an entry stays held, but it gets no history row and its stored result is not picked
        // up.
        if (!Uuid::parse(key)) continue;

        const auto store = std::dynamic_pointer_cast<DurableTakeOutboxFileStore>(e.outbox);
        // The default for a take whose outbox could not be reopened: no attempts, no next attempt,
        // and a message in place of a retry.
        MacDurableProjection projection{HistoryItem::DurabilityState::playbackOnly, 0, std::nullopt,
                                         std::string(unprocessableRecoveryMessage)};
        if (store) {
            // Copied into a local so that the iterator found in it stays valid whatever snapshot()
            // returns.
            const auto operations = store->snapshot().operations;
            const auto found = operations.find(std::string(recoveredResultOperation));
            // No checkpoint means the result operation was never recorded; projectionState
            // receives that as an empty optional.
            projection = projectionState(found == operations.end() ? std::nullopt
                                                                   : std::optional<DurableOperationCheckpoint>(found->second),
                                         now);
        }
        projectRow(e, material.wav, projection);

        if (e.historyFinalized && store) {
            try {
                // The history is final and the response is on disk, so the stored result is passed
                // on without running the pipeline again. A response that cannot be decoded is
                // logged and the next take goes on.
                if (const auto response = store->loadReceivedResponse(std::string(recoveredResultOperation)))
                    persistResultIfReady(held, MacDurableDisk::decodeResult(*response));
            } catch (...) {
                captureDurabilityLog().error("recovered result unreadable take=" + key);
            }
        }
    }
}

void MacDurableTakeCoordinator::projectRow(const Entry& entry, std::string_view wav,
                                           const MacDurableProjection& projection) {
    // Without a history store there is no row to update, and recovery still keeps its entries.
    if (!store_) return;
    const auto [appName, mode] = recipeRowLabels(entry.recipe);
    store_->projectPendingHistory(durableTakeKey(entry.identity.takeID), wav, entry.identity.createdAt, appName, mode,
                                  projection.state, projection.attempts, projection.nextAttempt, projection.error);
}

void MacDurableTakeCoordinator::reapRecoveryCompleteDirectories() {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::reapRecoveryCompleteDirectories");
    // The reap is claimed last in this condition, so a refusal for another reason does not leave
    // it marked as running.
    if (!isDrainEnabled_ || !sessionHasOwner(accountSession_) || !retention_.startDirectoryReap()) return;
    inBackground(
        [root = rootURL_, ownerID = *accountSession_->ownerID, fs = fs_](const CancelToken&) {
            // Takes still awaiting a server-side deletion keep their directories, even when
            // recovery is complete. Both sides are compared in key form, so spelling differences
            // do not defeat the check.
            std::set<std::string> pending;
            for (const auto& takeID : CaptureRecoveryStore::pendingServerDeleteTakeIDs(root, ownerID))
                pending.insert(durableTakeKey(takeID));
            bool failed = false;
            for (const auto& take : CaptureRecoveryStore::reapableRecoveryCompleteTakes(root, ownerID)) {
                if (pending.contains(durableTakeKey(take.takeID))) continue;
                // A failed removal marks the whole pass as failed but does not keep the remaining
                // directories from being reaped.
                if (!CaptureRecoveryStore::quarantineAndRemove(take.directory, root, *fs)) failed = true;
            }
            return failed;
        },
        [session = *accountSession_](MacDurableTakeCoordinator& self, bool failed) {
            const bool current = self.accountSession_ && *self.accountSession_ == session;
            if (current) {
                // Done even after a failure, since some directories may be gone and the earlier
                // storage figure no longer fits.
                self.invalidateStorageAdmission();
                self.scheduleStorageAdmissionRefreshIfQuiescent(false);
            }
            // Called whether or not the session changed, to release the claim made at the start.
            // After a change of session the outcome is passed as empty, so the old account's
            // result is not counted for the new one.
            self.retention_.directoryReapEnded(current ? std::optional<bool>(failed) : std::nullopt);
        });
}


} // namespace scrivet
