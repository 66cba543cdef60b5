/*
 * Builds a table of named 16-bit mono signals, each with its sample rate and a function that makes
 * its samples on demand. Entries go either through viaWAV, which sends float audio through the WAV
 * writer and reader, or through generated, which computes integers directly and so reaches values
 * such as -32768 that the float path does not write. Listing the table stays cheap because a
 * signal's audio is computed when a test calls its function. Random signals use fixed seeds, so
 * their samples repeat from run to run.
 */
#pragma once
// The table of signals every FLAC round trip runs over: silence, ramps, tones, noise, clipping, the block
// boundaries and sample rates with and without a rate code.

#include "ScrivetCore/Audio/FlacEncoder.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"

#include "AudioTestSignals.hpp"

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace scrivet::testsupport {

// Samples as the upload sees them: float audio through the canonical WAV writer and the WAV reader.
inline std::vector<std::int16_t> viaWAV(const std::vector<float>& audio, std::int64_t rate, float gain = 1.0f) {
    // A refused file becomes an empty vector instead of an error, so callers must check for
    // emptiness before they rely on the result.
    auto parsed = FlacEncoder::parseCanonicalWAV(WAVEncoder::encode(audio, rate, gain));
    return parsed ? parsed->samples : std::vector<std::int16_t>{};
}

inline std::vector<std::int16_t> generated(std::size_t n, const std::function<std::int16_t(std::size_t)>& f) {
    std::vector<std::int16_t> out(n);
    // Calls f once per index in rising order, which a stateful f such as the random source below
    // needs to give a repeatable sequence.
    for (std::size_t i = 0; i < n; ++i) out[i] = f(i);
    return out;
}

struct FlacSignal {
    std::string name;
    std::int64_t rate;
    std::function<std::vector<std::int16_t>()> samples;
};

// GoogleTest finds this overload by the argument's namespace and prints the name and rate in place
// of the struct's raw bytes.
inline void PrintTo(const FlacSignal& signal, std::ostream* out) { *out << signal.name << " at " << signal.rate << " Hz"; }

inline std::vector<FlacSignal> flacSignals() {
    // Sizes are chosen around limits. Parabola ends at 180 * 180 = 32400, still within 32767.
    // ShortLastBlockOf17 has 8209 samples, two full blocks and 17 more. SpeechPast128Frames needs
    // 130 frames, numbered 0 to 129, and FLAC frame numbers from 128 up take more than one byte.
    return {
        {"Silence", 16000, [] { return std::vector<std::int16_t>(10000, 0); }},
        {"Ramp", 16000, [] { return generated(40000, [](std::size_t i) { return static_cast<std::int16_t>(int(i) - 20000); }); }},
        {"Sine440", 16000, [] { return viaWAV(sine(16000, 440, 16000, 0.5), 16000); }},
        {"WhiteNoise", 16000, [] { return viaWAV(whiteNoise(20000, 1.0, 21), 16000); }},
        {"FullRangeInt16Noise", 16000, [] {
             // Seeding inside the function restarts the sequence on each call, so two calls for
             // this signal return the same samples.
             TestRandom random(22);
             return generated(9000, [&](std::size_t) { return random.pcm16(); });
         }},
        {"ClippedLoudSine", 16000, [] { return viaWAV(sine(12000, 300, 16000, 0.9), 16000, 4.0f); }},
        {"AlternatingExtremes", 16000, [] {
             // Neighbours differ by 65535, so even a first-order difference no longer fits in 16
             // bits and needs 17.
             return generated(5000, [](std::size_t i) { return static_cast<std::int16_t>(i % 2 ? -32768 : 32767); });
         }},
        {"LoneImpulses", 16000, [] {
             // Impulses fall at 1500, 4500 and 7500: one in the first 4096-sample block, two in
             // the second, and none in the short third block.
             return generated(9000, [](std::size_t i) { return static_cast<std::int16_t>(i % 3000 == 1500 ? 32767 : 0); });
         }},
        {"OneSample", 16000, [] { return std::vector<std::int16_t>{-12345}; }},
        {"TwoSamples", 16000, [] { return std::vector<std::int16_t>{7, -7}; }},
        {"Exactly4096", 16000, [] { return viaWAV(sine(4096, 1000, 16000, 0.3), 16000); }},
        {"Exactly4097", 16000, [] { return viaWAV(whiteNoise(4097, 0.05, 23), 16000); }},
        {"ShortLastBlockOf17", 16000, [] { return viaWAV(sine(2 * 4096 + 17, 220, 16000, 0.7), 16000); }},
        {"Parabola", 16000, [] { return generated(181, [](std::size_t i) { return static_cast<std::int16_t>(i * i); }); }},
        {"SpeechPast128Frames", 16000, [] { return viaWAV(speechLike(129 * 4096 + 100, 16000, 24), 16000); }},
        {"Rate8000", 8000, [] { return viaWAV(speechLike(12000, 8000, 25), 8000); }},
        {"Rate11025Explicit", 11025, [] { return viaWAV(sine(11025, 523.25, 11025, 0.6), 11025); }},
        {"Rate22050", 22050, [] { return viaWAV(speechLike(10000, 22050, 26), 22050); }},
        {"Rate44100", 44100, [] { return viaWAV(sine(44100, 440, 44100, 0.8), 44100); }},
        {"Rate48000", 48000, [] { return viaWAV(whiteNoise(10000, 0.2, 27), 48000); }},
        {"Rate96000", 96000, [] { return viaWAV(sine(9000, 1000, 96000, 0.5), 96000); }},
        {"Rate7350Explicit", 7350, [] { return viaWAV(speechLike(8000, 7350, 28), 7350); }},
        {"Rate65535Explicit", 65535, [] { return viaWAV(sine(5000, 200, 65535, 0.5), 65535); }},
    };
}

} // namespace scrivet::testsupport
