#pragma once
// Content measures of 16 kHz mono audio and the seam that joins two recordings: a head recorded on one
// microphone (the built-in one, before the Bluetooth cut-over) and a body recorded on another (the
// headset), the head raised by a gain and the two crossfaded over a few milliseconds. The cut-over
// composes the take's audio with it; the hole patcher uses the content measures to tell whether a
// dropout lost speech and to match a patch's level.
//
// Frames are whole 20 ms runs of 320 samples from the start (a trailing part is ignored). A frame's
// mean square is the sum of its samples squared (each square a 32-bit float) accumulated in double
// precision, divided by 320; it is content when it reaches 0.004 squared as a double
// (1.6000001519918478e-5), so a frame of samples all at 0.004 counts.
//
// At the cut-over: head = the built-in audio so far, keep = its samples recorded before the cut-over
// instant, body = the first headset frame, skip = 0, F = fadeFor(head, keep, body, 0, fadeSamples),
// gain = headGain(head, keep, F), and compose(...) replaces the take's audio so far.
//
// Thread safety: pure functions without state; callable from any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace scrivet::AudioSeam {

inline constexpr std::int64_t frameSamples = 320;    // 20 ms
inline constexpr float targetLevel = 0.1f;           // the level a quiet head is raised towards
inline constexpr float contentFloor = 0.004f;        // RMS from which a frame counts as content
inline constexpr std::int64_t minContentFrames = 6;  // content frames before a level is trusted
inline constexpr float ceilingPeak = 0.95f;          // the highest peak a gain may produce
inline constexpr std::int64_t fadeSamples = 192;     // 12 ms
inline constexpr float maxSeamGain = 4.0f;

// The number of content frames; 0 under one frame.
std::int64_t contentFrames(std::span<const float> samples);

// The RMS of the loudest quarter of the content frames (the loudest ⌈n ÷ 4⌉ mean squares averaged),
// so silence does not dilute it; 0 without content. Under one frame: the plain RMS of all samples.
float segmentLevel(std::span<const float> samples);

// The gain of the head before the seam, 1 … 4: 1 unless the kept part (all of the head when `keep` is
// absent) holds 6 content frames and a level above 0 and under 0.1; then the smallest of 0.1 ÷ level,
// 4 and what keeps the peak of the kept part plus the crossfaded part (`fade`, clamped to what lies
// beyond the keep point) at 0.95.
float headGain(std::span<const float> head, std::optional<std::int64_t> keep, std::int64_t fade);

// The crossfade length: the smallest of the head beyond the keep point, the body beyond the skip
// point and `fadeSamples` (keep and skip clamped to their recordings, negatives taken as 0).
std::int64_t fadeFor(std::int64_t headCount, std::int64_t keep, std::int64_t bodyCount, std::int64_t skip,
                     std::int64_t fadeSamples);

// kept + body − skipped samples: the first `keep` head samples times the gain (clamped to ±1), then
// F = fadeFor(...) samples blending the gained head after the keep point into the body after the skip
// point with weights (j + 0.5) ÷ F (double precision, clamped to ±1), then the rest of the body as is.
std::vector<float> compose(std::span<const float> head, std::int64_t keep, std::span<const float> body, std::int64_t skip,
                           float gain, std::int64_t fadeSamples);

} // namespace scrivet::AudioSeam
