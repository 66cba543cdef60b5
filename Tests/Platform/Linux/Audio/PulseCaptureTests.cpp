// Real capture through a PulseAudio server (Scripts/test starts a private one with the sink scrivet_spk,
// the microphone scrivet_mic recording its monitor, and the pipe source scrivet_fifo). Without a server
// every case is skipped. Waits are bounded by the data they wait for, not by time.
#include "Platform/Linux/Audio/PulseAudioHardware.hpp"

#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHeadset.hpp"
#include "Support/TestSoundServer.hpp"

#include "ScrivetMac/Audio/AudioCapture.hpp"

#include "ScrivetCore/Audio/AnchorCarry.hpp"
#include "ScrivetCore/Audio/QaHoleInjector.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace scrivet {
namespace {

using testsupport::pactl;
using testsupport::runCommand;
using testsupport::shellWord;

// The name goes to the shell unquoted, so it must be a plain word.
bool hasTool(const char* name) { return runCommand(std::string("command -v ") + name).status == 0; }

// Runs an AudioCapture on the real server and collects what it reports. Samples and telemetry
// lines are written and read under `mutex`, as the callbacks may come from another thread. Work
// for the main queue runs only while a test drives that queue.
class PulseCaptureTest : public ::testing::Test {
protected:
    // The hardware comes first because the check for the test server asks whether it is connected.
    // A skip returns from here with `capture` still null.
    void SetUp() override {
        hardware = std::make_shared<PulseAudioHardware>(clock);
        if (const auto missing = testsupport::missingTestSoundServer(hardware->connected())) GTEST_SKIP() << *missing;
        Log::addSink(logSink);
        // One function serves both telemetry slots, so the repair and take lines land in one list
        // in their order of arrival.
        const auto keep = [this](const std::string& line) {
            std::lock_guard lock(mutex);
            telemetry.push_back(line);
        };
        // The hole request is read through a function when the engine asks for it, so a test can
        // still set it after this setup, before its take.
        capture = AudioCapture::make({hardware, &clock, &mainQueue, nullptr, keep,
                                      [this] {
                                          std::lock_guard lock(mutex);
                                          return holeRequest;
                                      },
                                      std::make_shared<AnchorCarry>(), keep});
        capture->onRuntimeError = [this](const std::string& m) { errors.push_back(m); };
        // A span owns nothing, so the samples are copied out during the call.
        capture->onCanonicalSamples = [this](std::span<const float> s) {
            std::lock_guard lock(mutex);
            captured.insert(captured.end(), s.begin(), s.end());
        };
    }
    void TearDown() override {
        // GoogleTest runs the teardown after a skipped setup too, and then there is no capture.
        // Otherwise this ends a take that a failed assertion left running, before the members its
        // callbacks write to are destroyed.
        if (capture) {
            capture->stop(CaptureStop::Discard{}, CaptureTakeOutcome::cancelled);
            capture->settle();
        }
        Log::removeSink(logSink);
    }

    std::size_t capturedCount() {
        std::lock_guard lock(mutex);
        return captured.size();
    }
    // Runs the main queue until `done` holds, at most `limit`.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        // Waiting in any other way, such as a sleep, would hold back the work posted to the main
        // queue, and with it the very events a test waits for.
        return mainQueue.runUntil(done, limit);
    }
    // Asks the server afresh at each check, since a change made by the capture may reach it a
    // little later.
    bool waitForPactl(const std::string& arguments, const std::string& fragment) {
        return waitFor([&] { return pactl(arguments).find(fragment) != std::string::npos; });
    }

    SystemClock clock; // first: the hardware and the capture stamp with it
    std::shared_ptr<PulseAudioHardware> hardware;
    RunLoop mainQueue;
    // Members are destroyed in reverse order: the capture goes before the queue and the hardware,
    // but after the mutex and buffers below, so no callback may run by then.
    std::shared_ptr<AudioCapture> capture;
    std::mutex mutex;
    std::vector<float> captured;
    std::vector<std::string> telemetry; // the take and repair lines, in order
    std::string holeRequest;            // the "scrivet.qa.hole" request the engine reads
    std::vector<std::string> errors;
    std::shared_ptr<MemoryLogSink> logSink = std::make_shared<MemoryLogSink>();
};

