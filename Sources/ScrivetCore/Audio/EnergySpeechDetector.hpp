#pragma once
// Frame-by-frame speech test by energy: a frame is speech when its RMS level reaches a threshold. Its
// `rms` is the one level measure of the core: the speech gate's frames, the capture's per-buffer level
// for the listen watchdog and the waveform meter.
//
// Thread safety: a plain value; its members are const and callable from any thread.

#include <cstdint>
#include <span>

namespace scrivet {

struct EnergySpeechDetector {
    std::int64_t sampleRate = 16000;
    float silenceThreshold = 0.012f;
    std::int64_t frameSize = 320;

    // frameSize = frameMilliseconds × sampleRate ÷ 1000 rounded half away from zero, at least 1.
    // A size that is not a finite number within the range of the integer stops the program.
    EnergySpeechDetector(std::int64_t sampleRate, float silenceThreshold, double frameMilliseconds);

    // RMS ≥ the threshold; an empty frame has level 0, a NaN level is silence. The caller cuts the
    // frames (of frameSize samples); a vector or any part of one is passed as a span.
    bool isSpeech(std::span<const float> frame) const;

    // √(Σ s² ÷ count), the squares added in sample order, everything in 32-bit floats; 0 for no
    // samples. Allocates nothing (it runs once per capture buffer).
    static float rms(std::span<const float> samples);

    // Sets `size` to the frame size of a rate and frame length; false when it is not a finite integer.
    static bool frameSizeFor(std::int64_t sampleRate, double frameMilliseconds, std::int64_t& size);
};

} // namespace scrivet
