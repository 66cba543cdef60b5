// The encoder's files checked by Debian's reference FLAC tools: accepted without a warning, STREAMINFO as
// written, and decoded back to exactly the samples given.

#include "ScrivetCore/Audio/FlacEncoder.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"

#include "AudioTestSignals.hpp"
#include "FlacTestSignals.hpp"
#include "ReferenceFlac.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace scrivet {
namespace {

using testsupport::ReferenceFlac;
using testsupport::FlacSignal;
using testsupport::flacSignals;

// One table entry supplies the signal for each run of this fixture. The reference member is built
// before SetUp runs, so its constructor runs even where the tools are missing; a skip in SetUp
// then keeps the test body from running.
class FlacReferenceDecoder : public testing::TestWithParam<FlacSignal> {
protected:
    void SetUp() override {
        if (!ReferenceFlac::available()) GTEST_SKIP() << "flac and metaflac (Debian package flac) are not installed";
    }
    ReferenceFlac reference;
};

TEST_P(FlacReferenceDecoder, AcceptsTheFileAndDecodesTheExactSamples) {
    const FlacSignal& signal = GetParam();
    const std::vector<std::int16_t> samples = signal.samples();
    // viaWAV gives an empty vector when the WAV reader refuses its file, so without this stop a
    // broken signal would pass as an empty recording.
    ASSERT_FALSE(samples.empty());
    ASSERT_TRUE(FlacEncoder::canEncode(signal.rate));
    const std::string flac = FlacEncoder::encode(samples, signal.rate);

    const auto check = reference.test(flac);
    EXPECT_TRUE(check.accepted) << check.messages;
    // A file can be accepted and still draw a warning, so silence is required as well.
    EXPECT_EQ(check.messages, "");

    const auto info = reference.streamInfo(flac);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->sampleRate, signal.rate);
    EXPECT_EQ(info->channels, 1);
    EXPECT_EQ(info->bitsPerSample, 16);
    EXPECT_EQ(info->totalSamples, static_cast<std::int64_t>(samples.size()));
    // Both limits stay at 4096 even for OneSample, whose only block holds 1 sample, because
    // STREAMINFO's minimum leaves out the last block.
    EXPECT_EQ(info->minBlockSize, 4096);
    EXPECT_EQ(info->maxBlockSize, 4096);

    const auto decoded = reference.decode(flac);
    ASSERT_TRUE(decoded);
    // The loop below indexes decoded up to samples.size(), so unequal lengths must end the test
    // here.
    ASSERT_EQ(decoded->size(), samples.size());
    // Stopping at the first mismatch reports one position instead of two long vectors; 4096, for
    // instance, would point at the start of the second block.
    std::size_t firstDifference = 0;
    while (firstDifference < samples.size() && (*decoded)[firstDifference] == samples[firstDifference]) ++firstDifference;
    EXPECT_EQ(firstDifference, samples.size()) << "first differing sample";
}

// The signal's name becomes part of the test name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Signals, FlacReferenceDecoder, testing::ValuesIn(flacSignals()),
                         [](const testing::TestParamInfo<FlacSignal>& param) { return param.param.name; });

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
    // An empty result also differs from the one-sample vector, so a refused decode fails here too.
    EXPECT_EQ(reference.decode(oneZero), std::vector<std::int16_t>{0});
    std::string badCrc = oneZero;
    // Only the last byte changes, from B0 to B1, so the stored checksum is wrong while the audio
    // data stays intact.
    badCrc.back() = static_cast<char>(0xB1);
    EXPECT_FALSE(reference.test(badCrc).accepted) << "the reference decoder checks every frame's CRC-16";

    const std::string wav = WAVEncoder::encode(testsupport::speechLike(48000, 16000, 29), 16000, 1.0f);
    const auto flac = FlacEncoder::encodeWAV(wav);
    ASSERT_TRUE(flac);
    EXPECT_TRUE(reference.test(*flac).accepted);
    const auto decoded = reference.decode(*flac);
    ASSERT_TRUE(decoded);
    // The expected samples come from the WAV reader, not the float audio, since writing the WAV
    // has already rounded them to 16 bits.
    EXPECT_EQ(*decoded, FlacEncoder::parseCanonicalWAV(wav)->samples);
    EXPECT_LT(flac->size(), wav.size()) << "speech compresses";
}

} // namespace
} // namespace scrivet