// A monitor stays in the hardware's list of devices, marked as having no input, and is left out of
// the capture's list of inputs. The pipe source has no known transport, which reads as 0.
TEST_F(PulseCaptureTest, SourcesAreInputsWithTransportsAndMonitorsAreNot) {
    const auto devices = hardware->devices();
    const auto find = [&](const std::string& uid) {
        return std::find_if(devices.begin(), devices.end(), [&](const AudioDeviceInfo& d) { return d.uid == uid; });
    };
    ASSERT_NE(find("scrivet_mic"), devices.end());
    EXPECT_TRUE(find("scrivet_mic")->hasInput);
    EXPECT_EQ(find("scrivet_mic")->transportType, TransportTypeCode::builtIn);
    ASSERT_NE(find("scrivet_spk.monitor"), devices.end());
    EXPECT_FALSE(find("scrivet_spk.monitor")->hasInput);
    ASSERT_NE(find("scrivet_fifo"), devices.end());
    EXPECT_EQ(find("scrivet_fifo")->transportType, 0u);
    const auto inputs = capture->inputDevices();
    EXPECT_TRUE(std::any_of(inputs.begin(), inputs.end(), [](const InputDevice& d) { return d.uid == "scrivet_mic"; }));
    EXPECT_FALSE(std::any_of(inputs.begin(), inputs.end(), [](const InputDevice& d) { return d.uid == "scrivet_spk.monitor"; }));
    EXPECT_TRUE(hardware->defaultInputUID().has_value());
    EXPECT_FALSE(hardware->hasControl("scrivet_mic", AudioControl::volume, 1));
}

