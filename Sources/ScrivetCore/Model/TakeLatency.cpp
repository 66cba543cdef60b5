/*
 * Records when one take reaches its stages, counts capture integrity events and optionally writes
 * trace lines. begin replaces the whole state, the mark functions then fill in ticks, and clear
 * returns it to idle; an empty take id means no take is active. The state is guarded by one mutex,
 * with an atomic flag as a quick idle check. Audio callbacks only try the lock, so they skip work
 * when it is held. An upload delegate reports its first sent bytes to the clock, or straight to
 * the trace when the clock is gone.
 */
#include "ScrivetCore/Model/TakeLatency.hpp"

#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <cstdlib>

namespace scrivet {

using LatencyInstrumentation::Stage;

std::string_view LatencyInstrumentation::toRaw(Stage stage) {
    switch (stage) {
    case Stage::recordAction: return "recordAction";
    case Stage::microphoneArmed: return "microphoneArmed";
    case Stage::firstCapturedFrame: return "firstCapturedFrame";
    case Stage::stopRequested: return "stopRequested";
    case Stage::asrTaskStarted: return "asrTaskStarted";
    case Stage::firstUploadByte: return "firstUploadByte";
    case Stage::chunkReady: return "chunkReady";
    case Stage::chunkASRTaskStarted: return "chunkASRTaskStarted";
    case Stage::chunkUploadStarted: return "chunkUploadStarted";
    case Stage::rawTranscriptReady: return "rawTranscriptReady";
    case Stage::finalTextReady: return "finalTextReady";
    case Stage::eosSent: return "eosSent";
    case Stage::streamFinished: return "streamFinished";
    case Stage::floorPersisted: return "floorPersisted";
    case Stage::completionResolved: return "completionResolved";
    case Stage::evidenceAccepted: return "evidenceAccepted";
    case Stage::insertDispatched: return "insertDispatched";
    case Stage::insertVerified: return "insertVerified";
    }
    return "unknown";
}

// Only the exact value "1" turns tracing on. The environment is read again on each call, and
// tracing is separate from a clock's enabled_ flag: ticks are recorded even when no line is
// written.
bool LatencyInstrumentation::isEnabled() {
    const char* value = std::getenv("VELMORA_LATENCY_TRACE");
    return value != nullptr && std::string_view(value) == "1";
}

void LatencyInstrumentation::writeTraceLine(std::string_view takeID, Stage stage, std::uint64_t originNanos,
                                            std::uint64_t tickNanos) {
    std::string line = "take=";
    line += takeID;
    line += " stage=";
    line += toRaw(stage);
    line += " elapsed_ns=";
    line += std::to_string(tickNanos - originNanos); // wraps like the unsigned difference it is
    Log("com.scrivet.core", "latency-baseline").info(line);
}

// Works without any take state, so it does not suppress repeats. The clock is read only when
// tracing is on and no tick was supplied.
void LatencyInstrumentation::mark(std::string_view takeID, Stage stage, std::uint64_t originNanos,
                                  std::optional<std::uint64_t> tickNanos, const Clock& clock) {
    if (!isEnabled()) return;
    writeTraceLine(takeID, stage, originNanos, tickNanos ? *tickNanos : clock.uptimeNanos());
}

// Takes no lock; the two callers in TakeLatencyClock hold mutex_ around it.
void TakeLatencyClock::IntegrityScalars::increment(IntegrityCounter counter, std::int64_t by) {
    switch (counter) {
    case IntegrityCounter::droppedFrames: droppedFrames += by; break;
    case IntegrityCounter::reorderedFrames: reorderedFrames += by; break;
    case IntegrityCounter::queueOverflows: queueOverflows += by; break;
    case IntegrityCounter::callbackBlockEvents: callbackBlockEvents += by; break;
    case IntegrityCounter::callbackFileIOEvents: callbackFileIOEvents += by; break;
    }
}

TakeLatencyClock::TakeLatencyClock(Platform platform, bool enabled, const Clock& clock)
    : platform_(platform), enabled_(enabled), clock_(clock) {}

// Returns a pointer to a State member, which callers apply to state_ under the lock. Null means
// that the stage is not tracked per chunk.
std::vector<std::uint64_t> TakeLatencyClock::State::*TakeLatencyClock::chunkArray(Stage stage) {
    switch (stage) {
    case Stage::chunkReady: return &State::chunkReadyNanos;
    case Stage::chunkASRTaskStarted: return &State::chunkTaskNanos;
    case Stage::chunkUploadStarted: return &State::chunkUploadNanos;
    default: return nullptr;
    }
}

std::pair<std::string, std::uint64_t> TakeLatencyClock::begin(const std::optional<std::string>& takeID,
                                                              bool featureEnabled) {
    // The empty id with origin 0 tells the caller that nothing was started; an earlier state is
    // left untouched.
    if (!enabled_ && !featureEnabled) return {std::string(), 0};
    std::string id = Text::lowercased(takeID ? *takeID : Uuid::random().lowercaseString());
    const std::uint64_t origin = clock_.uptimeNanos();
    {
        std::lock_guard lock(mutex_);
        // Building a fresh State drops the previous take's ticks, emitted stages, counters and
        // first frame time, so nothing carries over.
        State fresh;
        fresh.takeID = id;
        fresh.originNanos = origin;
        fresh.featureEnabled = featureEnabled;
        // Set here directly because markOnce returns early when only featureEnabled is on; the
        // record tick then still exists.
        fresh.ticks[Stage::recordAction] = origin;
        // Sized up front so that markChunk can index without growing the arrays; 0 stands for "not
        // marked".
        fresh.chunkReadyNanos.assign(maximumTrackedChunks, 0);
        fresh.chunkTaskNanos.assign(maximumTrackedChunks, 0);
        fresh.chunkUploadNanos.assign(maximumTrackedChunks, 0);
        state_ = std::move(fresh);
        std::int32_t idle = 0;
        // Moves the flag from 0 to 1; when a take was already active the exchange fails and the
        // flag rightly stays 1.
        hasActiveState_.compare_exchange_strong(idle, 1);
    }
    // Called after the scope above has closed, since markOnce takes mutex_ itself. It reuses the
    // origin as its time, so the trace shows elapsed_ns=0.
    markOnce(Stage::recordAction);
    return {id, origin};
}

void TakeLatencyClock::markOnce(Stage stage) {
    if (!enabled_) return;
    std::string takeID;
    std::uint64_t origin = 0;
    std::uint64_t time = 0;
    {
        std::lock_guard lock(mutex_);
        if (state_.takeID.empty()) return;
        // The first call for a stage wins; a repeat leaves the recorded tick alone.
        if (!state_.emitted.insert(stage).second) return;
        if (stage == Stage::recordAction) {
            time = state_.originNanos;
        } else if (stage == Stage::firstCapturedFrame) {
            if (state_.firstFrameNanos == 0) {
                state_.emitted.erase(stage); // a later call can record it
                return;
            }
            // Uses the time stored by the audio callback, not the time of this call, so a late
            // call does not inflate the stage.
            time = state_.firstFrameNanos;
        } else {
            time = clock_.uptimeNanos();
        }
        state_.ticks[stage] = time;
        takeID = state_.takeID;
        origin = state_.originNanos;
    }
    // The line is written from copies after the lock is released, so logging does not make an
    // audio callback's try-lock fail.
    if (LatencyInstrumentation::isEnabled()) LatencyInstrumentation::writeTraceLine(takeID, stage, origin, time);
}

void TakeLatencyClock::markChunk(std::int64_t sequence, Stage stage) {
    // Valid sequences run from 0 to maximumTrackedChunks - 1; later chunks are simply not tracked.
    // This check also guards the unchecked index below.
    if (!enabled_ || sequence < 0 || sequence >= maximumTrackedChunks) return;
    const auto array = chunkArray(stage);
    if (array == nullptr) return;
    std::string takeID;
    std::uint64_t origin = 0;
    std::uint64_t time = 0;
    {
        std::lock_guard lock(mutex_);
        if (state_.takeID.empty()) return;
        auto& slot = (state_.*array)[static_cast<std::size_t>(sequence)];
        if (slot != 0) return;
        time = clock_.uptimeNanos();
        slot = time;
        takeID = state_.takeID;
        origin = state_.originNanos;
    }
    if (LatencyInstrumentation::isEnabled()) LatencyInstrumentation::writeTraceLine(takeID, stage, origin, time);
}

std::optional<TakeLatencyClock::Snapshot> TakeLatencyClock::snapshot() const {
    if (hasActiveState_.load() == 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    // Checked again under the lock because clear may have run since the flag was read.
    if (state_.takeID.empty()) return std::nullopt;
    return Snapshot{state_.takeID, state_.originNanos};
}

// Stores only a timestamp and leaves tracing to a later markOnce(firstCapturedFrame). If the lock
// is busy this call records nothing, and a following callback can still fill the time, slightly
// later than the true first frame.
void TakeLatencyClock::captureFirstFrameFromAudioCallback() {
    if (!enabled_) return;
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    if (state_.firstFrameNanos == 0) state_.firstFrameNanos = clock_.uptimeNanos();
}

void TakeLatencyClock::increment(IntegrityCounter counter, std::int64_t by) {
    // Zero and negative amounts are ignored, so a counter cannot be lowered through this call.
    if (!enabled_ || by <= 0) return;
    std::lock_guard lock(mutex_);
    state_.integrity.increment(counter, by);
}

void TakeLatencyClock::incrementFromAudioCallback(IntegrityCounter counter, std::int64_t by) {
    if (!enabled_ || by <= 0) return;
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return; // the audio thread never waits; the amount is dropped
    state_.integrity.increment(counter, by);
}

// Call it after begin: both begin and clear replace the state and with it the attached counters.
void TakeLatencyClock::attachCaptureIntegrity(std::shared_ptr<CaptureIntegrityCounters> counters) {
    if (!enabled_) return;
    std::lock_guard lock(mutex_);
    state_.captureIntegrity = std::move(counters);
}

void TakeLatencyClock::clear() {
    if (hasActiveState_.load() == 0) return;
    std::lock_guard lock(mutex_);
    state_ = State{};
    std::int32_t active = 1;
    // Changed while the lock is still held, so the flag and the emptied state switch together with
    // respect to begin.
    hasActiveState_.compare_exchange_strong(active, 0);
}

std::optional<std::uint64_t> TakeLatencyClock::tick(Stage stage) const {
    std::lock_guard lock(mutex_);
    auto found = state_.ticks.find(stage);
    if (found == state_.ticks.end()) return std::nullopt;
    return found->second;
}

std::optional<std::uint64_t> TakeLatencyClock::chunkTick(std::int64_t sequence, Stage stage) const {
    const auto array = chunkArray(stage);
    if (array == nullptr || sequence < 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    const auto& values = state_.*array;
    // The size check covers arrays that begin has not sized, and a stored 0 is reported as absent,
    // not as a time.
    if (static_cast<std::size_t>(sequence) >= values.size() || values[static_cast<std::size_t>(sequence)] == 0)
        return std::nullopt;
    return values[static_cast<std::size_t>(sequence)];
}

TakeLatencyClock::IntegrityScalars TakeLatencyClock::integrity() const {
    std::lock_guard lock(mutex_);
    return state_.integrity;
}

// The weak pointer means a pending upload does not keep the clock alive; the id and origin are
// copied so that a trace line can still be written without it.
UploadLatencyDelegate::UploadLatencyDelegate(std::string takeID, std::uint64_t originNanos,
                                             std::weak_ptr<TakeLatencyClock> clock, Stage stage,
                                             std::optional<std::int64_t> chunkSequence, const Clock& sender)
    : takeID_(std::move(takeID)), originNanos_(originNanos), clock_(std::move(clock)), stage_(stage),
      chunkSequence_(chunkSequence), sender_(sender) {}

void UploadLatencyDelegate::onBodyBytesSent(std::uint64_t bytes) {
    if (bytes < 1) return;
    {
        std::lock_guard lock(mutex_);
        if (emitted_) return;
        // Set under the lock before marking, so of several progress calls only the first with at
        // least one byte reports. Calls with 0 bytes do not use up that chance.
        emitted_ = true;
    }
    // lock() keeps the clock alive for the duration of the mark. A chunk upload goes to its own
    // slot, anything else to the once-per-take stages.
    if (auto clock = clock_.lock()) {
        if (chunkSequence_ && stage_ == Stage::chunkUploadStarted)
            clock->markChunk(*chunkSequence_, stage_);
        else
            clock->markOnce(stage_);
    } else if (LatencyInstrumentation::isEnabled()) {
        LatencyInstrumentation::writeTraceLine(takeID_, stage_, originNanos_, sender_.uptimeNanos());
    }
}

} // namespace scrivet
