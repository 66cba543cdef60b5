// Recorded audio files through a PulseAudio server (Scripts/desktop-session starts a private one: the
// sink scrivet_spk, and the source scrivet_mic recording what it plays): a canonical WAV and an AAC clip
// made by the clip encoder are played, recorded back and compared, and each ends exactly once. Files
// that are missing, damaged or too large open as nothing, server or not. Waits are bounded by what they
// wait for.
#include "Platform/Linux/Sound/PulseAudioFilePlayer.hpp"

#include "Support/MicRecording.hpp"

#include "Support/KitTesting.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestSoundServer.hpp"

#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Store/ClipStorage.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>

namespace scrivet {
namespace {

constexpr auto playbackBound = testsupport::soundServerBound;
constexpr int toneRate = 16'000;

// A tone of `hz` for `seconds` at half scale, faded in and out over 10 ms, as canonical WAV.
std::string toneWAV(double hz, double seconds) {
    const auto count = static_cast<std::size_t>(seconds * toneRate);
    std::vector<float> samples(count);
    const double fade = 0.01 * toneRate;
    for (std::size_t i = 0; i < count; ++i) {
        const double envelope = std::min({1.0, double(i) / fade, double(count - i) / fade});
        samples[i] = static_cast<float>(0.5 * envelope * std::sin(2 * std::numbers::pi * hz * double(i) / toneRate));
    }
    return WAVEncoder::encode(samples, toneRate, 1.0f);
}

PulseAudioFilePlayer::ClipDecoder clipDecoder() {
    return [](std::string_view clip) { return ClipStorage::decodeAAC(clip, toneRate); };
}

TEST(PulseAudioFilePlayerFilesTest, FilesThatAreNoPlayableAudioOpenAsNothing) {
    testsupport::TemporaryDirectory folder;
    PulseAudioFilePlayer player(clipDecoder(), "unix:" + (folder.path() / "none").string());
    const auto wav = toneWAV(440, 0.2);
    std::string stereo = wav;
    stereo[22] = 2; // two channels: not the canonical form
    const std::pair<std::string, std::filesystem::path> cases[] = {
        {"missing", folder.path() / "gone.wav"},
        {"truncated header", folder.write("short.wav", wav.substr(0, 30))},
        {"no samples", folder.write("empty.wav", wav.substr(0, 44))},
        {"stereo", folder.write("stereo.wav", stereo)},
        {"text", folder.write("notes.m4a", "this is not a clip")},
        {"empty", folder.write("nothing.m4a", "")},
    };
    for (const auto& [name, file] : cases) EXPECT_EQ(player.open(file, [] {}), nullptr) << name;
    // Larger than the bound: refused unread.
    const auto big = folder.path() / "big.wav";
    std::filesystem::resize_file(folder.write("big.wav", wav), PulseAudioFilePlayer::maxFileBytes + 1);
    EXPECT_EQ(player.open(big, [] {}), nullptr);
    auto opened = player.open(folder.write("tone.wav", wav), [] {});
    ASSERT_NE(opened, nullptr);
    EXPECT_NEAR(opened->duration(), 0.2, 1e-9);
    EXPECT_EQ(opened->currentTime(), 0);
    opened->setCurrentTime(-4);
    EXPECT_EQ(opened->currentTime(), 0);
    opened->setCurrentTime(0.15);
    EXPECT_NEAR(opened->currentTime(), 0.15, 1e-9);
    opened->setCurrentTime(9);
    EXPECT_NEAR(opened->currentTime(), 0.2, 1e-9);
}

TEST(PulseAudioFilePlayerFilesTest, WithoutAServerPlayRefuses) {
    testsupport::TemporaryDirectory folder;
    PulseAudioFilePlayer player(clipDecoder(), "unix:" + (folder.path() / "none").string());
    auto opened = player.open(folder.write("tone.wav", toneWAV(440, 0.2)), [] {});
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(test::eventually([&] { return !opened->play(); }, playbackBound));
    EXPECT_FALSE(opened->isPlaying());
}

class PulseAudioFilePlayerTest : public testsupport::ScrivetMicTest {
protected:
    void SetUp() override {
        ScrivetMicTest::SetUp();
        if (!IsSkipped()) record();
    }

