#pragma once
// Speech for the tests that play into the sound server's microphone (Support/TestSoundServer.hpp):
// espeak-ng's voice written to a WAV file, the same speech as 16 kHz mono float samples (sox) to
// compare a recording with, and that comparison.

#include "Support/ChildProcess.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace scrivet::testsupport {

inline bool hasTool(const char* name) { return runCommand(std::string("command -v ") + name).status == 0; }

// Why speech cannot be made and played here; nothing when it can.
inline std::optional<std::string> missingSpeechTools() {
    for (const char* tool : {"espeak-ng", "sox", "paplay"})
        if (!hasTool(tool)) return std::string(tool) + " is not installed";
    return std::nullopt;
}

struct SpokenSpeech {
    std::filesystem::path wav;   // espeak-ng's file, for paplay
    std::vector<float> samples; // the same speech at 16 kHz mono
};

// Speaks `text` into `folder` with `silence` seconds of silence before and after it in the file paplay
// plays (a recording stream that has just connected misses none of the speech, and the speech is
// through the server once paplay has played the file); empty samples when a tool failed.
inline SpokenSpeech speak(const std::filesystem::path& folder, const std::string& text, double silence = 0) {
    SpokenSpeech speech;
    const auto voice = folder / "voice.wav";
    speech.wav = folder / "speech.wav";
    const auto reference = folder / "speech.f32";
    if (runCommand("espeak-ng -w " + shellWord(voice.string()) + " " + shellWord(text)).status != 0) return speech;
    if (runCommand("sox " + shellWord(voice.string()) + " " + shellWord(speech.wav.string()) + " pad " +
                   std::to_string(silence) + " " + std::to_string(silence))
            .status != 0)
        return speech;
    if (runCommand("sox " + shellWord(voice.string()) + " -r 16000 -c 1 -e floating-point -b 32 -t raw " +
                   shellWord(reference.string()))
            .status != 0)
        return speech;
    const auto bytes = fileText(reference);
    speech.samples.resize(bytes.size() / sizeof(float));
    std::memcpy(speech.samples.data(), bytes.data(), speech.samples.size() * sizeof(float));
    return speech;
}

// Normalised cross-correlation of `reference` against `recording` at the best lag: a coarse search
// over every fourth lag and sample, then every lag around the best one.
inline double bestCorrelation(const std::vector<float>& recording, const std::vector<float>& reference) {
    if (recording.size() <= reference.size()) return 0;
    const auto correlate = [&](std::size_t lag, std::size_t step) {
        double dot = 0, a = 0, b = 0;
        for (std::size_t i = 0; i < reference.size(); i += step) {
            dot += double(recording[lag + i]) * reference[i];
            a += double(recording[lag + i]) * recording[lag + i];
            b += double(reference[i]) * reference[i];
        }
        return a > 0 && b > 0 ? dot / std::sqrt(a * b) : 0.0;
    };
    const std::size_t lags = recording.size() - reference.size();
    std::size_t best = 0;
    double bestValue = -1;
    for (std::size_t lag = 0; lag < lags; lag += 4)
        if (const double c = correlate(lag, 4); c > bestValue) bestValue = c, best = lag;
    bestValue = -1;
    for (std::size_t lag = best > 8 ? best - 8 : 0; lag <= std::min(lags - 1, best + 8); ++lag)
        bestValue = std::max(bestValue, correlate(lag, 1));
    return bestValue;
}

} // namespace scrivet::testsupport
