// A soak of the batch take pipeline: 1,000 realistic takes through DictationPipeline with the real
// backend provider for recognition and clean-up, against the loopback test backend, which draws
// seeded random faults on every request: stalls, connections dropped unanswered or halfway through
// the reply, and 401 answers. It shows that every take ends (delivered, fallen back or failed; a
// take still running after its bound fails the run), and what the takes leave behind: threads and
// open file descriptors after the run against before it, resident memory every 100 takes.
//
// Takes: English (with or without a live partial) and German notes of 15 to 90 words over a
// realistic dictionary of 5,000 entries, with speech-like audio of the take's length. The server
// answers a recognition pass with the take's text (the biased one to a pass with a prompt) and a
// clean-up with the transcript, streamed a few words at a time. A stall (1.5 s) outlasts the
// clean-up's hedge deadline, so a stalled clean-up is hedged while the hedge budget allows, and
// stays far below the transports' idle time-outs (20 s and more): the pipeline and the provider run
// on the system clock, so the stalls are real time. A request dropped unanswered on a reused
// connection is sent again by libcurl itself, so only some drops reach the provider. The faults
// are counted as the server drew them; the whole run takes a few minutes in the release build.

#include "RealisticDictionary.hpp"
#include "SpeechLikeAudio.hpp"

#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Pipeline/DictationPipeline.hpp"
#include "ScrivetCore/Support/Deadline.hpp"
#include "ScrivetCore/Support/Executor.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "Support/AccountFakes.hpp"
#include "Support/TestBackend/TestBackendCleanup.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace {

using namespace scrivet;
using namespace std::chrono_literals;

constexpr std::size_t takeCount = 1000;
constexpr std::size_t checkpointEvery = 100;
constexpr std::size_t warmUpTakes = 5;
// A take with every one of its requests stalled still ends in well under this.
constexpr auto takeBound = 30s;
// The client keeps idle connections open for reuse, each two descriptors here (the client's end and
// the server's): two connections more after the takes than before them are not a leak.
constexpr std::size_t descriptorSlack = 4;

constexpr test::RandomFaults faults{
    .seed = 20240611, .stallChance = 0.03, .stall = test::Millis(1500), .dropChance = 0.04, .unauthorizedChance = 0.04};

// --- What the process holds ---------------------------------------------------------------------------

std::size_t entriesIn(const char* directory) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) ++count;
    return count;
}

// The threads of the process, and its open descriptors (the one that lists them not counted).
std::size_t threadCount() { return entriesIn("/proc/self/task"); }
std::size_t descriptorCount() { return entriesIn("/proc/self/fd") - 1; }

// A "Vm...: <n> kB" line of /proc/self/status, in MiB.
double statusMiB(std::string_view key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':')
            return std::stod(line.substr(key.size() + 1)) / 1024.0;
    return -1;
}

// Retires the idle workers, then waits (at most two seconds) until the thread count is down to
// `target`; the count it settled at.
std::size_t settledThreadCount(std::size_t target) {
    Executor::shared().retireIdleThreads();
    const auto until = std::chrono::steady_clock::now() + 2s;
    std::size_t count = threadCount();
    while (count > target && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
        Executor::shared().retireIdleThreads();
        count = threadCount();
    }
    return count;
}

// --- The takes ------------------------------------------------------------------------------------------

struct SoakTake {
    std::string language;
    std::string unbiased; // what a pass without a prompt hears
    std::string biased;   // what a pass biased by a prompt hears
    std::string partial;  // the live partial, or empty
    double seconds = 0;
};

constexpr double wordsPerSecond = 2.5;
constexpr int audioStepSeconds = 3;

SoakTake takeNumber(std::size_t index, const std::vector<DictionaryEntry>& entries) {
    std::mt19937 random(static_cast<std::uint32_t>(index) + 1);
    const auto words = std::uniform_int_distribution<std::size_t>(15, 90)(random);
    const auto seed = static_cast<std::uint32_t>(1000 + index);
    SoakTake take;
    if (random() % 100 < 15) {
        take.language = "de";
        take.unbiased = bench::germanTake(entries, words, seed);
        take.biased = take.unbiased;
    } else {
        take.language = "en";
        auto english = bench::englishTake(entries, words, seed);
        take.unbiased = std::move(english.unbiased);
        take.biased = std::move(english.biased);
    }
    if (random() % 2 == 0) take.partial = take.unbiased;
    const auto spoken = static_cast<double>(std::count(take.unbiased.begin(), take.unbiased.end(), ' ') + 1);
    take.seconds = std::max(1.0, std::round(spoken / wordsPerSecond / audioStepSeconds)) * audioStepSeconds;
    return take;
}

// Speech-like WAV files, one for each length the takes round to.
class AudioPool {
public:
    const std::string& wav(double seconds) {
        auto& file = files_[static_cast<int>(seconds)];
        if (file.empty()) file = WAVEncoder::encode(bench::speechLike(seconds), 16000, 1.0f);
        return file;
    }

private:
    std::map<int, std::string> files_;
};

