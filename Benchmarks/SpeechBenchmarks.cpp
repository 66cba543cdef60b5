// On-device recognition over pocketsphinx, one core: the engine's CPU seconds per second of espeak-ng
// speech beside its own command-line decoder on the same file (the peer), the memory of the loaded
// model, the time from a take's first append to its first words when audio arrives in real time, and
// the capture thread's cost of handing a 20 ms buffer to the recognizer. Without the model or espeak-ng
// the benchmarks that need them skip.

#include "Platform/Linux/Speech/OnDeviceSpeechRecognizer.hpp"
#include "Platform/Linux/Speech/PocketsphinxDecoder.hpp"

#include "ScrivetCore/Support/Clock.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace scrivet;

constexpr const char* sentence = "so um the weekly report is ready and i will send it on friday, "
                                 "please send the invoice to john miller at forty two oak street in springfield";

std::optional<SpeechModelFiles> modelFiles() {
    return SpeechModelFiles::in(SpeechModelFiles::folderOfThisProcess());
}

// The sentence spoken by espeak-ng: a 16 kHz 16-bit WAV file, and its samples (empty without the tools).
struct Speech {
    std::filesystem::path wav = std::filesystem::temp_directory_path() / ("scrivet-speech-bench-" + std::to_string(::getpid()) + ".wav");
    std::vector<std::int16_t> pcm;
    std::vector<float> samples;
    Speech() {
        const std::string command = "espeak-ng --stdout '" + std::string(sentence) + "' | sox -q -t wav - -r 16000 -c 1 -b 16 -e signed-integer " +
                                    wav.string() + " 2>/dev/null";
        if (std::system(command.c_str()) != 0) return;
        std::ifstream file(wav, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (bytes.size() <= 44) return;
        pcm.resize((bytes.size() - 44) / 2);
        std::memcpy(pcm.data(), bytes.data() + 44, pcm.size() * 2);
        for (auto value : pcm) samples.push_back(static_cast<float>(value) / 32767.0f);
    }
    ~Speech() { std::filesystem::remove(wav); }
    double seconds() const { return static_cast<double>(pcm.size()) / 16000.0; }
};
const Speech& speech() {
    static const Speech shared;
    return shared;
}

double cpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long residentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE) / 1024;
}

// The decoder as the recognizer drives it: 200 ms pieces, a look at the words after each, the final.
void BM_EngineCpuPerSecondOfSpeech(benchmark::State& state) {
    const auto files = modelFiles();
    if (!files || speech().pcm.empty()) return state.SkipWithError("the pocketsphinx-en-us model or espeak-ng is missing");
    const long before = residentKilobytes();
    auto decoder = loadPocketsphinxDecoder(*files);
    state.counters["model_MB"] = static_cast<double>(residentKilobytes() - before) / 1024.0;
    const auto& pcm = speech().pcm;
    double cpu = 0;
    std::size_t words = 0;
    for (auto _ : state) {
        const double start = cpuSeconds(RUSAGE_THREAD);
        decoder->startUtterance();
        for (std::size_t at = 0; at < pcm.size(); at += 3'200) {
            decoder->process(std::span(pcm).subspan(at, std::min<std::size_t>(3'200, pcm.size() - at)));
            words += decoder->hypothesis().size();
        }
        words += decoder->endUtterance().size();
        cpu += cpuSeconds(RUSAGE_THREAD) - start;
    }
    benchmark::DoNotOptimize(words);
    state.counters["cpu_s_per_audio_s"] = cpu / (static_cast<double>(state.iterations()) * speech().seconds());
}
BENCHMARK(BM_EngineCpuPerSecondOfSpeech)->Unit(benchmark::kMillisecond)->Iterations(3);

// The peer: the engine's command-line decoder on the same file, less its run on an empty input (the
// model's load), with its default settings.
void BM_PeerCommandLineDecoderCpuPerSecondOfSpeech(benchmark::State& state) {
    if (std::system("command -v pocketsphinx_continuous > /dev/null") != 0 || speech().pcm.empty())
        return state.SkipWithError("pocketsphinx_continuous or espeak-ng is missing");
    const auto run = [](const std::string& input) {
        const double start = cpuSeconds(RUSAGE_CHILDREN);
        const auto command = "pocketsphinx_continuous -infile " + input + " > /dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return -1.0;
        return cpuSeconds(RUSAGE_CHILDREN) - start;
    };
    double cpu = 0;
    for (auto _ : state) cpu += run(speech().wav.string()) - run("/dev/null");
    state.counters["cpu_s_per_audio_s"] = cpu / (static_cast<double>(state.iterations()) * speech().seconds());
}
BENCHMARK(BM_PeerCommandLineDecoderCpuPerSecondOfSpeech)->Unit(benchmark::kMillisecond)->Iterations(2);

// From a take's first append to its first words, audio arriving every 20 ms as from the microphone;
// the model is loaded by a first take before the measured ones.
void BM_FirstAppendToFirstWords(benchmark::State& state) {
    const auto files = modelFiles();
    if (!files || speech().samples.empty()) return state.SkipWithError("the pocketsphinx-en-us model or espeak-ng is missing");
    SystemClock clock;
    OnDeviceSpeechRecognizer recognizer({.loadDecoder = [files = *files] { return loadPocketsphinxDecoder(files); },
                                         .clock = &clock});
    const auto& samples = speech().samples;
    const auto take = [&](bool timed) {
        std::mutex mutex;
        std::condition_variable heard;
        std::optional<std::chrono::steady_clock::time_point> firstWords;
        auto request = recognizer.makeRequest(true, true);
        auto task = recognizer.recognitionTask(request, [&](const std::optional<std::string>& text, const std::optional<std::string>&) {
            std::lock_guard guard(mutex);
            if (text && !firstWords) firstWords = std::chrono::steady_clock::now();
            heard.notify_all();
        });
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < samples.size(); at += 320) {
            request->append(std::span(samples).subspan(at, std::min<std::size_t>(320, samples.size() - at)));
            if (!timed) continue;
            std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * (at / 320 + 1)));
            std::lock_guard guard(mutex);
            if (firstWords) break;
        }
        request->endAudio();
        std::unique_lock lock(mutex);
        heard.wait_for(lock, std::chrono::seconds(30), [&] { return firstWords.has_value(); });
        task->cancel();
        return firstWords ? std::chrono::duration<double>(*firstWords - start).count() : -1.0;
    };
    take(false);
    for (auto _ : state) state.SetIterationTime(take(true));
}
BENCHMARK(BM_FirstAppendToFirstWords)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The capture thread's part: one 20 ms buffer copied into the request's queue while the recognizer's
// thread drains it into a decoder that does nothing.
class IdleDecoder final : public SpeechDecoder {
public:
    void startUtterance() override {}
    void process(std::span<const std::int16_t>) override {}
    std::string hypothesis() override { return {}; }
    std::string endUtterance() override { return {}; }
};
void BM_AppendA20msBuffer(benchmark::State& state) {
    SystemClock clock;
    OnDeviceSpeechRecognizer recognizer({.loadDecoder = [] { return std::make_unique<IdleDecoder>(); }, .clock = &clock});
    auto request = recognizer.makeRequest(true, true);
    auto task = recognizer.recognitionTask(request, [](const std::optional<std::string>&, const std::optional<std::string>&) {});
    const std::vector<float> buffer(320, 0.1f);
    for (auto _ : state) request->append(buffer);
    task->cancel();
}
BENCHMARK(BM_AppendA20msBuffer);

} // namespace
