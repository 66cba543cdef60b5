// The replayed audio of the backend modes over ten minutes of speech-like 16 kHz audio (19.2 MB of
// canonical WAV data): decodeWAV alone, the canonical check plus decodeWAV as the modes run them, and
// as a peer the core's own canonical WAV reader (FlacEncoder::parseCanonicalWAV, 16-bit samples). Most of
// decodeWAV's time is the fresh 38 MB of float samples (above the allocator's reuse threshold, so
// its pages are faulted in anew each run); the peer's 19 MB is reused between iterations.
//
// Also the chunked replay ("--cli-chunked") of the same ten minutes, fed as fast as the session
// takes it, against the loopback test backend answering at once: the whole run (sign-in, decoding,
// feeding, finish, clean-up) and its post_stop_seconds (encoding the fallback WAV, the last chunk,
// the join and the clean-up). Its peer is "--cli-backend" on the same file: the whole take recognized
// after the stop.

#include "ScrivetCore/Audio/FlacEncoder.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetMac/DevModes/BackendCLIRunner.hpp"
#include "ScrivetMac/DevModes/CanonicalWAVCheck.hpp"
#include "ScrivetMac/App/ProcessEntry.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "Support/TestBackend/TestBackendAuth.hpp"
#include "Support/TestBackend/TestBackendCleanup.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"
#include "SpeechLikeAudio.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace scrivet;

constexpr std::int64_t rate = 16000;

using bench::speechLike;

const std::string& tenMinutes() {
    static const std::string wav = WAVEncoder::encode(speechLike(600), rate, 1.0f);
    return wav;
}

void counters(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(tenMinutes().size()));
    state.counters["audioSecondsPerSecond"] =
        benchmark::Counter(600.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DecodeWAV10Minutes(benchmark::State& state) {
    const std::string& wav = tenMinutes();
    for (auto _ : state) {
        auto samples = BackendCLIRunner::decodeWAV(wav);
        benchmark::DoNotOptimize(samples.data());
    }
    counters(state);
}
BENCHMARK(BM_DecodeWAV10Minutes)->Unit(benchmark::kMillisecond);

void BM_CheckAndDecodeWAV10Minutes(benchmark::State& state) {
    const std::string& wav = tenMinutes();
    for (auto _ : state) {
        auto problem = CanonicalWAVCheck::problem(wav);
        benchmark::DoNotOptimize(problem);
        auto samples = BackendCLIRunner::decodeWAV(wav);
        benchmark::DoNotOptimize(samples.data());
    }
    counters(state);
}
BENCHMARK(BM_CheckAndDecodeWAV10Minutes)->Unit(benchmark::kMillisecond);

void BM_PeerParseCanonicalWAV10Minutes(benchmark::State& state) {
    const std::string& wav = tenMinutes();
    for (auto _ : state) {
        auto parsed = FlacEncoder::parseCanonicalWAV(wav);
        benchmark::DoNotOptimize(parsed);
    }
    counters(state);
}
BENCHMARK(BM_PeerParseCanonicalWAV10Minutes)->Unit(benchmark::kMillisecond);

// Records the pipeline writes are dropped: the figures are the modes', not the terminal's.
struct QuietLog final : LogSink {
    void write(const LogRecord&) override {}
};

// The test account on a loopback backend that answers every call at once, and the ten minutes as a
// file.
struct ModeBackend {
    ModeBackend() {
        auth.addUser("dev@example.com", "bench-password");
        functions.scriptTranscribe({test::FunctionReply::transcript(
            "so the quarterly numbers look fine and we ship the release on thursday after the review")});
        cleanup.scriptEnhance({test::CleanupReply::stream(
            {"So the quarterly numbers look fine, ", "and we ship the release on Thursday after the review."})});
        folder = std::filesystem::temp_directory_path() / ("scrivet-mode-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        wav = (folder / "ten-minutes.wav").string();
        std::ofstream(wav, std::ios::binary) << tenMinutes();
        Log::addSink(quiet);
    }
    ~ModeBackend() {
        Log::removeSink(quiet);
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }

    // Runs the process entry with `args`; the result object, or an error that stops the benchmark.
    nlohmann::json run(std::vector<std::string> args, benchmark::State& state) const {
        std::ostringstream out, err;
        SystemClock clock; // outlives the context
        ModeContext context;
        context.args = std::move(args);
        context.out = &out;
        context.err = &err;
        context.environment = {{"SUPABASE_URL", auth.baseURL()},
                               {"SUPABASE_ANON_KEY", "anon-key"},
                               {"SCRIVET_TEST_EMAIL", "dev@example.com"},
                               {"SCRIVET_TEST_PASSWORD", "bench-password"}};
        context.workingDirectory = folder;
        context.makeHttpClient = [] { return makeCurlHttpClient(); };
        context.clock = &clock;
        if (runProcess(context) != 0) {
            state.SkipWithError(("the mode failed: " + err.str()).c_str());
            return {};
        }
        return nlohmann::json::parse(out.str());
    }

    test::TestBackend backend;
    test::TestAuthBackend auth{backend};
    test::TestFunctionsBackend functions{backend};
    test::TestCleanupBackend cleanup{backend};
    std::shared_ptr<QuietLog> quiet = std::make_shared<QuietLog>();
    std::filesystem::path folder;
    std::string wav;
};

void BM_CliChunked10Minutes(benchmark::State& state) {
    ModeBackend backend;
    double postStop = 0;
    for (auto _ : state) {
        const auto object = backend.run({"--cli-chunked", backend.wav}, state);
        if (object.is_null()) break;
        postStop += object["post_stop_seconds"].get<double>();
    }
    state.counters["post_stop_ms"] =
        benchmark::Counter(postStop * 1000.0, benchmark::Counter::kAvgIterations);
    state.counters["uploads_per_run"] = benchmark::Counter(
        double(backend.functions.transcribeCalls().size()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CliChunked10Minutes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_PeerCliBackend10Minutes(benchmark::State& state) {
    ModeBackend backend;
    for (auto _ : state) {
        const auto object = backend.run({"--cli-backend", backend.wav}, state);
        if (object.is_null()) break;
    }
    state.counters["uploads_per_run"] = benchmark::Counter(
        double(backend.functions.transcribeCalls().size()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PeerCliBackend10Minutes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
