// AAC encoding of a take's clip: one minute of 16 kHz speech (espeak-ng, looped to 60 s and turned
// into 16-bit mono WAV by ffmpeg) through ClipStorage::encodeAAC, and that clip decoded back to
// canonical WAV through ClipStorage::decodeAAC (what processing a take again does when only its clip is
// left). Reports the bytes and the speed as a multiple of real time.

#include "ScrivetCore/Store/ClipStorage.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

using namespace scrivet;

// Turns a synthesized minute of speech into AAC and back, timing each direction by itself. Both
// benchmarks draw on one WAV string that is built on first use and then kept for the process, so
// the external tools run outside the timed loops. An empty string stands for failed generation,
// and both benchmarks then skip with an error instead of timing nothing. The decode side first
// needs an encoded clip, which it makes once from the same WAV.
constexpr double seconds = 60;

const std::string& minuteOfSpeech() {
    static const std::string wav = [] {
        const auto folder = std::filesystem::temp_directory_path() / "scrivet-clip-benchmark";
        std::filesystem::create_directories(folder);
        const auto spoken = folder / "spoken.wav";
        const auto minute = folder / "minute.wav";
        const std::string text =
            "Please send the quarterly report to Zoë Müller before Thursday, and copy the release notes for "
            "version 2.4 of the Kubernetes operator. Then schedule a call with the NASA liaison about the "
            "telemetry pipeline, and remind me to renew the PostgreSQL licence at noon.";
        // The && lets ffmpeg start only after espeak-ng succeeded. The endless input loop repeats
        // the short recording, and -t 60 cuts it to the length that `seconds` assumes. The text
        // sits in double quotes, so it must hold no double quote, dollar sign or backtick.
        const std::string make = "espeak-ng -w '" + spoken.string() + "' \"" + text + "\" && ffmpeg -v error -y " +
                                 "-stream_loop -1 -i '" + spoken.string() + "' -t 60 -ac 1 -ar 16000 " +
                                 "-c:a pcm_s16le -bitexact -f wav '" + minute.string() + "'";
        if (std::system(make.c_str()) != 0) return std::string();
        std::ifstream in(minute, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        // The bytes are already in memory here, so the folder can go.
        std::filesystem::remove_all(folder);
        return bytes.str();
    }();
    return wav;
}

void BM_EncodeAACOneMinuteOfSpeech(benchmark::State& state) {
    const std::string& wav = minuteOfSpeech();
    if (wav.empty()) {
        state.SkipWithError("espeak-ng or ffmpeg unavailable");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto clip = ClipStorage::encodeAAC(wav, 16000);
        if (!clip) {
            state.SkipWithError("encoding failed");
            return;
        }
        bytes = clip->size();
        benchmark::DoNotOptimize(clip);
    }
    state.counters["clip_bytes"] = static_cast<double>(bytes);
    // About 1,920,000 bytes: 60 s of 16,000 samples at 2 bytes each, plus the header.
    state.counters["wav_bytes"] = static_cast<double>(wav.size());
    // A rate counter is divided by the elapsed time, so 100 iterations in 2 s give 60 * 100 / 2 =
    // 3000 times real time.
    state.counters["x_realtime"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeAACOneMinuteOfSpeech)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeAACOneMinuteOfSpeech(benchmark::State& state) {
    // Static because the library may call this function several times while it settles the
    // iteration count; the encoding then happens once and never inside the timed loop.
    static const std::optional<std::string> clip =
        minuteOfSpeech().empty() ? std::nullopt : ClipStorage::encodeAAC(minuteOfSpeech(), 16000);
    if (!clip) {
        state.SkipWithError("espeak-ng or ffmpeg unavailable");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto wav = ClipStorage::decodeAAC(*clip, 16000);
        if (!wav) {
            state.SkipWithError("decoding failed");
            return;
        }
        bytes = wav->size();
        benchmark::DoNotOptimize(wav);
    }
    state.counters["clip_bytes"] = static_cast<double>(clip->size());
    state.counters["wav_bytes"] = static_cast<double>(bytes);
    state.counters["x_realtime"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeAACOneMinuteOfSpeech)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
