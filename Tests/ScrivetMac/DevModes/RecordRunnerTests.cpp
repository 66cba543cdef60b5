// "--record [seconds]" over the fake audio hardware and the manual clock, against the in-process test
// backend standing in for the batch API: what it records, what it prints, and its failures.

#include "ScrivetMac/DevModes/RecordRunner.hpp"

#include "ModeRunning.hpp"
#include "ScrivetCore/Audio/CaptureTelemetry.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "Support/TestBackend/TestBackendCleanup.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace scrivet;
using namespace scrivet::test;
using scrivet::testsupport::ModeRun;
using scrivet::testsupport::ModeRunner;
using namespace std::chrono_literals;

namespace {

// The one input device of these tests; adding it, delivering to it and removing it must use the
// same name.
constexpr const char* mic = "alsa_input.pci-0000_00_1f.3.analog-stereo";

// A whole number keeps one decimal, so 6 becomes "6.0". Other values take the fewest digits that
// read back as the same double, which is sixteen for 1.0 / 3. Small values change to exponent form
// somewhere between 0.0001 and 0.00001.
TEST(RecordDuration, IsWrittenAsTheShortestDecimalWithAFraction) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{6, "6.0"}, {2.5, "2.5"}, {0.1, "0.1"}, {0.0001, "0.0001"}, {0.00001, "1e-05"},
                 {134217, "134217.0"}, {1.0 / 3, "0.3333333333333333"}, {90, "90.0"}};
    for (const auto& c : cases) EXPECT_EQ(RecordRunner::secondsText(c.seconds), c.text) << c.seconds;
}

TEST(RecordResult, IsPrettyPrintedWithSortedKeys) {
    // The byte count fits the duration: 2.0 s at 16 kHz are 32,000 samples of two bytes, and the
    // WAV header adds 44, which makes 64,044.
    RecordRunner::Outcome outcome{2.0, 0.5f, 64044, "deploy it", "Deploy it."};
    // The text ends at the brace with no line break, while resultOf expects the mode's printed
    // output to end with one.
    EXPECT_EQ(RecordRunner::resultText(outcome), "{\n"
                                                 "  \"captured_bytes\": 64044,\n"
                                                 "  \"cleaned\": \"Deploy it.\",\n"
                                                 "  \"input_peak_amplitude\": 0.5,\n"
                                                 "  \"raw\": \"deploy it\",\n"
                                                 "  \"recorded_seconds\": 2.0\n"
                                                 "}");
}

// The mode runs on a thread of its own, as on the process's main thread, while the test plays the
// microphone and moves the manual clock.
struct RecordRun : ::testing::Test {
    // The runner keeps a pointer to the fixture's clock and the URL of its backend. Members are
    // destroyed in reverse order, so the runner goes before either of them.
    RecordRun() {
        // The base URL sends the batch calls to the in-process backend. The failure test takes its
        // environment with a key from this map.
        runner.environment = {{"GROQ_API_KEY", "gsk-test"}, {"GROQ_BASE_URL", cleanup.batchBaseURL()}};
        runner.clock = &clock;
        runner.hardware->addInput(mic, "Built-in Audio Analog Stereo", TransportTypeCode::builtIn);
    }

