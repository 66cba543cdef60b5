/*
 * Encodes small sample vectors and checks the resulting WAV bytes: first the header fields, then
 * the conversion from float to 16-bit samples, then wrapping of ready PCM and the duration
 * arithmetic. Two helpers read little-endian values back out of the string, so expected numbers
 * can be written as plain integers, while short outputs are compared as hex text. Both helpers
 * index without a bounds check, so a test has to know the output is long enough before it uses
 * them. The sample reader also relies on the data starting at byte 44.
 */
#include "ScrivetCore/Audio/WAVEncoder.hpp"

#include "AudioTestSignals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace scrivet {
namespace {

using testsupport::hexBytes;

// Starts at the highest byte, at + 3, and shifts down to the lowest: 80 3E 00 00 reads as 0x3E80,
// which is 16000. The unsigned char cast keeps bytes from 0x80 up from being sign-extended into
// the upper bits.
std::uint32_t readU32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// Sample 1 sits at bytes 46 and 47. The low byte comes first and the final cast restores the sign,
// so 01 80 becomes 0x8001, that is -32767.
std::int16_t sampleAt(std::string_view wav, std::size_t index) {
    const std::size_t at = 44 + 2 * index;
    return static_cast<std::int16_t>(static_cast<unsigned char>(wav[at]) | static_cast<unsigned char>(wav[at + 1]) << 8);
}

TEST(WAVEncoderHeader, EmptyTakeIsTheBare44ByteHeader) {
    const std::string wav = WAVEncoder::encode({}, 16000, 1.0f);
    // With no samples the RIFF size is 0x24 = 36 and the data size 0. The rate 0x3E80 is 16000 and
    // the byte rate 0x7D00 is 32000, two bytes per mono sample.
    EXPECT_EQ(hexBytes(wav), "52 49 46 46 24 00 00 00 57 41 56 45 66 6D 74 20 "
                             "10 00 00 00 01 00 01 00 80 3E 00 00 00 7D 00 00 "
                             "02 00 10 00 64 61 74 61 00 00 00 00");
}

TEST(WAVEncoderHeader, SizesAndRateFollowTheSamples) {
    struct Case {
        std::size_t count;
        std::int64_t rate;
    };
    for (const Case c : {Case{1, 16000}, Case{6400, 16000}, Case{3, 44100}, Case{5, 11025}, Case{2, 1}}) {
        SCOPED_TRACE(testing::Message() << c.count << " samples at " << c.rate);
        const std::vector<float> samples(c.count, 0.1f);
        const std::string wav = WAVEncoder::encode(samples, c.rate, 1.0f);
        // This has to stop the test on a mismatch, because the reads below index into the header
        // without checking.
        ASSERT_EQ(wav.size(), 44 + 2 * c.count);
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        // The RIFF size leaves out its own eight bytes of tag and length: 44 - 8 = 36, plus two
        // bytes per sample. For 6400 samples that is 12836.
        EXPECT_EQ(readU32(wav, 4), 36 + 2 * c.count);
        EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(hexBytes(wav.substr(16, 8)), "10 00 00 00 01 00 01 00");
        EXPECT_EQ(readU32(wav, 24), c.rate);
        EXPECT_EQ(readU32(wav, 28), 2 * c.rate);
        EXPECT_EQ(hexBytes(wav.substr(32, 4)), "02 00 10 00");
        EXPECT_EQ(wav.substr(36, 4), "data");
        EXPECT_EQ(readU32(wav, 40), 2 * c.count);
    }
    EXPECT_EQ(WAVEncoder::encode(std::vector<float>(6400), 16000, 1.0f).size(), 12844u) << "0.4 s of canonical data";
    EXPECT_EQ(hexBytes(WAVEncoder::encode({}, 16000, 1.0f).substr(24, 8)), "80 3E 00 00 00 7D 00 00");
}

TEST(WAVEncoderHeader, RatesTheHeaderCannotHoldAreWrittenAsZeroNotWrapped) {
    // 2 × rate must fit the 32-bit byte-rate field; a wrapped field would describe other audio.
    EXPECT_EQ(readU32(WAVEncoder::encode({}, WAVEncoder::maxSampleRate, 1.0f), 24), 0x7FFFFFFFu);
    // Twice 0x7FFFFFFF is 0xFFFFFFFE, which still fits 32 bits, so this is the highest rate whose
    // two fields are both true.
    EXPECT_EQ(readU32(WAVEncoder::encode({}, WAVEncoder::maxSampleRate, 1.0f), 28), 0xFFFFFFFEu);
    // One above the maximum would fit the rate field itself, but its double is 2^32. Both fields
    // are therefore zeroed together, not just the one that overflows.
    for (const std::int64_t rate : {std::int64_t{-1}, std::int64_t{-16000}, WAVEncoder::maxSampleRate + 1,
                                    std::int64_t{1} << 32, std::numeric_limits<std::int64_t>::min()}) {
        SCOPED_TRACE(rate);
        const std::string wav = WAVEncoder::encode(std::vector<float>{0.5f}, rate, 1.0f);
        EXPECT_EQ(readU32(wav, 24), 0u);
        EXPECT_EQ(readU32(wav, 28), 0u);
        EXPECT_EQ(sampleAt(wav, 0), 16383) << "the samples are still written";
    }
}

TEST(WAVEncoderSamples, ConvertBySingleGainClipAndTruncation) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float sample;
        float gain;
        std::int16_t expected;
    };
    // The gain is applied first, then the clip to ±1, then the scaling by 32767 and truncation
    // toward zero. So 0.3 at gain 4 is 1.2, clipped to 32767, and -0.5 gives -16383.5, cut to
    // -16383. A NaN in either the sample or the gain comes out as positive full scale.
    const std::vector<Case> cases = {
        {1.0f, 1.0f, 32767},         {-1.0f, 1.0f, -32767},      {0.5f, 1.0f, 16383},   {-0.5f, 1.0f, -16383},
        {0.0f, 1.0f, 0},             {-0.0f, 1.0f, 0},           {1e-5f, 1.0f, 0},      {-1e-5f, 1.0f, 0},
        {0.99999994f, 1.0f, 32766},  {1e-4f, 1.0f, 3},          {2.0f, 1.0f, 32767},   {-1.5f, 1.0f, -32767}, {-1e-4f, 1.0f, -3},
        {0.25f, 4.0f, 32767},        {0.3f, 4.0f, 32767},        {-0.3f, 4.0f, -32767}, {0.1f, 3.0f, 9830},
        {nan, 1.0f, 32767},          {-nan, 1.0f, 32767},        {inf, 1.0f, 32767},    {-inf, 1.0f, -32767},
        {0.5f, nan, 32767},          {0.5f, 0.0f, 0},            {0.5f, -1.0f, -16383},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "sample " << c.sample << " gain " << c.gain);
        const std::string wav = WAVEncoder::encode(std::vector<float>{c.sample}, 16000, c.gain);
        EXPECT_EQ(sampleAt(wav, 0), c.expected);
    }
}

