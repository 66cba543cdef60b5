/*
 * Turns the first non-empty report of sent bytes into one latency mark. The delegate holds its
 * clock weakly, so an upload can outlive the take's clock; the ID and origin copied at
 * construction then still suffice for a log line.
 */
#include "ScrivetCore/Backend/TakeLatency.hpp"

#include "ScrivetCore/Support/Log.hpp"

#include <chrono>
#include <cstdlib>

namespace scrivet {

std::string_view LatencyInstrumentation::toRaw(Stage stage) {
    switch (stage) {
    case Stage::asrTaskStarted: return "asrTaskStarted";
    case Stage::firstUploadByte: return "firstUploadByte";
    case Stage::chunkASRTaskStarted: return "chunkASRTaskStarted";
    case Stage::chunkUploadStarted: return "chunkUploadStarted";
    }
    return "unknown";
}

bool LatencyInstrumentation::isEnabled() {
    const char* value = std::getenv("VELMORA_LATENCY_TRACE");
    // Exact match: unset, empty, "true" and "01" all leave tracing off.
    return value != nullptr && std::string_view(value) == "1";
}

UploadLatencyDelegate::UploadLatencyDelegate(std::string takeID, std::uint64_t originNanos,
                                             std::weak_ptr<TakeLatencyClock> clock,
                                             LatencyInstrumentation::Stage stage,
                                             std::optional<std::int64_t> chunkSequence)
    : takeID_(std::move(takeID)), originNanos_(originNanos), clock_(std::move(clock)), stage_(stage),
      chunkSequence_(chunkSequence) {}

void UploadLatencyDelegate::onBodyBytesSent(std::uint64_t bytes) {
    // An empty report does not use up the single mark: after 0, 0, 512 the mark falls at 512.
    if (bytes == 0) return;
    std::lock_guard lock(mutex_);
    if (reported_) return;
    // Spent before the clock is tried, so nothing is reported later even if the clock is gone and
    // tracing is off.
    reported_ = true;
    if (auto clock = clock_.lock()) {
        // A chunk stage without a sequence number falls through to markOnce.
        if (chunkSequence_ && stage_ == LatencyInstrumentation::Stage::chunkUploadStarted)
            clock->markChunk(*chunkSequence_, stage_);
        else
            clock->markOnce(stage_);
    } else if (LatencyInstrumentation::isEnabled()) {
        const auto now = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
        // Unsigned subtraction would wrap: origin 500 and now 400 give 0.
        const std::uint64_t elapsed = now >= originNanos_ ? now - originNanos_ : 0;
        Log("backend", "latency")
            .info(Log::kv("take", takeID_) + " " + Log::kv("stage", LatencyInstrumentation::toRaw(stage_)) + " " +
                  Log::kv("elapsed_ns", static_cast<std::int64_t>(elapsed)));
    }
}

} // namespace scrivet
