// On-device recognition over pocketsphinx, one core: the engine's CPU seconds per second of espeak-ng
// speech beside its own command-line decoder on the same file (the peer), the memory of the loaded
// model, the time from a take's first append to its first words when audio arrives in real time, and
// the capture thread's cost of handing a 20 ms buffer to the recognizer, and the memory the loaded
// model holds by part, with its load time. Without the model or espeak-ng the benchmarks that need them
// skip.

#include "Platform/Linux/Speech/LanguageModelCache.hpp"
#include "Platform/Linux/Speech/OnDeviceSpeechRecognizer.hpp"
#include "Platform/Linux/Speech/PocketsphinxDecoder.hpp"

#include "ScrivetCore/Support/Clock.hpp"

#include "BenchmarkFolder.hpp"

#include <benchmark/benchmark.h>

#include <pocketsphinx.h>
#include <sphinxbase/ngram_model.h>

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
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

// A text spoken by espeak-ng: a 16 kHz 16-bit WAV file, and its samples (empty without the tools).
struct Speech {
    std::filesystem::path wav;
    std::vector<std::int16_t> pcm;
    std::vector<float> samples;
    explicit Speech(const std::string& text, const std::string& name = "sentence") {
        wav = std::filesystem::temp_directory_path() / ("scrivet-speech-bench-" + name + "-" + std::to_string(::getpid()) + ".wav");
        const std::string command = "espeak-ng --stdout '" + text + "' | sox -q -t wav - -r 16000 -c 1 -b 16 -e signed-integer " +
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
    static const Speech shared(sentence);
    return shared;
}
// A minute of dictation: a long take.
const Speech& longTake() {
    static const Speech shared = [] {
        std::string text;
        for (int i = 0; i < 4; ++i)
            text += std::string(sentence) + ". the meeting has been moved to tuesday afternoon at three, "
                                            "and the budget review will follow on wednesday morning. ";
        return Speech(text, "long");
    }();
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

// Anonymous resident memory (the heap; file pages the kernel can drop are not counted), after the
// allocator gave back what it could.
double anonymousMegabytes() {
    ::malloc_trim(0);
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("RssAnon:")) return std::stod(line.substr(8)) / 1024.0;
    return 0;
}

struct EngineParts {
    cmd_ln_t* config = nullptr;
    ps_decoder_t* decoder = nullptr;
    ngram_model_t* languageModel = nullptr;
    ~EngineParts() {
        if (languageModel) ngram_model_free(languageModel);
        if (decoder) ps_free(decoder);
        if (config) cmd_ln_free_r(config);
    }
};

// The engine's model loaded by the engine alone from its three files, every word of the dictionary,
// with the app's beams and the engine's default passes.
class WholeEngineModel final : public SpeechDecoder {
public:
    WholeEngineModel(const std::string& hmm, const std::string& lm, const std::string& dict) {
        parts_.config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict", dict.c_str(),
                                    "-maxhmmpf", "2000", "-maxwpf", "5", "-pl_window", "5", "-logfn", "/dev/null",
                                    static_cast<const char*>(nullptr));
        parts_.decoder = ps_init(parts_.config);
        if (!parts_.decoder) throw std::runtime_error("the engine did not load its model");
    }
    void startUtterance() override { ps_start_utt(parts_.decoder); }
    void process(std::span<const std::int16_t> samples) override {
        ps_process_raw(parts_.decoder, samples.data(), samples.size(), FALSE, FALSE);
    }
    std::string hypothesis() override { return text(ps_get_hyp(parts_.decoder, nullptr)); }
    std::string endUtterance() override {
        ps_end_utt(parts_.decoder);
        return text(ps_get_hyp(parts_.decoder, nullptr));
    }

private:
    static std::string text(const char* words) { return words ? words : ""; }
    EngineParts parts_;
};

