/*
 * Records the microphone for a set time, sends the WAV through the batch pipeline and prints the
 * outcome as JSON. `run` goes step by step: duration, hardware, permission, capture while `runFor`
 * drives the main queue, stop, then `runWholeFile`, whose events fill in the Outcome. Notes and
 * errors go to the error stream, so the output stream carries the JSON alone. The peak level
 * passes from the sample callback to the main thread through a shared atomic.
 */
#include "ScrivetMac/DevModes/RecordRunner.hpp"

#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/RequiredDependency.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "ScrivetMac/DevModes/CLIRunner.hpp"
#include "ScrivetMac/DevModes/ModeErrors.hpp"
#include "ScrivetMac/Audio/AudioCapture.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <charconv>
#include <cmath>
#include <future>
#include <ostream>

namespace scrivet::RecordRunner {
namespace {

// Asks the capture for the microphone and waits for the answer.
bool micPermission(const AudioCapture& capture) {
    // Shared with the callback, so both still exist if it is called again after this function has
    // returned.
    auto answer = std::make_shared<std::promise<bool>>();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    std::future<bool> granted = answer->get_future();
    capture.requestMicPermission([answer, answered](bool yes) {
        // Setting a promise twice throws; the exchange lets the first answer through and drops
        // later ones.
        if (!answered->exchange(true)) answer->set_value(yes);
    });
    // Blocks without running the main queue, so the answer must not depend on work waiting there.
    return granted.get();
}

// Runs the main queue until `seconds` have passed on the clock.
void runFor(RunLoop& mainQueue, Clock& clock, double seconds) {
    std::atomic<bool> elapsed{false};
    // The callback holds `elapsed` by reference, so the flag is declared before the timer and
    // outlives it.
    const auto timer = clock.schedule(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)),
                                      std::nullopt, mainQueue, [&elapsed] { elapsed = true; });
    // One call waits an hour at most; while it returns false the loop calls again, so the timer
    // and not that hour sets the length of a recording.
    while (!mainQueue.runUntil([&elapsed] { return elapsed.load(); }, std::chrono::hours(1))) {
    }
}

} // namespace

double duration(const std::vector<std::string>& args) {
    // A missing or unusable number has already become the default here: "--record abc" and
    // "--record 1e999" are not refused. The dereference below therefore relies on defaultSeconds
    // not being above maximumSeconds.
    const double seconds = CommandLine::numberAfter(args, "--record", defaultSeconds);
    if (seconds > maximumSeconds)
        throw CommandLine::UsageError("--record " + *CommandLine::valueAfter(args, "--record") + " is longer than " +
                                      secondsText(maximumSeconds) + " seconds, the longest recording a WAV file holds");
    return seconds;
}

std::string secondsText(double seconds) {
    char buffer[64];
    // Fixed notation down to a ten-thousandth, then an exponent, as the number's own description does.
    const auto format = std::fabs(seconds) >= 1e-4 || seconds == 0 ? std::chars_format::fixed : std::chars_format::general;
    // A number too long for the buffer in fixed notation, such as 1e300, gives an error and is
    // written by std::to_string instead.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, format);
    std::string text = error == std::errc() ? std::string(buffer, end) : std::to_string(seconds);
    // Gives a whole number its decimal part: 5 becomes "5.0". The "e" and "n" leave exponents,
    // "inf" and "nan" as they are.
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

std::string resultText(const Outcome& outcome) {
    const Json object = {
        {"recorded_seconds", outcome.seconds},
        {"input_peak_amplitude", static_cast<double>(outcome.peak)},
        {"captured_bytes", outcome.capturedBytes},
        {"raw", outcome.raw},
        {"cleaned", outcome.cleaned},
    };
    return dumpJson(object, true);
}

int run(const ModeContext& context) {
    Outcome outcome;
    try {
        outcome.seconds = duration(context.args);
    } catch (const CommandLine::UsageError& refused) {
        *context.err << "error: " << refused.what() << '\n' << context.usage(usageArguments) << '\n';
        return ExitStatus::usage;
    }

    const auto hardware = context.makeAudioHardware ? context.makeAudioHardware() : nullptr;
    if (!hardware) {
        *context.err << "capture start failed: no sound server to record from\n";
        return ExitStatus::captureFailed;
    }
    Clock& clock = requiredClock(context.clock, "RecordRunner");
    RunLoop mainQueue; // declared before the capture, so it outlives it
    const auto capture = AudioCapture::make({hardware, &clock, &mainQueue, nullptr, {}, {}, nullptr, {}});
    if (!micPermission(*capture)) {
        *context.err << "microphone permission denied\n";
        return ExitStatus::environment;
    }

    // The capture's sample queue is the only writer; the main thread reads after the stop.
    auto peak = std::make_shared<std::atomic<float>>(0.0f);
    // Set before the start, so that the first buffers count too.
    capture->onSamples = [peak](std::span<const float> buffer) {
        // Load and store as two steps are enough with one writer; a second could replace a higher
        // peak with a lower one. By absolute value, -0.8 is louder than 0.5.
        float loudest = peak->load(std::memory_order_relaxed);
        for (const float sample : buffer) loudest = std::max(loudest, std::fabs(sample));
        peak->store(loudest, std::memory_order_relaxed);
    };
    try {
        capture->start();
    } catch (...) {
        *context.err << "capture start failed: " << ModeErrors::sentence(std::current_exception()) << '\n';
        return ExitStatus::captureFailed;
    }
    *context.err << "recording " << secondsText(outcome.seconds) << "s from default input\u2026\n" << std::flush;
    runFor(mainQueue, clock, outcome.seconds);
    std::string wav = capture->stop(CaptureStop::Keep{0}, CaptureTakeOutcome::completed);
    outcome.peak = peak->load();
    // Taken before the bytes are moved into the pipeline, after which the size can no longer be
    // relied on.
    outcome.capturedBytes = wav.size();

    try {
        BatchAPI::runWholeFile(context, std::string(userAgent), std::move(wav), UserDictionary{},
                               [&](const PipelineEvent& event) {
            // Later events overwrite earlier ones: a transcript or offline text stands as `raw`
            // until Completed replaces it and sets `cleaned` as well.
            if (const auto* transcript = event.as<PipelineEvent::FinalTranscript>()) {
                outcome.raw = transcript->text;
            } else if (const auto* fallback = event.as<PipelineEvent::OfflineFallback>()) {
                outcome.raw = fallback->text;
            } else if (const auto* completed = event.as<PipelineEvent::Completed>()) {
                outcome.raw = completed->result.rawTranscript;
                outcome.cleaned = completed->result.cleanedText;
            }
        });
        // Built in full before anything is written: if it throws, no partial JSON is printed and
        // the run ends with recordFailed.
        const std::string text = resultText(outcome);
        *context.out << text << '\n' << std::flush;
        return ExitStatus::success;
    } catch (...) {
        // The prefix makes the line begin with "pipeline error: ".
        return ModeErrors::fail(context, "pipeline ", std::current_exception(), ExitStatus::recordFailed);
    }
}

} // namespace scrivet::RecordRunner
