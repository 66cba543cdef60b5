// Capture start and the end of a live capture's foreground life: whether a take is journalled, the
// session that feeds its journal, and stop, discard and the provisional fallback.

#include "ScrivetMac/Durability/MacDurableRecords.hpp"
#include "ScrivetMac/Durability/MacDurableTakeCoordinator.hpp"

#include "ScrivetCore/Durability/DurableTakeOutboxTaskHandle.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <algorithm>
#include <cstdio>

namespace scrivet {

namespace {

constexpr std::size_t maximumDictionaryBytes = 8 * 1024 * 1024;

// Milliseconds from `origin` to `at` (negative when `at` came first), one decimal.
std::string millisecondsAfter(std::uint64_t origin, std::uint64_t at) {
    const double ms = (double(at) - double(origin)) / 1e6;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ms);
    return text;
}

// The way of the take's first audio from the key press (or the writer's creation) to durable, with the
// writer's preparation stages.
std::string captureTimelineLine(const std::string& takeID, std::uint64_t keyNanos, std::uint64_t writerNanos,
                                const CaptureFirstAudioTimeline& timeline, const CapturePreparationSnapshot& prep) {
    const auto after = [keyNanos](std::uint64_t at) { return millisecondsAfter(keyNanos, at); };
    const auto ms = [](double value) { return millisecondsAfter(0, std::uint64_t(std::max(value, 0.0) * 1e6)); };
    return "capture timeline take=" + takeID + " key_ms=0 writer_ms=" + after(writerNanos) +
           " first_sample_ms=" + after(timeline.capturedNanos) + " admitted_ms=" + after(timeline.admittedNanos) +
           " journal_ms=" + after(timeline.writtenNanos) + " durable_ms=" + after(timeline.durableNanos) +
           " prep_total_ms=" + ms(prep.totalMilliseconds) + " prep_queue_ms=" + ms(prep.queueWaitMilliseconds) +
           " prep_dictionary_ms=" + ms(prep.dictionaryValidationMilliseconds) +
           " prep_admission_ms=" + ms(prep.storageAdmissionMilliseconds) +
           " prep_files_ms=" + ms(prep.takeFilePreparationMilliseconds) +
           " prep_commit_ms=" + ms(prep.manifestCommitMilliseconds);
}

// Builds the journal writer and outbox handle of one take and routes the writer's recorded-local and
// failed statuses to the session's callbacks (copied under the lock, called outside it).
std::shared_ptr<MacDurableCaptureSession> openSession(const std::filesystem::path& rootURL,
                                                      const DurableTakeIdentity& identity,
                                                      const DurableTakeRequestSnapshot& request,
                                                      const std::string& dictionaryData,
                                                      const std::shared_ptr<TakeLatencyClock>& latencyClock,
                                                      const std::optional<CaptureStorageAdmission>& admission,
                                                      const CaptureJournalWriter::Environment& environment,
                                                      Clock& clock) {
    CaptureJournalWriter::Options options;
    options.handoffCapacity = 32;
    options.coldProtectionSeconds = 10.0;
    options.maximumAudioRecordsPerSecond = 250;
    options.forceInterval = 1.0;
    options.requiredReserveBytes = MacDurableTakeCoordinator::requiredReserveBytes;
    options.authoritativeStorageAdmission = admission;
    if (latencyClock)
        options.attachCaptureIntegrity = [latencyClock](std::shared_ptr<CaptureIntegrityCounters> counters) {
            latencyClock->attachCaptureIntegrity(std::move(counters));
        };
    // The key press is the take's start on its latency clock; without one, the writer's creation.
    const std::uint64_t created = clock.uptimeNanos();
    std::uint64_t origin = created;
    if (latencyClock)
        origin = latencyClock->tick(LatencyInstrumentation::Stage::recordAction).value_or(created);
    options.onFirstAudioDurable = [takeID = identity.takeID, origin, created](const CaptureFirstAudioTimeline& timeline,
                                                                             const CapturePreparationSnapshot& prep) {
        captureDurabilityLog().notice(captureTimelineLine(takeID, origin, created, timeline, prep));
    };
    auto writer = CaptureJournalWriter::create(rootURL, identity, request, dictionaryData, options, environment);
    auto handle = std::make_shared<DurableTakeOutboxTaskHandle>(
        writer->takeDirectory(), identity, request, DurableTakeOutboxFileStore::Environment{environment.fs, &clock});
    auto session = std::make_shared<MacDurableCaptureSession>(identity, writer, std::move(handle), latencyClock);
    writer->installStatusHandler([weak = std::weak_ptr<MacDurableCaptureSession>(session)](
                                     const CaptureJournalWriter::Status& status) {
        if (const auto held = weak.lock()) held->reportStatus(status);
    });
    return session;
}

} // namespace

