// The recognition upload's audio path over one minute of speech-like 16 kHz audio: the canonical WAV
// writer, the WAV reader and the FLAC encoder, side by side with Debian's reference encoder (`flac -0`,
// package flac) run as a process on the same samples written to a temporary WAV file. The reference's
// time includes starting the process and reading and writing its files; BM_ReferenceFlacLevel0 at 0.1 s
// shows that fixed part. Counters: flacBytes (output size), vsWAV (output ÷ WAV size) and vsFlac0
// (output ÷ `flac -0` output). The speech gate runs over twenty minutes (the longest take) of the same
// audio, and of a quiet room that holds no speech, on samples and on WAV data as the pipeline hands it
// over; the voiced-seconds count always measures every frame.

#include "ScrivetCore/Audio/AudioGate.hpp"
#include "ScrivetCore/Audio/FlacEncoder.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "SpeechLikeAudio.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace scrivet;

constexpr std::int64_t rate = 16000;

using bench::speechLike;

struct Minute {
    std::vector<float> audio = speechLike(60);
    std::string wav = WAVEncoder::encode(audio, rate, 1.0f);
    std::vector<std::int16_t> samples = FlacEncoder::parseCanonicalWAV(wav)->samples;
};

const Minute& minute() {
    static const Minute data;
    return data;
}

class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "scrivet-bench-XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