    // Runs `args`; once the capture runs, the microphone delivers `buffers` (20 ms each at 16 kHz),
    // then the clock moves until the capture has stopped, and afterwards only for a sleeping retry.
    ModeRun record(std::vector<std::string> args, const std::vector<std::vector<float>>& buffers) {
        // The promise carries the mode's result back to the test thread, and its future being
        // ready is the sign that the mode has returned.
        std::promise<ModeRun> finished;
        auto result = finished.get_future();
        // The thread works on this function's locals by reference, so it has to be joined before
        // the function returns.
        std::thread main([&] { finished.set_value(runner.run(std::move(args))); });
        const auto ready = [&] { return result.wait_for(0ms) == std::future_status::ready; };
        // The limit is measured on the real steady clock, since the manual clock moves only as far
        // as the loop below pushes it.
        const auto bound = std::chrono::steady_clock::now() + 20s;
        // A mode that fails before it captures, for instance when the microphone is refused, never
        // shows a running input. Its finished result ends the wait instead.
        while (!ready() && runner.hardware->runningInputs().empty() && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(1ms);
        // The time stamps leave no gap: 320 samples at 16 kHz last 0.02 s, the step between two
        // buffers.
        double pts = 10;
        // The buffers are delivered before the clock moves at all, so the recording's time cannot
        // run out halfway through them.
        for (const auto& buffer : buffers) {
            runner.hardware->deliver(mic, buffer, pts);
            pts += 0.02;
        }
        bool stopped = false;
        while (!ready() && std::chrono::steady_clock::now() < bound) {
            // Once set, the flag stays set, so the clock does not go back to running freely after
            // the capture has ended.
            stopped = stopped || runner.hardware->runningInputs().empty();
            // While the capture runs, the clock must move or the recording would never reach its
            // end; 2.5 s take about 25 steps. Later it moves only when something sleeps on it, so
            // a retry delay passes without time running on during an ordinary request.
            if (!stopped || clock.pendingSleepers() > 0) clock.advance(100ms);
            std::this_thread::sleep_for(1ms);
        }
        main.join();
        return result.get();
    }

    // A function that returns a value cannot use the ASSERT macros. The early return does their
    // work and keeps back() and the parser away from empty output.
    static nlohmann::json resultOf(const ModeRun& run) {
        EXPECT_FALSE(run.out.empty());
        if (run.out.empty()) return {};
        EXPECT_EQ(run.out.back(), '\n');
        return nlohmann::json::parse(run.out);
    }

    // One second of speech-like buffers whose loudest sample is -0.75.
    static std::vector<std::vector<float>> speech() {
        // 50 buffers of 320 samples are 16,000 samples, one second at 16 kHz.
        std::vector<std::vector<float>> buffers;
        for (int i = 0; i < 50; ++i) {
            std::vector<float> buffer(320);
            // The cast to int makes the subtraction signed; in std::size_t, 0 - 8 would wrap to a
            // huge number. The wave runs from -0.3 (s % 16 is 0) to 0.2625 (s % 16 is 15).
            for (std::size_t s = 0; s < buffer.size(); ++s) buffer[s] = 0.3f * float(int(s % 16) - 8) / 8.0f;
            // The loudest sample is negative, so a peak taken without the absolute value would
            // come out as 0.2625 and not 0.75.
            if (i == 31) buffer[17] = -0.75f;
            buffers.push_back(std::move(buffer));
        }
        return buffers;
    }

    ManualClock clock; // outlives the runs
    TestBackend backend;
    // Built from the backend, so it has to be declared after it.
    TestCleanupBackend cleanup{backend};
    ModeRunner runner;
};

TEST_F(RecordRun, TheRecordingGoesThroughTheBatchAPIAndTheResultDescribesIt) {
    // Replies are scripted before the run starts, because the mode sends its requests from another
    // thread while record is still waiting.
    cleanup.scriptBatchTranscription({FunctionReply::transcript("so um we deploy to production on friday", "en", 1.0).response});
    // The cleaned text comes in two pieces, and the result must hold them joined.
    cleanup.scriptBatchChat({CleanupReply::stream({"We deploy to ", "production on Friday."})});

    const ModeRun run = record({"--record", "2.5"}, speech());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "recording 2.5s from default input\u2026\n");
    const auto result = resultOf(run);
    // One second of audio gives 44 + 2 * 16,000 = 32,044 bytes although 2.5 s were asked for: the
    // byte count follows the audio, and the duration follows the argument.
    EXPECT_EQ(result, Json::parse(R"({"captured_bytes": 32044, "cleaned": "We deploy to production on Friday.",
                                      "input_peak_amplitude": 0.75, "raw": "so um we deploy to production on friday",
                                      "recorded_seconds": 2.5})"));

    const auto calls = cleanup.batchTranscriptionCalls();
    // The count is asserted, not just expected, because the lines below index the first call.
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_TRUE(calls[0].file());
    // The upload has the same size as the captured_bytes reported above, so the figure describes
    // the file that was sent.
    EXPECT_EQ(calls[0].file()->data.size(), 32044u);
    EXPECT_EQ(calls[0].file()->data.substr(0, 4), "RIFF");
    EXPECT_EQ(calls[0].field("language"), "en");
    EXPECT_EQ(calls[0].request.header("User-Agent"), "Scrivet/0.1 (linux-record)");
    EXPECT_EQ(calls[0].request.header("Authorization"), "Bearer gsk-test");
    EXPECT_EQ(cleanup.batchChatCalls().size(), 1u);
}

