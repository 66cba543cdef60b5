// The recognition upload's audio path over one minute of speech-like 16 kHz audio: the canonical WAV
// writer, the WAV reader and the FLAC encoder, side by side with Debian's reference encoder (`flac -0`,
// package flac) run as a process on the same samples written to a temporary WAV file. The reference's
// time includes starting the process and reading and writing its files; BM_ReferenceFlacLevel0 at 0.1 s
// shows that fixed part. Counters: flacBytes (output size), vsWAV (output ÷ WAV size) and vsFlac0
// (output ÷ `flac -0` output).
// The SpokenTake pair measures about ten minutes of espeak-ng speech (names, addresses, pauses) made once
// on first use with espeak-ng and ffmpeg (skipped when either is missing): our encodeWAV in memory, and
// `flac -0` as a whole process on the same WAV file.
// The speech gate runs over twenty minutes (the longest take) of the same audio, and of a quiet room
// that holds no speech, on samples and on WAV data as the pipeline hands it over; the voiced-seconds
// count always measures every frame.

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
#include <memory>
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

// --- Ten minutes of real speech: espeak-ng reading names and addresses, with pauses between sentences ---

// A deterministic English text of about ten minutes' reading: accented names, street addresses and
// numbers, a pause of 0.6 to 1.5 s after every sentence (SSML breaks).
std::string takeScript() {
    const std::vector<std::string> names = {
        "José Álvarez", "Zoë Müller", "François Lefèvre", "Søren Kierkegård", "Chloé Dubois", "Łukasz Wróbel",
        "Ana María Núñez", "Björn Ångström", "Siobhán O'Connell", "Mehmet Yılmaz", "Dvořák Jiří", "Renée Côté"};
    const std::vector<std::string> places = {
        "27 Königstraße, Düsseldorf", "8 Rue de la Paix, Montréal", "112 Calle de Alcalá, Madrid",
        "4 Nørrebrogade, Copenhagen", "19 Żurawia Street, Warsaw", "350 Fifth Avenue, New York",
        "61 Praça do Comércio, Lisbon", "7 Straße des 17. Juni, Berlin", "14 Quai d'Orsay, Paris",
        "230 Vasagatan, Göteborg"};
    const std::vector<std::string> templates = {
        "Please send the signed invoice to {N} at {P} before Thursday afternoon.",
        "{N} moved last spring and now lives at {P}, on the third floor.",
        "Remind me to call {N} about the parcel that was delivered to {P} by mistake.",
        "The meeting with {N} is moved to half past four, at the office on {P}.",
        "Um, so {N} asked whether the order number {X} was shipped to {P} or held at the depot.",
        "Write to {N}: thank you for the quick reply, the keys are with the concierge at {P}.",
        "Add {N} to the list, phone number {X}, address {P}, and mark the entry as urgent.",
        "I think {N} said the rent for {P} goes up by {X} euros from next month, which seems a lot."};
    std::string text = "<speak>";
    std::uint32_t state = 12345;
    auto next = [&] { return state = state * 1664525u + 1013904223u, state >> 8; };
    for (int sentence = 0; sentence < 72; ++sentence) {
        std::string line = templates[next() % templates.size()];
        auto put = [&](const std::string& key, const std::string& value) {
            if (const auto at = line.find(key); at != std::string::npos) line.replace(at, key.size(), value);
        };
        put("{N}", names[next() % names.size()]);
        put("{P}", places[next() % places.size()]);
        put("{X}", std::to_string(100 + next() % 9900));
        text += line + " <break time=\"" + std::to_string(600 + next() % 901) + "ms\"/> ";
    }
    return text + "</speak>";
}

// The take as canonical 16 kHz mono WAV in a temporary folder, made once; nothing when espeak-ng or
// ffmpeg is not installed.
struct SpokenTake {
    TemporaryFolder folder;
    std::filesystem::path wavPath = folder.path / "take.wav";
    std::string wav;
    std::vector<std::int16_t> samples;
};

const SpokenTake* spokenTake() {
    static const std::unique_ptr<SpokenTake> take = []() -> std::unique_ptr<SpokenTake> {
        auto made = std::make_unique<SpokenTake>();
        const auto text = made->folder.path / "take.txt";
        const auto spoken = made->folder.path / "espeak.wav";
        writeFile(text, takeScript());
        if (!runQuietly({"espeak-ng", "-m", "-w", spoken.string(), "-f", text.string()})) return nullptr;
        if (!runQuietly({"ffmpeg", "-y", "-i", spoken.string(), "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le",
                         "-fflags", "+bitexact", "-map_metadata", "-1", made->wavPath.string()}))
            return nullptr;
        made->wav = readFile(made->wavPath);
        const auto parsed = FlacEncoder::parseCanonicalWAV(made->wav);
        if (!parsed) return nullptr;
        made->samples = parsed->samples;
        return made;
    }();
    return take.get();
}

void reportTake(benchmark::State& state, const SpokenTake& take, std::size_t flacBytes) {
    state.counters["flacBytes"] = static_cast<double>(flacBytes);
    state.counters["takeSeconds"] = static_cast<double>(take.samples.size()) / rate;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(take.wav.size()));
}

// Our encoder on the spoken take: WAV bytes in, FLAC bytes out, in memory.
void BM_FlacEncodeWAVSpokenTake(benchmark::State& state) {
    const SpokenTake* take = spokenTake();
    if (!take) {
        state.SkipWithError("espeak-ng or ffmpeg is not installed: no spoken take");
        return;
    }
    std::size_t size = 0;
    for (auto _ : state) {
        const auto flac = FlacEncoder::encodeWAV(take->wav);
        size = flac->size();
        benchmark::DoNotOptimize(flac->data());
    }
    reportTake(state, *take, size);
}
BENCHMARK(BM_FlacEncodeWAVSpokenTake)->Unit(benchmark::kMillisecond);

// `flac -0` as a process on the same take's WAV file: the whole process, files included.
void BM_ReferenceFlacLevel0SpokenTake(benchmark::State& state) {
    const SpokenTake* take = spokenTake();
    if (!take) {
        state.SkipWithError("espeak-ng or ffmpeg is not installed: no spoken take");
        return;
    }
    const auto out = take->folder.path / "reference.flac";
    for (auto _ : state) {
        if (!runQuietly({"flac", "-0", "-f", "-s", "-o", out.string(), take->wavPath.string()})) {
            state.SkipWithError("flac (Debian package flac) is not installed or failed");
            return;
        }
    }
    reportTake(state, *take, readFile(out).size());
}
BENCHMARK(BM_ReferenceFlacLevel0SpokenTake)->Unit(benchmark::kMillisecond)->UseRealTime();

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