    // Plays `file` to its end and answers what scrivet_mic heard meanwhile, from the first sample on.
    std::vector<float> playToTheEnd(const std::filesystem::path& file, std::atomic<int>& ends, double& length) {
        PulseAudioFilePlayer player(clipDecoder());
        auto playback = player.open(file, [&] { ++ends; });
        EXPECT_NE(playback, nullptr);
        if (!playback) return {};
        length = playback->duration();
        const auto before = recorded().size();
        EXPECT_TRUE(playback->play());
        EXPECT_TRUE(mainQueue->runUntil([&] { return ends.load() > 0; }, playbackBound)) << "no end of file";
        EXPECT_FALSE(playback->isPlaying());
        EXPECT_NEAR(playback->currentTime(), length, 0.05);
        // Another half second of what the microphone hears: the tail, and room for a second end.
        const auto settled = recorded().size() + toneRate / 2;
        EXPECT_TRUE(mainQueue->runUntil([&] { return recorded().size() > settled; }, playbackBound));
        playback.reset();
        auto samples = recorded();
        return {samples.begin() + std::ptrdiff_t(before), samples.end()};
    }

    // The seconds above a tenth of full scale, and the pitch there from the zero crossings.
    static std::pair<double, double> loudSpan(const std::vector<float>& samples) {
        std::size_t first = samples.size(), last = 0, crossings = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (std::abs(samples[i]) <= 0.1f) continue;
            first = std::min(first, i);
            last = i;
        }
        if (first >= last) return {0, 0};
        for (std::size_t i = first + 1; i <= last; ++i) crossings += (samples[i] < 0) != (samples[i - 1] < 0) ? 1 : 0;
        const double seconds = double(last - first) / toneRate;
        return {seconds, double(crossings) / 2 / seconds};
    }

    testsupport::TemporaryDirectory folder;
};

TEST_F(PulseAudioFilePlayerTest, AWavAndAnAACClipPlayOutWholeAtTheirPitchAndEndOnce) {
    const auto wav = toneWAV(440, 0.8);
    const auto clip = ClipStorage::encodeAAC(wav, toneRate);
    ASSERT_TRUE(clip.has_value()) << "the clip encoder made nothing";
    const std::pair<const char*, std::filesystem::path> cases[] = {
        {"wav", folder.write("tone.wav", wav)},
        {"m4a", folder.write("tone.m4a", *clip)},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        std::atomic<int> ends{0};
        double length = 0;
        const auto heard = playToTheEnd(file, ends, length);
        EXPECT_NEAR(length, 0.8, 0.05);
        const auto [seconds, pitch] = loudSpan(heard);
        EXPECT_NEAR(seconds, 0.8, 0.08);
        EXPECT_NEAR(pitch, 440, 15);
        EXPECT_EQ(ends.load(), 1);
    }
}

TEST_F(PulseAudioFilePlayerTest, PausedPlaybackHoldsItsPositionAndASeekPlaysFromThere) {
    PulseAudioFilePlayer player(clipDecoder());
    std::atomic<int> ends{0};
    auto playback = player.open(folder.write("long.wav", toneWAV(300, 3.0)), [&] { ++ends; });
    ASSERT_NE(playback, nullptr);
    ASSERT_TRUE(playback->play());
    ASSERT_TRUE(test::eventually([&] { return playback->currentTime() > 0.3; }, playbackBound));
    playback->pause();
    const double held = playback->currentTime();
    const auto heard = recorded().size();
    ASSERT_TRUE(mainQueue->runUntil([&] { return recorded().size() > heard + toneRate / 2; }, playbackBound));
    EXPECT_NEAR(playback->currentTime(), held, 0.02);
    playback->setCurrentTime(2.7);
    EXPECT_NEAR(playback->currentTime(), 2.7, 0.02);
    ASSERT_TRUE(playback->play());
    ASSERT_TRUE(mainQueue->runUntil([&] { return ends.load() > 0; }, playbackBound)) << "no end after the seek";
    EXPECT_EQ(ends.load(), 1);
}

} // namespace
} // namespace scrivet
