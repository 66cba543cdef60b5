// Real capture through a PulseAudio server (Scripts/test starts a private one with the sink scrivet_spk,
// the microphone scrivet_mic recording its monitor, and the pipe source scrivet_fifo). Without a server
// every case is skipped. Waits are bounded by the data they wait for, not by time.
#include "Platform/Linux/Audio/PulseAudioHardware.hpp"

#include "Support/ChildProcess.hpp"
#include "Support/SpokenSpeech.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestSoundServer.hpp"

#include "ScrivetMac/Audio/AudioCapture.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

namespace scrivet {
namespace {

using testsupport::pactl;
using testsupport::runCommand;
using testsupport::shellWord;

class PulseCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        hardware = std::make_shared<PulseAudioHardware>(SystemClock::shared());
        if (const auto missing = testsupport::missingTestSoundServer(hardware->connected())) GTEST_SKIP() << *missing;
        capture = AudioCapture::make({hardware, SystemClock::shared(), mainQueue, nullptr, [](const std::string&) {}});
        capture->onRuntimeError = [this](const std::string& m) { errors.push_back(m); };
        capture->onCanonicalSamples = [this](std::span<const float> s) {
            std::lock_guard lock(mutex);
            captured.insert(captured.end(), s.begin(), s.end());
        };
    }
    void TearDown() override {
        if (capture) {
            capture->stop(CaptureStop::Discard{}, CaptureTakeOutcome::cancelled);
            capture->settle();
        }
    }

    std::size_t capturedCount() {
        std::lock_guard lock(mutex);
        return captured.size();
    }
    // Runs the main queue until `done` holds, at most `limit`.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return mainQueue->runUntil(done, limit);
    }
    bool waitForPactl(const std::string& arguments, const std::string& fragment) {
        return waitFor([&] { return pactl(arguments).find(fragment) != std::string::npos; });
    }

    std::shared_ptr<PulseAudioHardware> hardware;
    std::shared_ptr<RunLoop> mainQueue = std::make_shared<RunLoop>();
    std::shared_ptr<AudioCapture> capture;
    std::mutex mutex;
    std::vector<float> captured;
    std::vector<std::string> errors;
};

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
    EXPECT_NE(run.out.find("scrivet_mic\t"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("scrivet_fifo\t"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("scrivet_spk.monitor"), std::string::npos) << run.out;
}

TEST_F(PulseCaptureTest, SpeechPlayedToTheSpeakerIsRecordedAsSoxResamplesIt) {
    if (const auto missing = testsupport::missingSpeechTools()) GTEST_SKIP() << *missing;
    testsupport::TemporaryDirectory folder;
    const auto speech = testsupport::speak(folder.path(), "The quick brown fox dictates a short note.");
    const std::vector<float>& expected = speech.samples;
    ASSERT_GT(expected.size(), 16'000u);

    capture->setPreferredDeviceUID("scrivet_mic");
    capture->start();
    ASSERT_TRUE(waitFor([&] { return capturedCount() > 3'200; })) << "no audio from scrivet_mic";
    ASSERT_EQ(runCommand("paplay --device=scrivet_spk " + shellWord(speech.wav.string())).status, 0);
    const std::size_t enough = capturedCount() + expected.size() + 8'000;
    ASSERT_TRUE(waitFor([&] { return capturedCount() >= enough; }));
    const auto wav = capture->stop(CaptureStop::Keep{0}, CaptureTakeOutcome::completed);
    EXPECT_GE(wav.size(), 44 + 2 * enough);
    std::vector<float> recording;
    {
        std::lock_guard lock(mutex);
        recording = captured;
    }
    EXPECT_GT(testsupport::bestCorrelation(recording, expected), 0.9);
    EXPECT_TRUE(errors.empty());
}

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
    pactl("set-source-mute scrivet_mic 0");
    pactl("set-source-volume scrivet_mic 100%");
}

TEST_F(PulseCaptureTest, AMuteFromOutsideDuringTheTakeIsUndoneAndNotReapplied) {
    pactl("set-source-mute scrivet_mic 0");
    capture->setPreferredDeviceUID("scrivet_mic");
    capture->start();
    ASSERT_TRUE(waitFor([&] { return capturedCount() > 0; }));
    pactl("set-source-mute scrivet_mic 1");
    EXPECT_TRUE(waitForPactl("get-source-mute scrivet_mic", "Mute: no"));
    capture->stop(CaptureStop::Keep{0}, CaptureTakeOutcome::completed);
    capture->settle();
    EXPECT_EQ(pactl("get-source-mute scrivet_mic").find("Mute: yes"), std::string::npos);
}

TEST_F(PulseCaptureTest, AnUnloadedSourceEndsTheTakeWithARuntimeError) {
    std::string module = pactl("load-module module-remap-source master=scrivet_spk.monitor source_name=scrivet_gone");
    module.erase(std::remove(module.begin(), module.end(), '\n'), module.end());
    ASSERT_FALSE(module.empty()) << "could not load a source";
    capture->setPreferredDeviceUID("scrivet_gone");
    capture->start();
    ASSERT_TRUE(waitFor([&] { return capturedCount() > 0; }));
    pactl("unload-module " + module);
    EXPECT_TRUE(waitFor([&] { return !errors.empty(); }));
}

} // namespace
} // namespace scrivet
