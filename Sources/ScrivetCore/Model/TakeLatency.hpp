#pragma once
// The per-take latency clock: when each stage of a take happened, in monotonic nanoseconds from the
// take's origin, with one trace line per first mark when tracing is on. Also the stage list, the
// tracing switch and the first-upload-byte hook of recognition uploads.

#include "ScrivetCore/Support/Clock.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scrivet {

class CaptureIntegrityCounters; // the capture journal's counters; only kept here

namespace LatencyInstrumentation {
// The stages of a take, in order; the position is also the cell of TakeLatencyMarks.
enum class Stage {
    recordAction,
    microphoneArmed,
    firstCapturedFrame,
    stopRequested,
    asrTaskStarted,
    firstUploadByte,
    chunkReady,
    chunkASRTaskStarted,
    chunkUploadStarted,
    rawTranscriptReady,
    finalTextReady,
    eosSent,
    streamFinished,
    floorPersisted,
    completionResolved,
    evidenceAccepted,
    insertDispatched,
    insertVerified,
};
inline constexpr std::size_t stageCount = 18;
std::string_view toRaw(Stage stage);
// True when the environment holds VELMORA_LATENCY_TRACE=1; read again at every call.
bool isEnabled();
// Writes the stage's trace line "take=<id> stage=<stage> elapsed_ns=<tick - origin, wrapping>".
void writeTraceLine(std::string_view takeID, Stage stage, std::uint64_t originNanos, std::uint64_t tickNanos);
// For code without a clock: when tracing is on, one trace line with the given tick (or now).
void mark(std::string_view takeID, Stage stage, std::uint64_t originNanos, std::optional<std::uint64_t> tickNanos,
          const Clock& clock);
} // namespace LatencyInstrumentation

// Thread safety: every member may be called from any thread; the two audio-callback entry points
// only try the lock and never wait.
class TakeLatencyClock {
public:
    enum class Platform { ios, macos, linuxDesktop };
    enum class IntegrityCounter { droppedFrames, reorderedFrames, queueOverflows, callbackBlockEvents, callbackFileIOEvents };
    struct IntegrityScalars {
        std::int64_t droppedFrames = 0;
        std::int64_t reorderedFrames = 0;
        std::int64_t queueOverflows = 0;
        std::int64_t callbackBlockEvents = 0;
        std::int64_t callbackFileIOEvents = 0;
        void increment(IntegrityCounter counter, std::int64_t by);
        bool operator==(const IntegrityScalars&) const = default;
    };
    struct Snapshot {
        std::string takeID;
        std::uint64_t originNanos = 0;
        bool operator==(const Snapshot&) const = default;
    };
    static constexpr std::int64_t maximumTrackedChunks = 128;

    // `clock` gives the monotonic readings.
    TakeLatencyClock(Platform platform, bool enabled, const Clock& clock);
    TakeLatencyClock(const TakeLatencyClock&) = delete;
    TakeLatencyClock& operator=(const TakeLatencyClock&) = delete;

    Platform platform() const { return platform_; }
    bool enabled() const { return enabled_; }

    // Starts a take (replacing any earlier one) unless neither flag is set, then returns the empty
    // id and origin 0. The id is the given one or a fresh UUID, lower-cased.
    std::pair<std::string, std::uint64_t> begin(const std::optional<std::string>& takeID, bool featureEnabled);
    void markOnce(LatencyInstrumentation::Stage stage);
    // chunkReady, chunkASRTaskStarted or chunkUploadStarted of chunks 0 to 127; the first mark wins.
    void markChunk(std::int64_t sequence, LatencyInstrumentation::Stage stage);
    // The active take's id and origin; none while idle.
    std::optional<Snapshot> snapshot() const;
    void captureFirstFrameFromAudioCallback();
    void increment(IntegrityCounter counter, std::int64_t by);
    void incrementFromAudioCallback(IntegrityCounter counter, std::int64_t by);
    void attachCaptureIntegrity(std::shared_ptr<CaptureIntegrityCounters> counters);
    void clear();
    // Exports nothing: the per-take records feed only the trace log.
    void exportIfConfigured() {}

    // Read-backs of the records (what the trace lines show).
    std::optional<std::uint64_t> tick(LatencyInstrumentation::Stage stage) const;
    std::optional<std::uint64_t> chunkTick(std::int64_t sequence, LatencyInstrumentation::Stage stage) const;
    IntegrityScalars integrity() const;

private:
    struct State {
        std::string takeID;
        std::uint64_t originNanos = 0;
        bool featureEnabled = false;
        std::set<LatencyInstrumentation::Stage> emitted;
        std::map<LatencyInstrumentation::Stage, std::uint64_t> ticks;
        IntegrityScalars integrity;
        std::vector<std::uint64_t> chunkReadyNanos;
        std::vector<std::uint64_t> chunkTaskNanos;
        std::vector<std::uint64_t> chunkUploadNanos;
        std::uint64_t firstFrameNanos = 0;
        std::shared_ptr<CaptureIntegrityCounters> captureIntegrity;
    };
    static std::vector<std::uint64_t> State::*chunkArray(LatencyInstrumentation::Stage stage);

    const Platform platform_;
    const bool enabled_;
    const Clock& clock_;
    mutable std::mutex mutex_;
    std::atomic<std::int32_t> hasActiveState_{0};
    State state_;
};

// Marks the clock on the first report of sent body bytes, once. When the clock is gone and
// tracing is on, writes the trace line itself, on the uptime of `sender` (the sending client's clock,
// which outlives the delegate).
//
// Thread safety: onBodyBytesSent may be called from any thread.
class UploadLatencyDelegate {
public:
    UploadLatencyDelegate(std::string takeID, std::uint64_t originNanos, std::weak_ptr<TakeLatencyClock> clock,
                          LatencyInstrumentation::Stage stage, std::optional<std::int64_t> chunkSequence,
                          const Clock& sender);
    void onBodyBytesSent(std::uint64_t bytes);

private:
    std::mutex mutex_;
    bool emitted_ = false;
    std::string takeID_;
    std::uint64_t originNanos_;
    std::weak_ptr<TakeLatencyClock> clock_;
    LatencyInstrumentation::Stage stage_;
    std::optional<std::int64_t> chunkSequence_;
    const Clock& sender_;
};

} // namespace scrivet
