// The edges of the process and of an account: quit, the sign-out fence, the refresh of an aged storage
// admission and the daily sweep of realtime checkpoint folders whose durable take is gone.

#include "ScrivetMac/Controller/DictationControllerDetail.hpp"

#include "ScrivetMac/Audio/AudioCapture.hpp"
#include "ScrivetMac/Audio/PartialsRecognizer.hpp"

#include "ScrivetCore/Model/TakeLatencyMarks.hpp"

#include <chrono>
#include <utility>

namespace scrivet {

namespace {

const Log& sonioxLog() {
    static const Log log("com.scrivet.mac", "soniox");
    return log;
}

std::chrono::duration<double> seconds(double value) { return std::chrono::duration<double>(value); }

} // namespace

void DictationController::prepareForTermination() {
    mainChecker_.assertOnSequence("DictationController::prepareForTermination");
    if (edgeKeepWarmTask_) std::exchange(edgeKeepWarmTask_, nullptr)->cancel();
    if (!isRecording.value()) return;
    setRecording(false);
    endLivePreview(LivePreviewController::EndReason::stop);
    const std::uint64_t now = monotonicNanos();
    if (activeLatencyClock_) activeLatencyClock_->markOnce(LatencyInstrumentation::Stage::stopRequested);
    if (activeTakeMarks_) activeTakeMarks_->mark(LatencyInstrumentation::Stage::stopRequested, now);
    activeTakeMarks_.reset();
    activeNonDurableRequestContext_.reset();
    listenWatchdogHolder_->clear();

    // The whole take, however short: a durable one is recovered and finished after the next launch.
    auto& capture = *deps_.capture;
    const std::string wav = capture.stop(CaptureStop::Keep{0}, CaptureTakeOutcome::terminated);
    evaluateEngageEducation();
    std::shared_ptr<MacDurableCaptureSession> durable = takeExecution_ ? takeExecution_->durableCapture : nullptr;
    if (durable) durableCaptureHolder_->set(nullptr);
    capture.clearCaptureEventSink();
    chunkedSessionHolder_->cancelAndClear();
    if (deps_.partials) deps_.partials->stop();
    if (durable && deps_.durability) deps_.durability->stopped(durable, wav);
    takeExecution_.reset();
    activeLatencyClock_.reset();
}

void DictationController::fenceAndPurgeDurability() {
    mainChecker_.assertOnSequence("DictationController::fenceAndPurgeDurability");
    if (edgeKeepWarmTask_) std::exchange(edgeKeepWarmTask_, nullptr)->cancel();
    endLivePreview(LivePreviewController::EndReason::signOut);
    learning_->forgetAccount();
    if (runTask_) std::exchange(runTask_, nullptr)->cancel();
    activeForegroundDurableTakeID_.reset();
    durableFailureFallback_.reset();
    activeFailedDurableFallbackTakeID_.reset();

    // The account's background retries end with it.
    durableRetries_->cancelAll();

    // Everything the account started finds itself superseded; a take still recording is not the
    // account's work but the user's, so its silence and length limits keep watching it.
    const std::int64_t previous = generation_;
    ++generation_;
    if (isRecording.value()) listenWatchdogHolder_->moveGeneration(previous, generation_);

    if (deps_.durability) deps_.durability->invalidateAndPurge();
}

void DictationController::cancelRealtimeTake() {
    mainChecker_.assertOnSequence("DictationController::cancelRealtimeTake");
    if (sonioxAttempt_) std::exchange(sonioxAttempt_, nullptr)->cancelTake(true);
}

void DictationController::prewarmStorageAdmissionIfAging() {
    mainChecker_.assertOnSequence("DictationController::prewarmStorageAdmissionIfAging");
    const auto& durability = deps_.durability;
    if (!durability || !durability->isEnabled()) return;
    const std::optional<Date> assessedAt = durability->storageAdmissionAssessedAt();
    if (!assessedAt) {
        durability->scheduleStorageAdmissionRefreshIfQuiescent(false);
        return;
    }
    if (clock_.now() - *assessedAt > seconds(storageAdmissionRefreshAge))
        durability->scheduleStorageAdmissionRefreshIfQuiescent(true);
}

void DictationController::sweepSonioxCheckpointOrphansIfDue(Date now) {
    mainChecker_.assertOnSequence("DictationController::sweepSonioxCheckpointOrphansIfDue");
    if (sonioxOrphanSweepLastAt_ && now - *sonioxOrphanSweepLastAt_ < seconds(sonioxOrphanSweepSpacing)) return;
    if (!deps_.durability || !deps_.sweepSonioxCheckpointOrphans) return;
    sonioxOrphanSweepLastAt_ = now;
    const std::filesystem::path root = deps_.durability->rootURL();
    postAndReply(
        tasks_, *deps_.mainQueue, weak_.weak(),
        [root, sweep = deps_.sweepSonioxCheckpointOrphans, &clock = clock_](const CancelToken&) {
            // The time the sweep runs at, not the time it became due.
            const MacSonioxOrphanSweepOutcome outcome = sweep(root, clock.now());
            if (outcome.deleted > 0 || outcome.unknown > 0 || outcome.failed > 0 || outcome.enumerationFailed)
                sonioxLog().info("checkpoint orphan sweep deleted=" + std::to_string(outcome.deleted) +
                                 " kept=" + std::to_string(outcome.kept) +
                                 " unknown=" + std::to_string(outcome.unknown) +
                                 " failed=" + std::to_string(outcome.failed) +
                                 " enum_failed=" + (outcome.enumerationFailed ? "true" : "false"));
            return outcome;
        },
        [startedAt = now](DictationController& self, const MacSonioxOrphanSweepOutcome& outcome) {
            self.sonioxOrphanSweepEnded(startedAt, outcome);
        });
}

void DictationController::sonioxOrphanSweepEnded(Date startedAt, const MacSonioxOrphanSweepOutcome& outcome) {
    mainChecker_.assertOnSequence("DictationController::sonioxOrphanSweepEnded");
    // A sweep that could not list the folders is due again at once, unless a newer one started since.
    if (outcome.enumerationFailed && sonioxOrphanSweepLastAt_ == startedAt) sonioxOrphanSweepLastAt_.reset();
}

} // namespace scrivet
