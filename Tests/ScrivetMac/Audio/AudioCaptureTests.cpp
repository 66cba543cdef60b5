// The capture engine on the fake hardware: the events and canonical samples a take hands out, the
// WAV data stop returns, the pending Bluetooth hand-over, unit errors and the start without a device.
#include "CaptureFixture.hpp"

#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include "ScrivetCore/Audio/WAVEncoder.hpp"

#include <cstring>
#include <thread>
#include <variant>

namespace scrivet::test {
namespace {

// The samples of canonical WAV data, as the encoder wrote them.
std::vector<std::int16_t> wavSamples(const std::string& wav) {
    // The subtraction is unsigned, so the data must hold at least a whole header. One buffer of
    // 320 samples makes 44 + 640 bytes, which gives back (684 - 44) / 2 = 320.
    std::vector<std::int16_t> out((wav.size() - WAVEncoder::headerSize) / 2);
    std::memcpy(out.data(), wav.data() + WAVEncoder::headerSize, out.size() * 2);
    return out;
}

// Starts each test with one built-in microphone; tests add further devices or take this one away.
class AudioCaptureTest : public CaptureFixture {
protected:
    AudioCaptureTest() {
        hardware->addInput("builtin", "Built-in Microphone", builtInCode);
        makeCapture();
    }
};

TEST_F(AudioCaptureTest, EverySampleReachesASinkOnceInOrderWhateverTheMomentOfInstallation) {
    constexpr int buffers = 12;
    // Thirteen takes: moment 0 installs the sink before the first buffer, 1 to 11 between two
    // buffers, and 12 after the last. The loop over the buffers never reaches 12, so that
    // installation follows it.
    for (int moment = 0; moment <= buffers; ++moment) {
        SCOPED_TRACE("installed after buffer " + std::to_string(moment));
        published.clear();
        startTake("builtin");
        const double first = pts;
        SinkRecord record;
        // The ramp runs on from buffer to buffer: the samples are 1/65536, 2/65536 and so on up to
        // 3840/65536. All differ and are exact as floats, so a lost, repeated or swapped sample
        // breaks the plain comparison.
        float ramp = 0;
        std::vector<float> fed;
        for (int i = 0; i < buffers; ++i) {
            if (i == moment) capture->installCaptureEventSinkAndReplayExisting(record.sink());
            feed("builtin", 1, 0, &ramp);
            while (fed.size() < std::size_t(i + 1) * bufferSamples) fed.push_back(float(fed.size() + 1) / 65536.0f);
        }
        if (moment == buffers) capture->installCaptureEventSinkAndReplayExisting(record.sink());
        const auto wav = capture->stop(CaptureStop::Keep{0}, CaptureTakeOutcome::completed);
        // The record dies with this pass while the capture lives on, so its sink is taken out
        // first.
        capture->clearCaptureEventSink();
        EXPECT_EQ(record.audio, fed);
        EXPECT_EQ(published, fed);
        EXPECT_EQ(wavSamples(wav).size(), fed.size());
        // A replay carries the first buffer's presentation time; live events their own.
        ASSERT_FALSE(record.starts.empty());
        EXPECT_EQ(record.starts.front(), std::uint64_t(first * 1e9));
    }
}

TEST_F(AudioCaptureTest, AnInstallationRacingTheBuffersNeitherLosesNorRepeatsASample) {
    startTake("builtin");
    SinkRecord record;
    std::vector<float> fed;
    // Only this thread touches fed until the join. Buffer i holds the single value (i + 1) / 1024,
    // so a missing or doubled buffer shows in the comparison.
    std::thread device([&] {
        for (int i = 0; i < 200; ++i) {
            std::vector<float> samples(bufferSamples, float(i + 1) / 1024.0f);
            fed.insert(fed.end(), samples.begin(), samples.end());
            hardware->deliver("builtin", std::move(samples), 100.0 + 0.02 * i);
        }
    });
    capture->installCaptureEventSinkAndReplayExisting(record.sink());
    device.join();
    // Delivered buffers may still be waiting to be handled after the join; stopping before they
    // are would cut off the end of the take.
    settle();
    capture->stop(CaptureStop::Keep{0}, CaptureTakeOutcome::completed);
    EXPECT_EQ(record.audio, fed);
}

TEST_F(AudioCaptureTest, ASinkInstalledWithoutATakeIsOnlyStoredAndAnEmptyTakeReplaysNothing) {
    SinkRecord record;
    capture->installCaptureEventSinkAndReplayExisting(record.sink());
    EXPECT_TRUE(record.kinds.empty());
    startTake("builtin");
    capture->installCaptureEventSinkAndReplayExisting(record.sink());
    EXPECT_TRUE(record.kinds.empty());
    // The same sink has now been installed twice, yet one buffer gives one event: an installation
    // replaces the sink before it.
    feed("builtin", 1, 0.1f);
    EXPECT_EQ(record.kinds, std::vector<std::string>{"audio"});
}

TEST_F(AudioCaptureTest, PythonReadsTheReturnedWAVDataAndAShortTakeIsReportedTooShort) {
    if (testsupport::runCommand("command -v python3").status != 0) GTEST_SKIP() << "python3 is absent";
    struct Case {
        int buffers;
        std::int64_t minimum;
        std::size_t samples;
        const char* outcome;
    };
    // The minimum is counted in samples and is inclusive: 20 buffers of 320 make exactly 6,400 and
    // complete, 19 make 6,080 and are too short. A short take still returns all its samples, and
    // an empty one with a minimum of 0 completes with the bare 44-byte header.
    for (const Case& c : {Case{50, 6'400, 16'000, "outcome=completed"}, Case{20, 6'400, 6'400, "outcome=completed"},
                          Case{19, 6'400, 6'080, "outcome=too_short"}, Case{0, 0, 0, "outcome=completed"}}) {
        SCOPED_TRACE(c.buffers);
        telemetry.clear();
        startTake("builtin");
        feed("builtin", c.buffers, 0.25f);
        const auto wav = capture->stop(CaptureStop::Keep{c.minimum}, CaptureTakeOutcome::completed);
        EXPECT_EQ(wav.size(), 44 + 2 * c.samples);
        testsupport::TemporaryDirectory folder;
        const auto file = folder.write("take.wav", wav);
        const auto run = testsupport::runPythonSource(
            "import sys, wave\n"
            "w = wave.open(sys.argv[1], 'rb')\n"
            "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())\n",
            {file.string()});
        EXPECT_EQ(run.out, "1 2 16000 " + std::to_string(c.samples) + "\n") << run.err;
        ASSERT_EQ(telemetry.size(), 1u);
        EXPECT_NE(telemetry[0].find(c.outcome), std::string::npos) << telemetry[0];
    }
    // 0.25 peak: the quiet-take gain of 1.2 is in the stop line.
    EXPECT_TRUE(logged("AudioCapture: stop — 16000 samples (1.0s) peak=0.250 asrGain=1.20"));
}

// Takes in a row share one kept sample buffer: each returns exactly its own samples (none of an earlier
// take's), a take longer than the buffer keeps every sample, and its grown buffer is not kept after it.
TEST_F(AudioCaptureTest, TakesInARowReuseTheBufferYetReturnOnlyTheirOwnSamplesAndAnOverlongOneLosesNone) {
    struct Case {
        int buffers;
        int pattern; // the sample at i is (i % pattern) / (2 * pattern), distinct from take to take
    };
    // Fifty buffers are one second, enough to push the take past the kept capacity and make the
    // buffer grow.
    const int overlong = int(AudioCapture::keptSampleCapacity / bufferSamples) + 50; // 31 s
    // The order matters: two shorter takes follow the overlong one, so they show that the kept
    // capacity comes back after the grown buffer was let go and that no old samples remain.
    for (const Case& c : {Case{150, 97}, Case{overlong, 1'000}, Case{60, 13}, Case{40, 7}}) {
        SCOPED_TRACE(c.buffers);
        startTake("builtin");
        std::vector<float> fed;
        for (int b = 0; b < c.buffers; ++b) {
            std::vector<float> samples(bufferSamples);
            for (auto& sample : samples) {
                // With pattern 7 the samples run 0, 1/14 up to 6/14 and start over; every pattern
                // stays below 0.5. The index counts through the whole take, so the sequence does
                // not restart at a buffer's edge.
                sample = float(fed.size() % std::size_t(c.pattern)) / float(2 * c.pattern);
                fed.push_back(sample);
            }
            hardware->deliver("builtin", std::move(samples), pts);
            pts += 0.02;
            clock.advance(std::chrono::milliseconds(20));
            if (b % 100 == 99) settle();
        }
        settle();
        const auto wav = capture->stop(CaptureStop::Keep{0}, CaptureTakeOutcome::completed);
        EXPECT_EQ(wavSamples(wav).size(), fed.size());
        // Compares every byte, header included. A plain true or false keeps a failure from
        // printing two WAVs of about 1 MB each for the overlong take.
        EXPECT_TRUE(wav == CaptureStop::canonicalWAV(fed));
        // Kept for the next take; an overlong take's grown buffer is let go.
        EXPECT_EQ(capture->heldSampleCapacity(), fed.size() <= AudioCapture::keptSampleCapacity ? AudioCapture::keptSampleCapacity : 0u);
    }
}

TEST_F(AudioCaptureTest, BuffersAfterStopAreNeverAppendedAndAllZeroTakesNeverArm) {
    startTake("builtin");
    feed("builtin", 10, 0);
    const auto wav = capture->stop(CaptureStop::Keep{0}, CaptureTakeOutcome::completed);
    // Nonzero audio would arm a running take; after the stop it must not, so the count of "armed"
    // below stays 0 for both feeds.
    feed("builtin", 10, 0.5f);
    EXPECT_EQ(wav.size(), 44 + 2 * 10 * bufferSamples);
    EXPECT_TRUE(hardware->runningInputs().empty());
    EXPECT_EQ(std::count(notices.begin(), notices.end(), "armed"), 0);
}

TEST_F(AudioCaptureTest, WithoutAnyInputStartThrowsAndTheRunningTakeKeepsRunning) {
    startTake("builtin");
    const auto generation = capture->takeGeneration();
    // The start must fail before it touches the running take: the generation stays the same, and
    // the one telemetry line belongs to the refused start, since the running take has not ended.
    hardware->removeDevice("builtin");
    EXPECT_THROW(capture->start(), AudioCaptureError);
    EXPECT_EQ(capture->takeGeneration(), generation);
    ASSERT_EQ(telemetry.size(), 1u);
    EXPECT_NE(telemetry[0].find("outcome=start_failed"), std::string::npos) << telemetry[0];
    EXPECT_NE(telemetry[0].find("refusal=no_effective_device"), std::string::npos) << telemetry[0];
}

TEST_F(AudioCaptureTest, AnUnknownPreferenceOpensTheDefaultDevice) {
    hardware->addInput("usb-mic", "USB Microphone", usbCode);
    // Moving the default off the built-in microphone shows that the fallback follows the system
    // default and not the first device added.
    hardware->setDefaultInput("usb-mic");
    startTake("unplugged");
    EXPECT_EQ(hardware->runningInputs(), std::vector<std::string>{"usb-mic"});
    EXPECT_FALSE(capture->isBridgedTake());
}

TEST_F(AudioCaptureTest, ErrorsOfTheActiveUnitReachTheOwnerAndADeviceThatCannotOpenSaysSo) {
    startTake("builtin");
    hardware->failSessions("builtin", "device removed");
    settle();
    EXPECT_EQ(notices, std::vector<std::string>{"runtime:device removed"});
    capture->stop(CaptureStop::Discard{}, CaptureTakeOutcome::cancelled);

    notices.clear();
    // The device is still listed but refuses to open. Unlike a start with no device at all, this
    // one reports through a runtime notice.
    hardware->setOpens("builtin", false);
    startTake("builtin");
    EXPECT_EQ(notices, std::vector<std::string>{"runtime:No microphone available."});
    EXPECT_TRUE(logged("AudioCapture[mic]: no capture device (pref=pinned)"));
}

// --- the pending Bluetooth hand-over ---------------------------------------------------------------

class HandOverTest : public AudioCaptureTest {
protected:
    HandOverTest() { hardware->addInput("headset", "Headset", bluetoothCode); }
};

TEST_F(HandOverTest, TheBridgeDecisionIsPublishedBeforeStartReturns) {
    capture->setPreferredDeviceUID("headset");
    capture->start();
    // Read without settling first: the decision has to stand when start returns, while the units
    // open and close later, so runningInputs is checked only after settle.
    EXPECT_TRUE(capture->isBridgedTake());
    capture->setPreferredDeviceUID("builtin");
    capture->start(); // supersedes the bridged take
    EXPECT_FALSE(capture->isBridgedTake());
    settle();
    EXPECT_EQ(hardware->runningInputs(), std::vector<std::string>{"builtin"});
    ASSERT_EQ(telemetry.size(), 1u);
    EXPECT_NE(telemetry[0].find("outcome=superseded"), std::string::npos);
    EXPECT_NE(telemetry[0].find("topology=bridge"), std::string::npos);
}

TEST_F(HandOverTest, TheHeadIsHeldBackUntilTheWindowEndsThenPublishedWhole) {
    startTake("headset");
    EXPECT_EQ(hardware->runningInputs(), (std::vector<std::string>{"builtin", "headset"}));
    SinkRecord record;
    capture->installCaptureEventSinkAndReplayExisting(record.sink());
    feed("headset", 20, 0); // exact zeros never cut over
    // The sink and the published samples part ways here: the sink gets each of the 199 buffers
    // live, while nothing is published until the hand-over is decided.
    feed("builtin", 199, 0.1f); // 63,680 samples
    EXPECT_TRUE(published.empty());
    EXPECT_EQ(record.kinds.size(), 199u);
    // The 200th buffer completes 200 × 320 = 64,000 samples, four seconds, and ends the window.
    // The held samples go out in one publication, and the sink hears "resolved" before this
    // buffer's audio.
    feed("builtin", 1, 0.1f); // reaches 64,000
    EXPECT_EQ(published.size(), 64'000u);
    EXPECT_EQ(publications, 1);
    ASSERT_GE(record.kinds.size(), 2u);
    EXPECT_EQ(record.kinds[199], "resolved");
    EXPECT_EQ(record.kinds[200], "audio");
    EXPECT_EQ(record.audio.size(), 64'000u);
    EXPECT_TRUE(logged("AudioCapture: Bluetooth stream never delivered audio in time — staying on built-in mic"));
    EXPECT_EQ(std::count(notices.begin(), notices.end(), "fallback"), 1);

    // A sink installed after the decision gets the 200 buffers as one audio event, again behind
    // "resolved".
    SinkRecord late;
    capture->installCaptureEventSinkAndReplayExisting(late.sink());
    EXPECT_EQ(late.kinds, (std::vector<std::string>{"resolved", "audio"}));
    capture->stop(CaptureStop::Keep{0}, CaptureTakeOutcome::completed);
    EXPECT_NE(telemetry.back().find("terminal_bridge=abandoned"), std::string::npos) << telemetry.back();
}

TEST_F(HandOverTest, AHeadsetErrorEndsTheHandOverAtOnce) {
    startTake("headset");
    SinkRecord record;
    capture->installCaptureEventSinkAndReplayExisting(record.sink());
    feed("builtin", 10, 0.1f);
    // The error settles the hand-over without waiting for the window. It publishes nothing itself:
    // the ten held buffers wait for the next one, so 11 × 320 = 3,520 samples appear together.
    hardware->failSessions("headset", "link lost");
    settle();
    EXPECT_EQ(record.kinds.back(), "resolved");
    EXPECT_TRUE(logged("AudioCapture: Bluetooth bridge session error before cutover — staying on built-in (link lost)"));
    EXPECT_EQ(notices, (std::vector<std::string>{"armed", "fallback"}));
    EXPECT_TRUE(published.empty());
    feed("builtin", 1, 0.1f);
    EXPECT_EQ(published.size(), 11 * bufferSamples); // the head goes out with the next buffer
    // A second error of the abandoned headset is no one's business.
    hardware->failSessions("headset", "again");
    settle();
    EXPECT_EQ(notices.size(), 2u);
}

TEST_F(HandOverTest, StoppingDuringTheHandOverPublishesTheHeadWhenKept) {
    startTake("headset");
    feed("builtin", 25, 0.1f);
    EXPECT_TRUE(published.empty());
    // No further buffer will come to carry the head out, so stop has to publish it. The 25 buffers
    // make 8,000 samples, above the minimum of 6,400, and the WAV holds the same samples.
    const auto wav = capture->stop(CaptureStop::Keep{6'400}, CaptureTakeOutcome::completed);
    EXPECT_EQ(published.size(), 25 * bufferSamples);
    EXPECT_EQ(wav.size(), 44 + 2 * 25 * bufferSamples);
    EXPECT_NE(telemetry.back().find("terminal_bridge=abandoned"), std::string::npos);
}

} // namespace
} // namespace scrivet::test