// What the loaded model holds, part by part, as the engine loads them one after another: the acoustic
// model, the whole pronunciation dictionary, the language model, and the search over them. Then, with
// their load times and what they still hold after a one-minute take decoded as the recognizer drives
// it: the whole model as the engine loads it by itself (every word, its three passes), the decoder
// with the full language model (the most probable words, one pass), and the decoder as the app loads
// it, with the language model cut down in its cache folder: first when it makes the cut file
// (model_cut_first), then from the file.
void BM_ModelMemoryByPart(benchmark::State& state) {
    const auto files = modelFiles();
    if (!files || longTake().pcm.empty()) return state.SkipWithError("the pocketsphinx-en-us model or espeak-ng is missing");
    const auto hmm = files->acousticModel.string(), lm = files->languageModel.string(), dict = files->dictionary.string();
    std::map<std::string, double> megabytes, seconds;
    const bench::Folder cache;
    auto cut = *files;
    cut.cache = cache.path;
    {
        const double before = anonymousMegabytes();
        const auto start = std::chrono::steady_clock::now();
        auto decoder = loadPocketsphinxDecoder(cut);
        state.counters["model_cut_first_load_ms"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1000.0;
        state.counters["model_cut_first_MB"] = anonymousMegabytes() - before;
    }
    const auto cutFile = LanguageModelCache{cache.path}.fileFor(pocketsphinxVocabulary).string();
    for (auto _ : state) {
        {
            EngineParts parts;
            double before = anonymousMegabytes();
            parts.config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-logfn", "/dev/null",
                                       static_cast<const char*>(nullptr));
            parts.decoder = ps_init(parts.config);
            double after = anonymousMegabytes();
            megabytes["acoustic"] += after - before;
            before = after;
            ps_load_dict(parts.decoder, dict.c_str(), nullptr, nullptr);
            after = anonymousMegabytes();
            megabytes["dictionary"] += after - before;
            before = after;
            parts.languageModel = ngram_model_read(parts.config, lm.c_str(), NGRAM_AUTO, ps_get_logmath(parts.decoder));
            after = anonymousMegabytes();
            megabytes["language"] += after - before;
            before = after;
            {
                const auto cutModel = ngram_model_read(parts.config, cutFile.c_str(), NGRAM_BIN, ps_get_logmath(parts.decoder));
                megabytes["language_cut"] += anonymousMegabytes() - before;
                if (cutModel) ngram_model_free(cutModel);
                before = anonymousMegabytes();
            }
            ps_set_lm(parts.decoder, "words", parts.languageModel);
            ps_set_search(parts.decoder, "words");
            megabytes["search"] += anonymousMegabytes() - before;
        }
        // The engine's whole model, then the app's decoder: each loaded, timed, and given the take.
        const auto measure = [&](const std::string& name, const auto& load) {
            const double before = anonymousMegabytes();
            const auto start = std::chrono::steady_clock::now();
            auto decoder = load();
            seconds[name] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double loaded = anonymousMegabytes();
            megabytes[name] += loaded - before;
            const auto& pcm = longTake().pcm;
            decoder->startUtterance();
            for (std::size_t at = 0; at < pcm.size(); at += 3'200) {
                decoder->process(std::span(pcm).subspan(at, std::min<std::size_t>(3'200, pcm.size() - at)));
                benchmark::DoNotOptimize(decoder->hypothesis());
            }
            benchmark::DoNotOptimize(decoder->endUtterance());
            megabytes[name + "_take"] += anonymousMegabytes() - loaded;
        };
        measure("engine_whole", [&] { return std::make_unique<WholeEngineModel>(hmm, lm, dict); });
        measure("model", [&] { return loadPocketsphinxDecoder(*files); });
        measure("model_cut", [&] { return loadPocketsphinxDecoder(cut); });
    }
    const auto n = static_cast<double>(state.iterations());
    for (const auto& [part, total] : megabytes) state.counters[part + "_MB"] = total / n;
    for (const auto& [part, total] : seconds) state.counters[part + "_load_ms"] = total * 1000.0 / n;
    state.counters["take_s"] = longTake().seconds();
}
BENCHMARK(BM_ModelMemoryByPart)->Unit(benchmark::kMillisecond)->Iterations(2);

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
    OnDeviceSpeechRecognizer recognizer({.loadDecoder = [files = *files](const CancelToken&) { return loadPocketsphinxDecoder(files); },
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
    OnDeviceSpeechRecognizer recognizer({.loadDecoder = [](const CancelToken&) { return std::make_unique<IdleDecoder>(); }, .clock = &clock});
    auto request = recognizer.makeRequest(true, true);
    auto task = recognizer.recognitionTask(request, [](const std::optional<std::string>&, const std::optional<std::string>&) {});
    const std::vector<float> buffer(320, 0.1f);
    for (auto _ : state) request->append(buffer);
    task->cancel();
}
BENCHMARK(BM_AppendA20msBuffer);

} // namespace