// The server's side: the recognition and clean-up functions answering for the take under way.
class SoakServer {
public:
    explicit SoakServer(test::TestBackend& backend) : backend_(backend) {
        // The routes share the state, as they may outlive this object by a request being served.
        backend.route("POST", "/functions/v1/transcribe", [state = state_](const test::RecordedRequest& request) {
            ++state->transcribeRequests;
            const auto take = state->current();
            const auto parts = test::parseMultipart(
                request.body, test::multipartBoundary(request.header("Content-Type").value_or("")).value_or(""));
            if (!parts) return test::ScriptedResponse::json(400, R"({"error":"bad form"})");
            const bool prompted = std::any_of(parts->begin(), parts->end(),
                                              [](const test::MultipartPart& part) { return part.name == "prompt"; });
            return test::FunctionReply::transcript(prompted ? take.biased : take.unbiased, take.language, take.seconds)
                .response;
        });
        backend.route("POST", std::string(test::TestCleanupBackend::enhancePath),
                      [state = state_](const test::RecordedRequest& request) {
                          ++state->enhanceRequests;
                          const auto body = nlohmann::json::parse(request.body, nullptr, false);
                          if (!body.is_object() || !body.contains("rawTranscript"))
                              return test::ScriptedResponse::json(400, R"({"error":"bad body"})");
                          return test::CleanupReply::stream(deltasOf(body["rawTranscript"].get<std::string>()));
                      });
    }

    void begin(SoakTake take) {
        std::lock_guard lock(state_->mutex);
        state_->take = std::move(take);
    }

    // What the takes' requests left recorded (their audio included) goes after each take.
    void forgetRequests() { backend_.clearRequests(); }

    std::size_t transcribeRequests() const { return state_->transcribeRequests; }
    std::size_t enhanceRequests() const { return state_->enhanceRequests; }

private:
    struct State {
        std::mutex mutex;
        SoakTake take;
        std::atomic<std::size_t> transcribeRequests{0};
        std::atomic<std::size_t> enhanceRequests{0};

        SoakTake current() {
            std::lock_guard lock(mutex);
            return take;
        }
    };

    // The text a few words at a time, as a clean-up streams it.
    static std::vector<std::string> deltasOf(const std::string& text) {
        std::vector<std::string> deltas;
        std::size_t start = 0;
        std::size_t words = 0;
        for (std::size_t at = text.find(' '); at != std::string::npos; at = text.find(' ', at + 1)) {
            if (++words % 6 != 0) continue;
            deltas.push_back(text.substr(start, at - start));
            start = at;
        }
        deltas.push_back(text.substr(start));
        return deltas;
    }

