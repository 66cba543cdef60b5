/*
 * Settles the outcome of a stopped take and encodes its samples as 16 kHz WAV data. The gain is
 * worked out from the peak and handed to the encoder, so the samples passed in stay unscaled.
 */
#include "ScrivetCore/Audio/CaptureStop.hpp"

#include "ScrivetCore/Audio/AudioNormalize.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"

#include <cstdio>

namespace scrivet {

CaptureTakeOutcome CaptureStop::settledOutcome(const Disposition& disposition, CaptureTakeOutcome outcome, std::size_t sampleCount) {
    const auto* keep = std::get_if<Keep>(&disposition);
    // A short kept take becomes tooShort whatever outcome was given, an error included. A Discard
    // or a minimum of 0 passes the outcome through.
    if (keep && keep->minimumSamples > 0 && sampleCount < static_cast<std::size_t>(keep->minimumSamples))
        return CaptureTakeOutcome::tooShort;
    return outcome;
}

float CaptureStop::quietTakeGain(std::span<const float> samples) {
    return AudioNormalize::asrGain(AudioNormalize::peak(samples));
}

std::string CaptureStop::canonicalWAV(std::span<const float> samples) {
    return WAVEncoder::encode(samples, 16000, quietTakeGain(samples));
}

std::string CaptureStop::logLine(std::size_t sampleCount, float peak, float gain) {
    char text[160];
    // The escaped bytes are the dash in UTF-8.
    std::snprintf(text, sizeof text, "AudioCapture: stop \xE2\x80\x94 %zu samples (%.1fs) peak=%.3f asrGain=%.2f", sampleCount,
                  static_cast<double>(sampleCount) / 16000.0, static_cast<double>(peak), static_cast<double>(gain));
    return text;
}

} // namespace scrivet
