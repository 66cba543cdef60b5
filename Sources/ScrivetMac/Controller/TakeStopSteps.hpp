#pragma once
// Where a take's time goes between its stop and its text inserted: the steps the latency line does not
// split, written as one "take steps" line after it, so that our part of the wait can be told apart from
// the services' (recognition and clean-up).

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

// Thread safety: mark, tick and render may be called from any thread; a step keeps its first mark.
class TakeStopSteps {
public:
    enum class Step {
        stopRequested,
        captureStopped,   // the capture handed over the take's audio
        runStarted,       // the pipeline's worker began
        audioOnDisk,      // a durable take's audio is on disk for a killed app: its upload may go
        uploadStarted,    // the recognition request's first body byte
        transcriptReady,  // the recognized text, filtered
        cleanedTextReady, // the pipeline has the clean-up's text
        resultReceived,   // the take's result reached the main thread
        insertStarted,    // the insertion began on the main thread
        insertDispatched, // the paste was sent
    };
    static constexpr std::size_t stepCount = 10;

    // Nanoseconds of the app's monotonic clock; 0 is taken as no mark.
    void mark(Step step, std::uint64_t nanos);
    void mark(Step step, std::optional<std::uint64_t> nanos) {
        if (nanos) mark(step, *nanos);
    }
    std::optional<std::uint64_t> tick(Step step) const;

    // "take steps take=<id> capture_ms=… start_ms=… seal_ms=… upload_ms=… recognition_ms=… cleanup_ms=…
    // handoff_ms=… finish_ms=… paste_ms=… total_ms=… ours_ms=…": each step's time since the latest marked
    // step before it, in milliseconds to a tenth ("-" when it or every step before it is unmarked, or
    // when it was marked earlier); ours is the total less recognition and clean-up, "-" without the
    // recognition's marks (the latency clock records them and the clean-up's when VELMORA_LATENCY_TRACE=1).
    std::string render(std::string_view takeID) const;

private:
    std::array<std::atomic<std::uint64_t>, stepCount> ticks_{};
};

} // namespace scrivet