    test::TestBackend& backend_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Counts the records of error level and above; writes nothing.
class ErrorCountingSink final : public LogSink {
public:
    void write(const LogRecord& record) override {
        if (record.level >= LogLevel::error) ++errors;
    }
    std::atomic<std::size_t> errors{0};
};

// How a take ended: completed (after its clean-up, or without one), completed from the fallback
// (the live partial, or the transcript without its clean-up), failed, or heard as no speech.
enum class Outcome { delivered, fallback, failed, noSpeech };

struct TakeEnd {
    Outcome outcome = Outcome::failed;
    std::string error; // the failure's description
};

TakeEnd runTake(const DictationPipeline& pipeline, const SoakTake& take, const std::string& wav,
                const UserDictionary& dictionary, const CancelToken& token) {
    auto stream = pipeline.run(wav, DictionarySnapshot(dictionary), take.partial, true, FormattingMode::clean,
                               TranscriptionEngine::groq, std::nullopt, {take.language}, false, std::nullopt, "short");
    TakeEnd end;
    bool fellBack = false;
    try {
        while (auto event = stream.next(token)) {
            if (event->is<PipelineEvent::OfflineFallback>()) fellBack = true;
            if (event->is<PipelineEvent::NoSpeech>()) end.outcome = Outcome::noSpeech;
            if (event->is<PipelineEvent::Completed>()) end.outcome = fellBack ? Outcome::fallback : Outcome::delivered;
        }
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        end = {Outcome::failed, pipelineErrorDescription(std::current_exception())};
    }
    return end;
}

// Installs a sink for the lifetime of the object.
struct ScopedSink {
    explicit ScopedSink(std::shared_ptr<LogSink> installed) : sink(std::move(installed)) { Log::addSink(sink); }
    ~ScopedSink() { Log::removeSink(sink); }
    std::shared_ptr<LogSink> sink;
};

void BM_PipelineSoak(benchmark::State& state) {
    auto sink = std::make_shared<ErrorCountingSink>();
    const ScopedSink installed(sink);
    const auto entries = bench::realisticEntries(5000);
    const UserDictionary dictionary(entries);
    AudioPool audio;

    test::TestBackend backend(test::TestBackend::Options{.faults = faults});
    SoakServer server(backend);
    SystemClock wall;
    auto provider = std::make_shared<BackendProvider>(SupabaseConfig{backend.httpUrl("/"), "anon"},
                                                      std::make_shared<test::FakeTokens>(), makeCurlHttpClient(), wall);
    const DictationPipeline pipeline(provider, provider, DictionaryApplier(), 1, nullptr, wall);

    std::array<std::size_t, 4> outcomes{};
    std::map<std::string, std::size_t> failures;
    double slowest = 0;
    double total = 0;
    std::size_t takesRun = 0;
    // Runs take `index` within its bound; false (the run failed) when it did not end in time.
    auto runNumber = [&](std::size_t index) {
        const SoakTake take = takeNumber(index, entries);
        const std::string& wav = audio.wav(take.seconds);
        server.begin(take);
        const auto started = std::chrono::steady_clock::now();
        auto ended = runWithin<TakeEnd>(wall, takeBound, [&](CancelToken token) {
            return runTake(pipeline, take, wav, dictionary, token);
        });
        server.forgetRequests();
        if (!ended.deadlinePassed() && !ended.value()) {
            // The take's consumer saw a cancellation nobody asked for.
            state.SkipWithError(("take " + std::to_string(index) + " ended with " +
                                 pipelineErrorDescription(*ended.error()))
                                    .c_str());
            return false;
        }
        if (ended.deadlinePassed()) {
            state.SkipWithError(("take " + std::to_string(index) + " (" + take.language +
                                 (take.partial.empty() ? ", no partial" : ", live partial") + ") did not end within " +
                                 std::to_string(takeBound.count()) + " s")
                                    .c_str());
            return false;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        slowest = std::max(slowest, seconds);
        total += seconds;
        ++takesRun;
        ++outcomes[static_cast<std::size_t>(ended.value()->outcome)];
        if (ended.value()->outcome == Outcome::failed) ++failures[ended.value()->error];
        return true;
    };

    for (auto _ : state) {
        for (std::size_t i = 0; i < warmUpTakes; ++i)
            if (!runNumber(takeCount + i)) return;
        outcomes = {};
        failures.clear();
        slowest = total = 0;
        takesRun = 0;
        const std::size_t threadsBefore = settledThreadCount(0);
        const std::size_t descriptorsBefore = descriptorCount();
        state.counters["threadsBefore"] = double(threadsBefore);
        state.counters["fdsBefore"] = double(descriptorsBefore);
        state.counters["rssMiBBefore"] = statusMiB("VmRSS");

        for (std::size_t i = 0; i < takeCount; ++i) {
            if (!runNumber(i)) return;
            if ((i + 1) % checkpointEvery != 0) continue;
            const std::string at = std::to_string(i + 1);
            state.counters["rssMiB@" + at] = statusMiB("VmRSS");
            state.counters["hwmMiB@" + at] = statusMiB("VmHWM");
            state.counters["fds@" + at] = double(descriptorCount());
        }

        const std::size_t threadsAfter = settledThreadCount(threadsBefore);
        const std::size_t descriptorsAfter = descriptorCount();
        state.counters["threadsAfter"] = double(threadsAfter);
        state.counters["fdsAfter"] = double(descriptorsAfter);
        if (threadsAfter > threadsBefore)
            state.SkipWithError(("threads leaked: " + std::to_string(threadsBefore) + " before the takes, " +
                                 std::to_string(threadsAfter) + " after")
                                    .c_str());
        if (descriptorsAfter > descriptorsBefore + descriptorSlack)
            state.SkipWithError(("file descriptors leaked: " + std::to_string(descriptorsBefore) +
                                 " before the takes, " + std::to_string(descriptorsAfter) + " after")
                                    .c_str());
    }

    state.counters["delivered"] = double(outcomes[std::size_t(Outcome::delivered)]);
    state.counters["fallback"] = double(outcomes[std::size_t(Outcome::fallback)]);
    state.counters["failed"] = double(outcomes[std::size_t(Outcome::failed)]);
    state.counters["noSpeech"] = double(outcomes[std::size_t(Outcome::noSpeech)]);
    state.counters["takeSecondsMax"] = slowest;
    state.counters["takeSecondsMean"] = takesRun ? total / double(takesRun) : 0;
    const auto injected = backend.injectedFaults();
    state.counters["stalls"] = double(injected.stalls);
    state.counters["dropsUnanswered"] = double(injected.dropsUnanswered);
    state.counters["dropsInReply"] = double(injected.dropsInReply);
    state.counters["unauthorized"] = double(injected.unauthorized);
    state.counters["transcribeRequests"] = double(server.transcribeRequests());
    state.counters["enhanceRequests"] = double(server.enhanceRequests());
    state.counters["loggedErrors"] = double(sink->errors);
    for (const auto& [error, count] : failures) std::cerr << "failed " << count << "x: " << error << "\n";
}

BENCHMARK(BM_PipelineSoak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
