// The durable capture session's capture-thread entry, its refusal path and its end.

#include "ScrivetMac/Controller/TakeServices.hpp"

#include <chrono>

namespace scrivet {

namespace {

constexpr std::uint64_t nanosPerFrame = 62'500; // one sample at 16 kHz

// Lets a callback be called with the lock released, so one that calls installCallbacks() doesn't
// deadlock on the non-recursive mutex.
template <class F>
F copyUnderLock(std::mutex& lock, const F& field) {
    std::lock_guard guard(lock);
    return field;
}

} // namespace

// Codes 1 and 2 match capacityFull and closed in admissionFailure(); 3, and any other value, gets
// the out-of-order text.
std::string MacDurableCaptureSession::refusalMessage(int code) {
    switch (code) {
    case 1: return "Recording storage could not keep up; processing stopped to avoid silent audio loss.";
    case 2: return "Recording durability ended unexpectedly; processing stopped to avoid silent audio loss.";
    default: return "Recording audio arrived out of order; processing stopped to avoid silent audio loss.";
    }
}

void MacDurableCaptureSession::record(const CaptureDurabilityEvent& event, WorkQueue& reports) {
    // After one refusal all later events are dropped, so the journal never continues past a gap.
    if (!accepting.load() || overflowed.load()) return;
    int code = 0;
    if (const auto* audio = std::get_if<CaptureAudioEvent>(&event)) {
        if (latencyClock) latencyClock->captureFirstFrameFromAudioCallback();
        code = appendAudio(audio->samples, audio->monotonicStartNanos);
    } else if (const auto* splice = std::get_if<CaptureSpliceEvent>(&event)) {
        // The truncate record needs the last sequence, so it is skipped when there is none yet.
        // Each later step runs only while the code is 0, so nothing follows a refused record.
        if (const auto last = lastSequence()) code = admit(JournalRecords::Truncate{"main", *last, 0});
        if (code == 0) code = admit(JournalRecords::Splice{identity.recipeVersion, {}, splice->cutoverNanos});
        if (code == 0) {
            // stopAndSeal() seals with this count, so it restarts once the splice is admitted.
            composedFrames.store(0);
            // The composed audio starts `toFrame` frames before the cut-over, or at 0 when that is earlier.
            const std::uint64_t headNanos = splice->toFrame * nanosPerFrame;
            // At toFrame 16,000 the head is 1,000,000,000 ns: a cut-over at 5,000,000,000 starts
            // the audio at 4,000,000,000, one at 500,000,000 starts it at 0. The division rules
            // out a wrapped product, and the sign test comes before the cast, which would turn a
            // negative time into a huge one.
            const bool fits = splice->toFrame <= UINT64_MAX / nanosPerFrame && splice->cutoverNanos > 0 &&
                              headNanos < static_cast<std::uint64_t>(splice->cutoverNanos);
            code = appendAudio(splice->composedSamples,
                               fits ? static_cast<std::uint64_t>(splice->cutoverNanos) - headNanos : 0);
        }
    }
    if (code != 0) refuse(code, reports);
}

void MacDurableCaptureSession::refuse(int code, WorkQueue& reports) {
    // Set first, so record() turns away further events while the failure is being reported.
    overflowed.store(true);
    int none = 0;
    // Succeeds only while the stored code is 0, so the first refusal is the one kept.
    admissionFailureCode.compare_exchange_strong(none, code);
    if (code == static_cast<int>(CaptureHandoffAdmission::capacityFull) && latencyClock)
        latencyClock->incrementFromAudioCallback(TakeLatencyClock::IntegrityCounter::queueOverflows, 1);
    auto callback = copyUnderLock(callbackLock, failureCallback);
    if (!callback) return;
    // Posted so that the callback runs on the queue and not on the capture thread; the closure
    // owns its copy, so replacing the callbacks meanwhile does no harm.
    reports.post([callback = std::move(callback), code] { callback(refusalMessage(code)); });
}

std::optional<CaptureHandoffAdmission> MacDurableCaptureSession::admissionFailure() const {
    switch (admissionFailureCode.load()) {
    case 1: return CaptureHandoffAdmission::capacityFull;
    case 2: return CaptureHandoffAdmission::closed;
    case 3: return CaptureHandoffAdmission::reordered;
    default: return std::nullopt;
    }
}

CaptureJournalWriter::Status MacDurableCaptureSession::installCallbacks(
    std::function<void(const std::string& message)> onFailure, std::function<void()> onRecordedLocal) {
    {
        std::lock_guard guard(callbackLock);
        failureCallback = std::move(onFailure);
        recordedLocalCallback = std::move(onRecordedLocal);
    }
    // reportStatus() skips a status that has no callback yet, so the caller must look at the
    // returned one to learn of an earlier failure.
    if (!writer) return CaptureJournalWriter::Status::failed("capture journal is missing");
    return writer->status();
}

void MacDurableCaptureSession::reportStatus(const CaptureJournalWriter::Status& status) {
    using Kind = CaptureJournalWriter::Status::Kind;
    std::function<void()> report;
    {
        // The flag is tested and set under one lock, so each outcome is reported at most once even
        // from two threads. It stays unset while no callback is installed, which leaves a later
        // report possible.
        std::lock_guard guard(callbackLock);
        if (status.kind == Kind::recordedLocal && recordedLocalCallback && !reportedRecordedLocal_) {
            reportedRecordedLocal_ = true;
            report = recordedLocalCallback;
        } else if (status.kind == Kind::failed && failureCallback && !reportedFailure_) {
            reportedFailure_ = true;
            report = [callback = failureCallback, reason = status.reason] { callback(reason); };
        }
    }
    // Called after the lock is released, since the callback may take it again.
    if (report) report();
}

void MacDurableCaptureSession::stopAndSeal() {
    // Comes before the last sequence is read, so record() calls that start later can't add audio
    // behind the cursor.
    accepting.store(false);
    if (!writer || writer->status().kind == CaptureJournalWriter::Status::Kind::failed) return;
    // Audio is missing after a refusal, so the journal is failed instead of sealed as complete.
    if (overflowed.load()) {
        writer->fail("capture callback handoff overflowed");
        return;
    }
    std::map<std::string, std::uint64_t> cursors;
    // A take without audio leaves the map empty.
    if (const auto last = lastSequence()) cursors["main"] = *last;
    // The seal is requested only once the stop marker has been accepted; otherwise the failure
    // callback is told, on this thread.
    if (writer->stopIntent(std::move(cursors))) {
        writer->sealFromDurableComposition(composedFrames.load());
        return;
    }
    if (auto callback = copyUnderLock(callbackLock, failureCallback))
        callback("Could not commit the recording stop marker.");
}

void MacDurableCaptureSession::awaitJournalSealed() {
    if (writer) writer->waitForQueuedWork();
}

void MacDurableCaptureSession::awaitStopWritten() {
    if (writer) writer->waitUntilStopWritten();
}

void MacDurableCaptureSession::tombstone(const std::string& reason, Date now) {
    if (!writer) return;
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // A time before the epoch becomes 0, as the cast would make it enormous.
    writer->tombstone(reason, millis > 0 ? static_cast<std::uint64_t>(millis) : 0);
}

} // namespace scrivet