TEST(WAVEncoderSamples, AreLittleEndianInInputOrderAndNeverMinus32768) {
    const std::string wav = WAVEncoder::encode(std::vector<float>{1.0f, -1.0f, 0.5f, -0.5f, -2.0f}, 16000, 1.0f);
    // -2.0 clips to the same 01 80 as -1.0. The range is symmetric, so the bytes 00 80 for -32768
    // do not occur.
    EXPECT_EQ(hexBytes(wav.substr(44)), "FF 7F 01 80 FF 3F 01 C0 01 80");
}

TEST(WAVEncoderSamples, WrappedPCMKeepsItsBytesUnderTheSameHeaderAsEncode) {
    const std::vector<float> samples = {0.5f, -0.25f, 1.0f, -1.0f, 0.0f};
    const std::string encoded = WAVEncoder::encode(samples, 16000, 1.0f);
    const std::string pcm = encoded.substr(44);
    EXPECT_EQ(WAVEncoder::wrapPCM16(pcm, 16000), encoded);
    // An odd last byte is no sample; nothing at all is the bare header.
    EXPECT_EQ(WAVEncoder::wrapPCM16(pcm + "\x7f", 16000), encoded);
    EXPECT_EQ(WAVEncoder::wrapPCM16("", 16000), WAVEncoder::encode({}, 16000, 1.0f));
    // Wrapping follows the same rule as encoding for a rate the header cannot hold.
    EXPECT_EQ(readU32(WAVEncoder::wrapPCM16(pcm, -1), 24), 0u);
}

TEST(WAVEncoderDuration, IsSamplesOverRateAndZeroWithoutARate) {
    EXPECT_EQ(WAVEncoder::duration(32000, 16000), 2.0);
    // Exact equality is sound here, since one correctly rounded division yields the double nearest
    // to 0.4.
    EXPECT_EQ(WAVEncoder::duration(6400, 16000), 0.4);
    EXPECT_EQ(WAVEncoder::duration(1, 16000), 1.0 / 16000);
    EXPECT_EQ(WAVEncoder::duration(0, 16000), 0.0);
    EXPECT_EQ(WAVEncoder::duration(44100, 44100), 1.0);
    // A zero or negative rate returns 0 instead of dividing, so callers do not receive infinity or
    // a negative length.
    EXPECT_EQ(WAVEncoder::duration(32000, 0), 0.0);
    EXPECT_EQ(WAVEncoder::duration(32000, -16000), 0.0);
}

} // namespace
} // namespace scrivet
