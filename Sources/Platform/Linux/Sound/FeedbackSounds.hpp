#pragma once
// The feedback sounds, synthesized: mono float samples at `FeedbackSounds::sampleRate`.
//   Tink  a high ping (2.1 kHz with its octave) that dies away in 180 ms
//   Pop   a 50 ms blip gliding from 520 Hz down to 260 Hz
//   Funk  two falling tones, 440 Hz then 330 Hz, 250 ms in all
//   Morse two 50 ms beeps at 1 kHz, 40 ms apart
// Each starts and ends at silence (no click) and peaks at `FeedbackSounds::peak`.

#include <span>
#include <string_view>
#include <vector>

namespace scrivet::FeedbackSounds {

// PulseAudio's default sink rate: a stream of the 48 kHz family can switch an idle sink to its alternate
// rate, under whatever else records or plays through it.
inline constexpr unsigned sampleRate = 44'100;
// The peak of every sound at full volume: headroom below full scale.
inline constexpr float peak = 0.7f;

// The sound of a name at full volume; empty for a name that has none.
std::vector<float> synthesize(std::string_view name);

// `samples` at `volume`, which is clamped to 0…1 (NaN is silence).
std::vector<float> scaled(std::span<const float> samples, float volume);

} // namespace scrivet::FeedbackSounds
