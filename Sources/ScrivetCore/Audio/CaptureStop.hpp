#pragma once
// The pure part of ending a captured take: how a stop disposition settles the take's outcome, the
// quiet-take gain the returned WAV data is written with, and the stop's log line. The capture engine
// drives devices and queues around it.
//
// Thread safety: pure functions without state; callable from any thread.

#include "ScrivetCore/Audio/CaptureTelemetry.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

namespace scrivet::CaptureStop {

// The take is finished properly, and counts as too short below `minimumSamples`.
struct Keep {
    std::int64_t minimumSamples = 0;
    bool operator==(const Keep&) const = default;
};
// The take is dropped: no final publication, any held-back repair audio is not drained.
struct Discard {
    bool operator==(const Discard&) const = default;
};
using Disposition = std::variant<Keep, Discard>;

// The controller's stop keeps takes of at least 0.4 s.
inline constexpr std::int64_t controllerMinimumSamples = 6400;

// `tooShort` when the take is kept with fewer samples than its minimum; the given outcome otherwise.
CaptureTakeOutcome settledOutcome(const Disposition& disposition, CaptureTakeOutcome outcome, std::size_t sampleCount);
// The recognition gain of the take's peak (AudioNormalize::asrGain): 1 outside [0.02, 0.3).
float quietTakeGain(std::span<const float> samples);
// The canonical WAV data the stop returns: 16 kHz, written with the quiet-take gain. Returned for
// every stop, a discarded or too short take included; its caller decides what to keep.
std::string canonicalWAV(std::span<const float> samples);
// "AudioCapture: stop — 16000 samples (1.0s) peak=0.250 asrGain=1.20".
std::string logLine(std::size_t sampleCount, float peak, float gain);

} // namespace scrivet::CaptureStop
