// The encoder's files checked by Debian's reference FLAC tools: accepted without a warning, STREAMINFO as
// written, and decoded back to exactly the samples given.

#include "ScrivetCore/Audio/FlacEncoder.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"

#include "AudioTestSignals.hpp"
#include "ReferenceFlac.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace scrivet {
namespace {

using testsupport::ReferenceFlac;
using testsupport::TestRandom;

// Samples as the upload sees them: float audio through the canonical WAV writer and the WAV reader.
std::vector<std::int16_t> viaWAV(const std::vector<float>& audio, std::int64_t rate, float gain = 1.0f) {
    auto parsed = FlacEncoder::parseCanonicalWAV(WAVEncoder::encode(audio, rate, gain));
    return parsed ? parsed->samples : std::vector<std::int16_t>{};
}

std::vector<std::int16_t> generated(std::size_t n, const std::function<std::int16_t(std::size_t)>& f) {
    std::vector<std::int16_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = f(i);
    return out;
}

struct Signal {
    std::string name;
    std::int64_t rate;
    std::function<std::vector<std::int16_t>()> samples;
};

void PrintTo(const Signal& signal, std::ostream* out) { *out << signal.name << " at " << signal.rate << " Hz"; }

std::vector<Signal> signals() {
    using namespace testsupport;
    return {
        {"Silence", 16000, [] { return std::vector<std::int16_t>(10000, 0); }},
        {"Ramp", 16000, [] { return generated(40000, [](std::size_t i) { return static_cast<std::int16_t>(int(i) - 20000); }); }},
        {"Sine440", 16000, [] { return viaWAV(sine(16000, 440, 16000, 0.5), 16000); }},
        {"WhiteNoise", 16000, [] { return viaWAV(whiteNoise(20000, 1.0, 21), 16000); }},
        {"FullRangeInt16Noise", 16000, [] {
             TestRandom random(22);
             return generated(9000, [&](std::size_t) { return random.pcm16(); });
         }},
        {"ClippedLoudSine", 16000, [] { return viaWAV(sine(12000, 300, 16000, 0.9), 16000, 4.0f); }},
        {"AlternatingExtremes", 16000, [] {
             return generated(5000, [](std::size_t i) { return static_cast<std::int16_t>(i % 2 ? -32768 : 32767); });
         }},
        {"LoneImpulses", 16000, [] {
             return generated(9000, [](std::size_t i) { return static_cast<std::int16_t>(i % 3000 == 1500 ? 32767 : 0); });
         }},
        {"OneSample", 16000, [] { return std::vector<std::int16_t>{-12345}; }},
        {"TwoSamples", 16000, [] { return std::vector<std::int16_t>{7, -7}; }},
        {"Exactly4096", 16000, [] { return viaWAV(sine(4096, 1000, 16000, 0.3), 16000); }},
        {"Exactly4097", 16000, [] { return viaWAV(whiteNoise(4097, 0.05, 23), 16000); }},
        {"ShortLastBlockOf17", 16000, [] { return viaWAV(sine(2 * 4096 + 17, 220, 16000, 0.7), 16000); }},
        {"Parabola", 16000, [] { return generated(181, [](std::size_t i) { return static_cast<std::int16_t>(i * i); }); }},
        {"SpeechPast128Frames", 16000, [] { return viaWAV(speechLike(129 * 4096 + 100, 16000, 24), 16000); }},
        {"Rate8000", 8000, [] { return viaWAV(speechLike(12000, 8000, 25), 8000); }},
        {"Rate11025Explicit", 11025, [] { return viaWAV(sine(11025, 523.25, 11025, 0.6), 11025); }},
        {"Rate22050", 22050, [] { return viaWAV(speechLike(10000, 22050, 26), 22050); }},
        {"Rate44100", 44100, [] { return viaWAV(sine(44100, 440, 44100, 0.8), 44100); }},
        {"Rate48000", 48000, [] { return viaWAV(whiteNoise(10000, 0.2, 27), 48000); }},
        {"Rate96000", 96000, [] { return viaWAV(sine(9000, 1000, 96000, 0.5), 96000); }},
        {"Rate7350Explicit", 7350, [] { return viaWAV(speechLike(8000, 7350, 28), 7350); }},
        {"Rate65535Explicit", 65535, [] { return viaWAV(sine(5000, 200, 65535, 0.5), 65535); }},
    };
}

class FlacReferenceDecoder : public testing::TestWithParam<Signal> {
protected:
    void SetUp() override {
        if (!ReferenceFlac::available()) GTEST_SKIP() << "flac and metaflac (Debian package flac) are not installed";
    }
    ReferenceFlac reference;
};

TEST_P(FlacReferenceDecoder, AcceptsTheFileAndDecodesTheExactSamples) {
    const Signal& signal = GetParam();
    const std::vector<std::int16_t> samples = signal.samples();
    ASSERT_FALSE(samples.empty());
    ASSERT_TRUE(FlacEncoder::canEncode(signal.rate));
    const std::string flac = FlacEncoder::encode(samples, signal.rate);

    const auto check = reference.test(flac);
    EXPECT_TRUE(check.accepted) << check.messages;
    EXPECT_EQ(check.messages, "");

    const auto info = reference.streamInfo(flac);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->sampleRate, signal.rate);
    EXPECT_EQ(info->channels, 1);
    EXPECT_EQ(info->bitsPerSample, 16);
    EXPECT_EQ(info->totalSamples, static_cast<std::int64_t>(samples.size()));
    EXPECT_EQ(info->minBlockSize, 4096);
    EXPECT_EQ(info->maxBlockSize, 4096);