std::shared_ptr<MacDurableCaptureSession> MacDurableTakeCoordinator::beginCapture(
    const MacDurableRecipe& recipe, const std::string& dictionaryData, const std::string& takeID,
    std::shared_ptr<TakeLatencyClock> latencyClock) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::beginCapture");
    if (!isEnabled_) return nullptr;
    const auto purpose = std::holds_alternative<MacDurableRecipe::Slate>(recipe.destination)
                             ? DurableTakePurpose::slate
                             : DurableTakePurpose::normal;
    if (!survivesRelaunch(purpose)) return nullptr;
    if (!accountSession_ || !accountSession_->valid || !accountSession_->ownerID) {
        captureDurabilityLog().info("beginCapture: no valid account session — ephemeral take");
        return nullptr;
    }
    const auto request = MacDurableRecipeRequest::request(recipe, DurableChunkingPolicySnapshot::current());
    if (recipe.context || request.destinationContext || !request.isValidForDurableCapture() ||
        dictionaryData.size() > maximumDictionaryBytes ||
        DurableTakeOutboxStore::contentHash(dictionaryData) != recipe.dictionarySHA256)
        throw ScrivetError::invalidAudio("durable capture recipe is invalid");

    const std::string key = durableTakeKey(takeID);
    const Date now = clock_.now();
    const DurableTakeIdentity identity(*accountSession_->ownerID, accountSession_->sessionGeneration, key, purpose, 1,
                                       ASRTakeRequestContext::currentLocalDay(now), now);
    // Without a fresh prewarm (the tree was busy: a take waiting for the network, a clip upload) the
    // writer assesses the budget itself on its own queue, as the ring holds ten seconds of audio
    // meanwhile; a denied budget fails the writer into the failed-capture road. A prewarm that was
    // held but no longer admits leaves the take ephemeral.
    const bool prewarmHeld = admission_.prewarmed && admission_.prewarmed->isFresh(now, maximumAdmissionAge);
    const auto admission = consumeValidatedStorageAdmission();
    if (!admission && prewarmHeld) {
        captureDurabilityLog().info("beginCapture: no storage admission — ephemeral take");
        scheduleStorageAdmissionRefreshIfQuiescent(false);
        return nullptr;
    }
    if (!admission) captureDurabilityLog().info("beginCapture: no prewarm — the writer assesses storage");
    auto lease = CaptureRecoveryExclusionFence::shared().acquire(rootURL_, key);
    std::shared_ptr<MacDurableCaptureSession> session;
    try {
        session = openSession(rootURL_, identity, request, dictionaryData, latencyClock, admission,
                              {fs_, volume_, &clock_}, clock_);
    } catch (...) {
        lease->release();
        throw;
    }

    auto entry = std::make_shared<Entry>(identity, session->writer->takeDirectory(), now);
    entry->liveCapture = session;
    entry->recipe = recipe;
    entry->request = request;
    entry->dictionaryData = dictionaryData;
    entry->outboxHandle = session->outboxHandle;
    entries_[key] = entry;
    captureFailuresHandled_.erase(key);
    foregroundRecoveryLeases_[key] = std::move(lease);

    // Called on the writer's queue or the report queue: they reach the coordinator on the main queue.
    auto onFailure = [post = mainPost(), key](const std::string& message) {
        post([key, message](MacDurableTakeCoordinator& self) { self.captureStorageFailed(key, message); });
    };
    auto onRecordedLocal = [post = mainPost(), key] {
        post([key](MacDurableTakeCoordinator& self) { self.captureBecameRecordedLocal(key); });
    };
    // A change the status handler reported before the callbacks were in place is delivered here.
    session->reportStatus(session->installCallbacks(onFailure, onRecordedLocal));
    return session;
}

void MacDurableTakeCoordinator::stopped(const std::shared_ptr<MacDurableCaptureSession>& session, const std::string& wav) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::stopped");
    if (!session) return;
    const auto held = entry(session->identity.takeID);
    if (held && held->recipe) {
        held->wav = wav;
        if (held->captureFailure) {
            projectFailedCaptureEvidenceIfReady(*held);
            finishFailedCaptureIfReady(*held);
            return;
        }
    }
    session->stopAndSeal();
}

void MacDurableTakeCoordinator::discard(const std::shared_ptr<MacDurableCaptureSession>& session,
                                        const std::string& reason) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::discard");
    if (!session) return;
    const std::string key = durableTakeKey(session->identity.takeID);
    if (handlers_.onCancelTake) handlers_.onCancelTake(key);
    session->accepting.store(false);
    if (const auto handle = std::dynamic_pointer_cast<DurableTakeOutboxTaskHandle>(session->outboxHandle))
        handle->invalidateAndWait();
    if (session->writer) session->writer->invalidateAndWait(reason);
    if (const auto found = entries_.find(key); found != entries_.end()) {
        cancelTask(found->second->retryWake);
        entries_.erase(found);
    }
    releaseForegroundLease(key);
    if (activeRetryTakeID_ == key) activeRetryTakeID_.reset();
    resume(DurableRetryTrigger::automatic);
    invalidateStorageAdmission();
    scheduleStorageAdmissionRefreshIfQuiescent(false);
}

void MacDurableTakeCoordinator::recordProvisionalFallback(const std::string& takeID) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::recordProvisionalFallback");
    const std::string key = durableTakeKey(takeID);
    const auto lease = foregroundRecoveryLeases_.find(key);
    const auto held = entry(key);
    if (lease == foregroundRecoveryLeases_.end() || !held || !held->liveCapture || held->captureFailure) return;
    const auto error = std::make_exception_ptr(ScrivetError::network("Authoritative transcription unavailable"));
    held->deferredResult.reset();
    held->deferredFailure = error;
    scheduleFailureIfReady(*held, error);
    if (held->deferredFailure) return;
    releaseForegroundLease(key);
    resume(DurableRetryTrigger::automatic);
}


} // namespace scrivet
