#pragma once
// What recognition requests use of the take controller's latency instrumentation: the stages they
// mark, the per-take clock as an interface (the controller implements it), and the first-upload-byte
// hook that marks the clock once.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

namespace LatencyInstrumentation {
enum class Stage { asrTaskStarted, firstUploadByte, chunkASRTaskStarted, chunkUploadStarted };
std::string_view toRaw(Stage stage);
// True when the environment holds VELMORA_LATENCY_TRACE=1; read again at every call.
bool isEnabled();
} // namespace LatencyInstrumentation

// The per-take latency clock.
//
// Thread safety: implementations are thread-safe under their own lock.
class TakeLatencyClock {
public:
    struct Snapshot {
        std::string takeID;
        std::uint64_t originNanos = 0;
    };
    virtual ~TakeLatencyClock() = default;
    // The first mark of a stage counts; later ones are ignored.
    virtual void markOnce(LatencyInstrumentation::Stage stage) = 0;
    virtual void markChunk(std::int64_t sequence, LatencyInstrumentation::Stage stage) = 0;
    // Present only while the clock runs a take with a non-empty ID.
    virtual std::optional<Snapshot> snapshot() const = 0;
};

// The per-take lock-free latency marks; only stored and handed out here.
class TakeLatencyMarks;

// Marks the clock on the first report of sent body bytes, once. When the clock is gone and
// tracing is on, writes a trace line instead (elapsed time on the steady clock, the controller's
// time base).
//
// Thread safety: onBodyBytesSent may be called from any thread.
class UploadLatencyDelegate {
public:
    UploadLatencyDelegate(std::string takeID, std::uint64_t originNanos, std::weak_ptr<TakeLatencyClock> clock,
                          LatencyInstrumentation::Stage stage, std::optional<std::int64_t> chunkSequence);
    void onBodyBytesSent(std::uint64_t bytes);

private:
    std::mutex mutex_;
    bool reported_ = false;
    std::string takeID_;
    std::uint64_t originNanos_;
    std::weak_ptr<TakeLatencyClock> clock_;
    LatencyInstrumentation::Stage stage_;
    std::optional<std::int64_t> chunkSequence_;
};

} // namespace scrivet