TEST_F(PulseCaptureTest, TheProgramListsTheServersMicrophones) {
    const auto run = runCommand(shellWord(SCRIVET_EXECUTABLE) + " --list-mics");
    EXPECT_EQ(run.status, 0) << run.err;
    // The tab ends the name, so a longer name that merely begins with "scrivet_mic" does not
    // match.
    EXPECT_NE(run.out.find("scrivet_mic\t"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("scrivet_fifo\t"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("scrivet_spk.monitor"), std::string::npos) << run.out;
}

// Normalised cross-correlation of `reference` against `recording` at the best lag: a coarse search
// over every fourth lag and sample, then every lag around the best one.
double bestCorrelation(const std::vector<float>& recording, const std::vector<float>& reference) {
    // A recording no longer than the reference leaves no lag to try. Returning here also keeps
    // `lags` at 1 or more, so that `lags - 1` below cannot wrap around.
    if (recording.size() <= reference.size()) return 0;
    // Dividing by both energies makes the result independent of loudness: 1 is the same shape at
    // any volume. Silence on either side gives 0 instead of a division by zero.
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
    // Every fourth lag with every fourth sample costs about a sixteenth of the full search.
    // Starting from -1, the lowest possible correlation, lets even a poor first lag be taken.
    for (std::size_t lag = 0; lag < lags; lag += 4)
        if (const double c = correlate(lag, 4); c > bestValue) bestValue = c, best = lag;
    // The coarse score came from a quarter of the samples and could exceed any full one, so it
    // must not compete with them.
    bestValue = -1;
    // The lags are unsigned, so the start is tested before 8 is taken off: a best lag of 100
    // searches 92 to 108, a best lag of 4 starts at 0. The upper end stays below `lags`, which
    // keeps `lag + i` inside the recording.
    for (std::size_t lag = best > 8 ? best - 8 : 0; lag <= std::min(lags - 1, best + 8); ++lag)
        bestValue = std::max(bestValue, correlate(lag, 1));
    return bestValue;
}

TEST_F(PulseCaptureTest, SpeechPlayedToTheSpeakerIsRecordedAsSoxResamplesIt) {
    if (!hasTool("espeak-ng") || !hasTool("sox") || !hasTool("paplay")) GTEST_SKIP() << "espeak-ng, sox or paplay is absent";
    testsupport::TemporaryDirectory folder;
    const auto speech = (folder.path() / "speech.wav").string();
    const auto reference = (folder.path() / "reference.f32").string();
    ASSERT_EQ(runCommand("espeak-ng -w " + shellWord(speech) + " 'The quick brown fox dictates a short note.'").status, 0);
    ASSERT_EQ(runCommand("sox " + shellWord(speech) + " -r 16000 -c 1 -e floating-point -b 32 -t raw " + shellWord(reference))
                  .status,
              0);
    // The file is bare 32-bit floats without a header, so its size gives the count, and the bytes
    // are copied into a vector of floats.
    const auto bytes = testsupport::fileText(reference);
    std::vector<float> expected(bytes.size() / sizeof(float));
    std::memcpy(expected.data(), bytes.data(), expected.size() * sizeof(float));
    // More than one second at 16,000 Hz; an empty or cut-off reference would make the comparison
    // below meaningless.
    ASSERT_GT(expected.size(), 16'000u);

    capture->setPreferredDeviceUID("scrivet_mic");
    capture->start();
    // 3,200 samples are 0.2 s. Audio must be flowing before the playback starts, or the first
    // words could be missed.
    ASSERT_TRUE(waitFor([&] { return capturedCount() > 3'200; })) << "no audio from scrivet_mic";
    ASSERT_EQ(runCommand("paplay --device=scrivet_spk " + shellWord(speech)).status, 0);
    // Counted once paplay has returned. A further reference length and half a second let the sound
    // still in the server's buffers reach the recording.
    const std::size_t enough = capturedCount() + expected.size() + 8'000;
    ASSERT_TRUE(waitFor([&] { return capturedCount() >= enough; }));
    const auto wav = capture->stop(CaptureStop::Keep{0}, CaptureTakeOutcome::completed);
    // A WAV header of 44 bytes, then 2 bytes a sample: 50,000 samples need at least 100,044 bytes.
    EXPECT_GE(wav.size(), 44 + 2 * enough);
    std::vector<float> recording;
    {
        std::lock_guard lock(mutex);
        recording = captured;
    }
    EXPECT_GT(bestCorrelation(recording, expected), 0.9);
    EXPECT_TRUE(errors.empty());
}

// The volume and mute are set before the start, so that the take finds them and has something to
// restore. The checks are EXPECTs so that a failure still reaches the last two lines.
TEST_F(PulseCaptureTest, ALowVolumeAndAMuteAreClearedForTheTakeAndRestoredAfter) {
    pactl("set-source-volume scrivet_mic 50%");
    pactl("set-source-mute scrivet_mic 1");
    capture->setPreferredDeviceUID("scrivet_mic");
    capture->start();
    EXPECT_TRUE(waitForPactl("get-source-mute scrivet_mic", "Mute: no"));
    EXPECT_TRUE(waitForPactl("get-source-volume scrivet_mic", "100%"));
    capture->stop(CaptureStop::Keep{0}, CaptureTakeOutcome::completed);
    capture->settle();
    EXPECT_TRUE(waitForPactl("get-source-mute scrivet_mic", "Mute: yes"));
    EXPECT_TRUE(waitForPactl("get-source-volume scrivet_mic", "50%"));
    // The source belongs to the server and outlives this fixture; later tests need it audible.
    pactl("set-source-mute scrivet_mic 0");
    pactl("set-source-volume scrivet_mic 100%");
}

TEST_F(PulseCaptureTest, AMuteFromOutsideDuringTheTakeIsUndoneAndNotReapplied) {
    pactl("set-source-mute scrivet_mic 0");
    capture->setPreferredDeviceUID("scrivet_mic");
    capture->start();
    // The mute has to come in the middle of the take. Set earlier, it could be cleared by the
    // start itself, as in the test above.
    ASSERT_TRUE(waitFor([&] { return capturedCount() > 0; }));
    pactl("set-source-mute scrivet_mic 1");
    EXPECT_TRUE(waitForPactl("get-source-mute scrivet_mic", "Mute: no"));
    capture->stop(CaptureStop::Keep{0}, CaptureTakeOutcome::completed);
    capture->settle();
    // The source was not muted when the take began, so there is no mute to restore. One look after
    // the settling is enough: waiting for "Mute: no" would succeed at once and prove nothing.
    EXPECT_EQ(pactl("get-source-mute scrivet_mic").find("Mute: yes"), std::string::npos);
}

TEST_F(PulseCaptureTest, AnUnloadedSourceEndsTheTakeWithARuntimeError) {
    std::string module = pactl("load-module module-remap-source master=scrivet_spk.monitor source_name=scrivet_gone");
    // pactl prints the new module's index and a newline, "23\n" for example; only the number may
    // go into the unload command.
    module.erase(std::remove(module.begin(), module.end(), '\n'), module.end());
    ASSERT_FALSE(module.empty()) << "could not load a source";
    capture->setPreferredDeviceUID("scrivet_gone");
    capture->start();
    // The source must have delivered audio first, so that its removal is a loss during the take
    // and not a failed start.
    ASSERT_TRUE(waitFor([&] { return capturedCount() > 0; }));
    pactl("unload-module " + module);
    EXPECT_TRUE(waitFor([&] { return !errors.empty(); }));
}

// The fields of a "word key=value …" line whose first word is `word`; empty for any other line.
std::map<std::string, std::string> lineFields(const std::string& line, const std::string& word) {
    // Tokens end at white space and split at their first "=", so "take_summary topology=bridge"
    // gives topology → bridge. A token without "=" is passed over, and a repeated key keeps its
    // last value.
    std::istringstream in(line);
    std::string token;
    std::map<std::string, std::string> fields;
    if (!(in >> token) || token != word) return fields;
    while (in >> token)
        if (const auto eq = token.find('='); eq != std::string::npos) fields[token.substr(0, eq)] = token.substr(eq + 1);
    return fields;
}

TEST_F(PulseCaptureTest, ABluezTaggedSourceIsABluetoothInput) {
    // The headset's source must exist before the devices are listed. It is there as long as this
    // object lives.
    testsupport::TestHeadset headset;
    if (headset.failed()) GTEST_SKIP() << *headset.failed();
    const auto devices = hardware->devices();
    const auto found = std::find_if(devices.begin(), devices.end(),
                                    [](const AudioDeviceInfo& d) { return d.uid == testsupport::TestHeadset::source; });
    ASSERT_NE(found, devices.end());
    EXPECT_TRUE(found->hasInput);
    EXPECT_EQ(found->transportType, TransportTypeCode::bluetooth);
    EXPECT_EQ(found->name, "Test Headset");
    const auto inputs = capture->inputDevices();
    EXPECT_TRUE(std::any_of(inputs.begin(), inputs.end(), [](const InputDevice& d) { return d.uid == "scrivet_headset"; }));
}

// A take from the headset begins on the built-in microphone and cuts over to the headset once it
// carries signal; both hear the same speech, the headset's 120 ms later, band-limited and under light
// noise. A test hole of 300 ms, 9 s of headset audio after the cut-over, lands in the speech; the repair
// line tells what the backstop made of it.
TEST_F(PulseCaptureTest, ATakeFromTheHeadsetBeginsOnTheBuiltInMicrophoneAndCutsOver) {
    testsupport::TestHeadset headset;
    if (headset.failed()) GTEST_SKIP() << *headset.failed();
    if (!hasTool("espeak-ng") || !hasTool("sox") || !hasTool("paplay")) GTEST_SKIP() << "espeak-ng, sox or paplay is absent";
    testsupport::TemporaryDirectory folder;
    testsupport::HeadsetSpeech speech(
        "Please send the signed lease to Zoë Bélanger and François Müller, fourteen rue de Rivoli, Paris, "
        "before Thursday at noon, and copy Søren Østergaard at 221 Baker Street. Then tell Ingrid Sjöberg that the "
        "invoice for the office on the Champs-Élysées is due on the twenty-first of March.",
        folder.path());
    ASSERT_TRUE(speech.made()) << "espeak-ng or sox made no speech";
    // The first field is a time in milliseconds ten minutes from now, well after the take; the
    // other two are the 9,000 ms and the 300 ms of the hole.
    holeRequest = std::to_string(QaHoleInjector::systemNowMillis() + 600'000) + ",9000,300";

    capture->setPreferredDeviceUID(testsupport::TestHeadset::source);
    capture->start();
    // The bridge is decided at the start, before any speech has been played.
    EXPECT_TRUE(capture->isBridgedTake());
    speech.play();
    // The speech takes longer than the default wait allows for comfortably, hence 40 s. Whether it
    // was really played is asked only once `done` is set.
    ASSERT_TRUE(waitFor([&] { return speech.builtIn.done.load(); }, std::chrono::seconds(40)));
    ASSERT_TRUE(speech.builtIn.played()) << "the speech was not played to the built-in microphone";
    const std::size_t enough = capturedCount() + 8'000; // the last half second reaches the capture
    ASSERT_TRUE(waitFor([&] { return capturedCount() >= enough; }));
    const auto wav = capture->stop(CaptureStop::Keep{0}, CaptureTakeOutcome::completed);
    capture->settle();
    // Runs what the stop and the settling posted to the main queue, so that the lines and errors
    // are complete before they are read.
    mainQueue.runUntilIdle();
    EXPECT_TRUE(errors.empty());
    EXPECT_GE(wav.size(), 44 + 2 * enough);
    EXPECT_TRUE(logSink->contains("AudioCapture: bridged to Bluetooth at sample "));

    std::vector<std::string> lines;
    {
        std::lock_guard lock(mutex);
        lines = telemetry;
    }
    // An assertion, because both lines are indexed below. The repair line comes first; in the
    // other order `lineFields` would find the wrong first word and return empty maps.
    ASSERT_EQ(lines.size(), 2u) << "one repair line and one take line";
    const auto repair = lineFields(lines[0], "dropout_repair");
    const auto summary = lineFields(lines[1], "take_summary");
    ASSERT_FALSE(repair.empty()) << lines[0];
    ASSERT_FALSE(summary.empty()) << lines[1];
    // `at` throws for a missing key, so a field dropped from the line fails the test as surely as
    // a changed value.
    for (const auto& [key, value] : std::map<std::string, std::string>{{"topology", "bridge"},
                                                                       {"requested", "bluetooth"},
                                                                       {"terminal_bridge", "cutover"},
                                                                       {"route_end", "headset"},
                                                                       {"cut_mode", "first_nonzero"},
                                                                       {"repair_armed", "true"}})
        EXPECT_EQ(summary.at(key), value) << key << " in " << lines[1];
    EXPECT_NE(summary.at("head_ms"), "na") << lines[1];
    EXPECT_EQ(repair.at("qa_hole_ms"), "300") << lines[0];
    EXPECT_EQ(repair.at("take"), summary.at("take"));
    // `qa_hole_ms` is what was put in and `hole_ms` what was found. One hole of 300 ms in both
    // means that the cut-over itself left no gap that counts as one.
    EXPECT_EQ(repair.at("holes"), "1") << "the test hole, and nothing else, is a hole: " << lines[0];
    EXPECT_EQ(repair.at("hole_ms"), "300") << lines[0];
    EXPECT_EQ(repair.at("region_switch"), "false") << lines[0];
    // The verdict depends on the audio of the run, so only the one value that must not occur is
    // ruled out.
    EXPECT_NE(repair.at("verdict"), "unfenced") << lines[0];
    std::cout << lines[0] << "\n" << lines[1] << "\n"; // the anchor and the backstop's verification, for the record
}

// The microphone permission of this desktop: a fresh connection answers while the server runs; a socket
// nobody listens on is refused.
TEST_F(PulseCaptureTest, TheServerProbeAnswersForTheRunningServerOnlyWithinItsBound) {
    EXPECT_TRUE(PulseAudioHardware::serverAnswers(clock, std::chrono::seconds(5)));
    testsupport::TemporaryDirectory folder;
    // The new folder holds no socket, so nothing can listen at this path. The string is kept in a
    // variable because the probe is given a pointer into it.
    const auto nobody = "unix:" + (folder.path() / "none").string();
    EXPECT_FALSE(PulseAudioHardware::serverAnswers(clock, std::chrono::seconds(5), nobody.c_str()));
}

} // namespace
} // namespace scrivet