// Runs a program with its output and messages discarded; true when it exits with status 0.
bool runQuietly(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The size of `flac -0` on the minute, once; nothing when the reference encoder is not installed.
std::optional<std::size_t> referenceLevel0Size() {
    static const std::optional<std::size_t> size = []() -> std::optional<std::size_t> {
        TemporaryFolder folder;
        const auto in = folder.path / "minute.wav";
        const auto out = folder.path / "minute.flac";
        writeFile(in, minute().wav);
        if (!runQuietly({"flac", "-0", "-f", "-o", out.string(), in.string()})) return std::nullopt;
        return readFile(out).size();
    }();
    return size;
}

void reportSizes(benchmark::State& state, std::size_t flacBytes, std::size_t inputSeconds) {
    state.counters["flacBytes"] = static_cast<double>(flacBytes);
    state.counters["vsWAV"] = static_cast<double>(flacBytes) / static_cast<double>(minute().wav.size());
    if (const auto reference = referenceLevel0Size())
        state.counters["vsFlac0"] = static_cast<double>(flacBytes) / static_cast<double>(*reference);
    // Seconds of audio encoded per second of work.
    state.counters["xRealtime"] =
        benchmark::Counter(static_cast<double>(inputSeconds), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FlacEncodeSpeech60s(benchmark::State& state) {
    const auto& samples = minute().samples;
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string flac = FlacEncoder::encode(samples, rate);
        size = flac.size();
        benchmark::DoNotOptimize(flac.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(samples.size() * 2));
    reportSizes(state, size, 60);
}
BENCHMARK(BM_FlacEncodeSpeech60s)->Unit(benchmark::kMillisecond);

// What the upload does: the take's WAV bytes in, the FLAC bytes out.
void BM_FlacEncodeWAVSpeech60s(benchmark::State& state) {
    const auto& wav = minute().wav;
    std::size_t size = 0;
    for (auto _ : state) {
        const auto flac = FlacEncoder::encodeWAV(wav);
        size = flac->size();
        benchmark::DoNotOptimize(flac->data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(wav.size()));
    reportSizes(state, size, 60);
}
BENCHMARK(BM_FlacEncodeWAVSpeech60s)->Unit(benchmark::kMillisecond);

// `flac -0` as a process on the same minute (argument: tenths of a second of it; 1 shows the fixed cost).
void BM_ReferenceFlacLevel0(benchmark::State& state) {
    TemporaryFolder folder;
    const auto in = folder.path / "take.wav";
    const auto out = folder.path / "take.flac";
    const auto tenths = static_cast<std::size_t>(state.range(0));
    const std::vector<float> audio(minute().audio.begin(),
                                   minute().audio.begin() + static_cast<std::ptrdiff_t>(tenths * rate / 10));
    writeFile(in, WAVEncoder::encode(audio, rate, 1.0f));
    for (auto _ : state) {
        if (!runQuietly({"flac", "-0", "-f", "-o", out.string(), in.string()})) {
            state.SkipWithError("flac (Debian package flac) is not installed or failed");
            return;
        }
    }
    const std::size_t size = readFile(out).size();
    state.counters["flacBytes"] = static_cast<double>(size);
    state.counters["xRealtime"] =
        benchmark::Counter(static_cast<double>(tenths) / 10, benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(audio.size() * 2));
}
BENCHMARK(BM_ReferenceFlacLevel0)->Arg(600)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WAVEncodeSpeech60s(benchmark::State& state) {
    const auto& audio = minute().audio;
    for (auto _ : state) {
        const std::string wav = WAVEncoder::encode(audio, rate, 1.2f);
        benchmark::DoNotOptimize(wav.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(audio.size() * 2 + 44));
}
BENCHMARK(BM_WAVEncodeSpeech60s)->Unit(benchmark::kMillisecond);

void BM_ParseCanonicalWAVSpeech60s(benchmark::State& state) {
    const auto& wav = minute().wav;
    for (auto _ : state) {
        const auto parsed = FlacEncoder::parseCanonicalWAV(wav);
        benchmark::DoNotOptimize(parsed->samples.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(wav.size()));
}
BENCHMARK(BM_ParseCanonicalWAVSpeech60s)->Unit(benchmark::kMillisecond);

// Twenty minutes of speech-like audio, and of a quiet room: the same audio at 2 % (a far murmur, every
// frame under the 0.012 level) with, in each of the first five minutes, one 20 ms click loud enough to
// be a voiced frame (five voiced frames: still no speech).
struct LongestTake {
    std::vector<float> speech = speechLike(20 * 60);
    std::string speechWAV = WAVEncoder::encode(speech, rate, 1.0f);
    std::vector<float> room = quietRoom();
    std::string roomWAV = WAVEncoder::encode(room, rate, 1.0f);

    static std::vector<float> quietRoom() {
        std::vector<float> out = speechLike(20 * 60);
        for (float& x : out) x *= 0.02f;
        for (std::size_t minute = 0; minute < 5; ++minute)
            for (std::size_t i = 0; i < 320; ++i) out[minute * 60 * static_cast<std::size_t>(rate) + 32000 + i] = i % 2 ? 0.05f : -0.05f;
        return out;
    }
};

const LongestTake& longestTake() {
    static const LongestTake data;
    return data;
}

void reportGate(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    // Seconds of audio judged per second of work.
    state.counters["xRealtime"] = benchmark::Counter(20 * 60, benchmark::Counter::kIsIterationInvariantRate);
}

// Argument: 1 for speech (the gate decides at its sixth voiced frame), 0 for the quiet room (every
// frame is measured).
void BM_AudioGateHasSpeech20min(benchmark::State& state) {
    const auto& audio = state.range(0) ? longestTake().speech : longestTake().room;
    bool speech = false;
    for (auto _ : state) benchmark::DoNotOptimize(speech = AudioGate::hasSpeech(audio));
    if (speech != (state.range(0) == 1)) state.SkipWithError("the gate misjudged the benchmark's audio");
    reportGate(state, audio.size() * sizeof(float));
}
BENCHMARK(BM_AudioGateHasSpeech20min)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// What the pipeline runs before recognition: decoding the take's WAV data, then the gate.
void BM_AudioGateHasSpeechWAV20min(benchmark::State& state) {
    const auto& wav = state.range(0) ? longestTake().speechWAV : longestTake().roomWAV;
    for (auto _ : state) benchmark::DoNotOptimize(AudioGate::hasSpeech(std::string_view(wav)));
    reportGate(state, wav.size());
}
BENCHMARK(BM_AudioGateHasSpeechWAV20min)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_AudioGateSpeechSeconds20min(benchmark::State& state) {
    const auto& audio = longestTake().speech;
    double seconds = 0;
    for (auto _ : state) benchmark::DoNotOptimize(seconds = AudioGate::speechSeconds(audio));
    state.counters["voicedSeconds"] = seconds;
    reportGate(state, audio.size() * sizeof(float));
}
BENCHMARK(BM_AudioGateSpeechSeconds20min)->Unit(benchmark::kMillisecond);

} // namespace