// The duration printed and reported is the one asked for, whatever the microphone delivered; one that
// is not a finite number above 0 is the default.
TEST_F(RecordRun, TheRequestedDurationIsReportedEvenWhenLessAudioCame) {
    const struct {
        std::vector<std::string> args;
        double seconds;
        const char* line;
    } cases[] = {
        {{"--record"}, 6.0, "recording 6.0s from default input\u2026\n"},
        {{"--record", "abc"}, 6.0, "recording 6.0s from default input\u2026\n"},
        {{"--record", "nan"}, 6.0, "recording 6.0s from default input\u2026\n"},
        {{"--record", "-3"}, 6.0, "recording 6.0s from default input\u2026\n"},
        {{"--record", "0.5"}, 0.5, "recording 0.5s from default input\u2026\n"},
    };
    for (const auto& c : cases) {
        // A single buffer of 20 ms, far shorter than any of the durations asked for.
        const ModeRun run = record(c.args, {std::vector<float>(320, 0.25f)});
        ASSERT_EQ(run.status, 0) << c.args.back() << run.err;
        EXPECT_EQ(run.err, c.line);
        const auto result = resultOf(run);
        EXPECT_EQ(result["recorded_seconds"], c.seconds);
        // 44 header bytes and 320 samples of two bytes make 684, whichever duration was asked for.
        EXPECT_EQ(result["captured_bytes"], 44 + 2 * 320);
        // 0.25 is exact in both float and double, so the comparison needs no tolerance.
        EXPECT_EQ(result["input_peak_amplitude"], 0.25);
        // No transcription is scripted in this test, so this is what the test backend answers by
        // itself.
        EXPECT_EQ(result["raw"], "hello from the batch API");
    }
}

TEST_F(RecordRun, NoSpeechPrintsEmptyTextsAndSucceeds) {
    cleanup.scriptBatchTranscription({FunctionReply::transcript("", "en", 1.0).response});
    const ModeRun run = record({"--record", "1"}, {std::vector<float>(320, 0.0f)});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto result = resultOf(run);
    EXPECT_EQ(result["raw"], "");
    EXPECT_EQ(result["cleaned"], "");
    EXPECT_EQ(result["input_peak_amplitude"], 0.0);
    // An empty transcript leaves nothing to clean, so no chat request is made and the run still
    // counts as a success.
    EXPECT_TRUE(cleanup.batchChatCalls().empty());
}

TEST_F(RecordRun, FailuresHaveTheirTextsAndStatuses) {
    // A copy, because the loop below overwrites the runner's environment.
    const std::map<std::string, std::string> withKey = runner.environment;
    const std::map<std::string, std::string> withoutKey = {{"GROQ_BASE_URL", cleanup.batchBaseURL()}};
    // Only the rows that fail after the recording has started expect this line. A refused
    // microphone or a missing device ends the run before it is printed.
    const std::string progress = "recording 1.0s from default input\u2026\n";
    // The status tells the stage that failed: 3 for the permission, 4 for starting the capture, 5
    // for the steps after the recording. A missing key counts as the last kind, so it is reported
    // only once the audio has been taken.
    const struct {
        const char* name;
        std::map<std::string, std::string> environment;
        bool permission;
        bool device;
        std::vector<ScriptedResponse> replies;
        int status;
        std::string err;
    } cases[] = {
        {"microphone refused", withKey, false, true, {}, 3, "microphone permission denied\n"},
        {"no input device", withKey, true, false, {}, 4, "capture start failed: no input device\n"},
        {"no key", withoutKey, true, true, {}, 5,
         progress + "pipeline error: GROQ_API_KEY is not set (neither in the environment nor in a .env file in this "
                    "folder or above)\n"},
        {"recognizer refuses", withKey, true, true, {FunctionReply::status(401, "bad key").response}, 5,
         progress + "pipeline error: the service answered with HTTP status 401: bad key\n"},
    };
    for (const auto& c : cases) {
        // The rows share one fixture, so the environment and the permission are set anew each time
        // and do not carry over.
        runner.environment = c.environment;
        runner.hardware->permission = c.permission;
        if (!c.device) runner.hardware->removeDevice(mic);
        if (!c.replies.empty()) cleanup.scriptBatchTranscription(c.replies);
        const ModeRun run = record({"--record", "1"}, {std::vector<float>(320, 0.1f)});
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
        // A failed run prints nothing to standard output, so a reader of the JSON never gets half
        // a result.
        EXPECT_EQ(run.out, "") << c.name;
        // The device is put back because the rows that follow need it to record.
        if (!c.device) runner.hardware->addInput(mic, "Built-in Audio Analog Stereo", TransportTypeCode::builtIn);
    }
}

} // namespace
