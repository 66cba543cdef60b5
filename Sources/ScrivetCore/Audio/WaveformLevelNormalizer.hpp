#pragma once
// Turns each capture buffer's RMS into the recording overlay's waveform level (0 to 1): relative to an
// adaptive noise floor (falls at once, rises slowly, never above floorCeiling) and a decaying recent
// peak, then smoothed. A quiet microphone still moves the meter and a noisy room does not hold it high.
//
// Thread safety: a plain value; its owner serializes access (the controller, on the main thread).

#include <cstdint>

namespace scrivet {

struct WaveformLevelParameters {
    double sampleRate = 16000;
    double floorCeiling = 0.005;
    double gateMargin = 1.2;
    double minSpan = 0.012;
    double floorRiseSeconds = 2.0;
    double peakReleaseSeconds = 1.2;
    double smoothingSeconds = 0.08;

    static constexpr WaveformLevelParameters defaults() { return {}; }
    bool operator==(const WaveformLevelParameters&) const = default;
};

struct WaveformLevelNormalizer {
    WaveformLevelParameters parameters;
    double floor;
    double peak;
    double displayed = 0;

    explicit WaveformLevelNormalizer(const WaveformLevelParameters& parameters = WaveformLevelParameters::defaults());

    // The new display level, all steps in doubles; a count of 0 or less returns the current level and
    // changes nothing. A level that is not a finite number counts as 0 (silence): one broken buffer
    // would otherwise leave an infinite peak behind and hold the meter at 0 for the rest of the take.
    float normalize(float rms, std::int64_t sampleCount);
};

} // namespace scrivet