    const auto decoded = reference.decode(flac);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), samples.size());
    std::size_t firstDifference = 0;
    while (firstDifference < samples.size() && (*decoded)[firstDifference] == samples[firstDifference]) ++firstDifference;
    EXPECT_EQ(firstDifference, samples.size()) << "first differing sample";
}

INSTANTIATE_TEST_SUITE_P(Signals, FlacReferenceDecoder, testing::ValuesIn(signals()),
                         [](const testing::TestParamInfo<Signal>& param) { return param.param.name; });

TEST(FlacReferenceDecoderFiles, AcceptTheEmptyFileAndTheWAVPath) {
    if (!ReferenceFlac::available()) GTEST_SKIP() << "flac and metaflac (Debian package flac) are not installed";
    ReferenceFlac reference;
    const std::string empty = FlacEncoder::encode({}, 16000);
    const auto check = reference.test(empty);
    EXPECT_TRUE(check.accepted) << check.messages;
    EXPECT_EQ(check.messages, "");
    const auto info = reference.streamInfo(empty);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->totalSamples, 0);
    EXPECT_EQ(info->sampleRate, 16000);

    // The byte vectors pinned in the encoder's tests, checked here by the reference decoder itself.
    const std::string oneZero = testsupport::fromHex(
        "66 4C 61 43 80 00 00 22 10 00 10 00 00 00 00 00 00 00 03 E8 00 F0 00 00 00 01 "
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 FF F8 75 08 00 00 00 F7 00 00 00 C1 B0");
    EXPECT_TRUE(reference.test(oneZero).accepted);
    EXPECT_EQ(reference.decode(oneZero), std::vector<std::int16_t>{0});
    std::string badCrc = oneZero;
    badCrc.back() = static_cast<char>(0xB1);
    EXPECT_FALSE(reference.test(badCrc).accepted) << "the reference decoder checks every frame's CRC-16";

    const std::string wav = WAVEncoder::encode(testsupport::speechLike(48000, 16000, 29), 16000, 1.0f);
    const auto flac = FlacEncoder::encodeWAV(wav);
    ASSERT_TRUE(flac);
    EXPECT_TRUE(reference.test(*flac).accepted);
    const auto decoded = reference.decode(*flac);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, FlacEncoder::parseCanonicalWAV(wav)->samples);
    EXPECT_LT(flac->size(), wav.size()) << "speech compresses";
}

} // namespace
} // namespace scrivet
