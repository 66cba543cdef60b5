// The WAV reader of the upload over hostile RIFF files: odd chunks, truncation, sizes near 2^32, extra
// chunks and wrong formats give nothing, never a crash or an allocation beyond the input.

#include "ScrivetCore/Audio/FlacEncoder.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"

#include "AudioTestSignals.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace scrivet {
namespace {

using ParsedWAV = FlacEncoder::ParsedWAV;

// The braces build a string of exactly two characters, so zero bytes survive; 1 becomes 01 00.
// Bits above the low 16 are dropped.
std::string u16le(std::uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
// The low half goes first: 16000 is 0x3E80 and becomes 80 3E 00 00.
std::string u32le(std::uint32_t v) { return u16le(v & 0xFFFF) + u16le(v >> 16); }

std::string fmtPayload(std::uint32_t tag = 1, std::uint32_t channels = 1, std::uint32_t rate = 16000,
                       std::uint32_t bits = 16) {
    // The defaults give an alignment of 2 and a byte rate of 32000. With the rate 0xFFFFFFFF the
    // product wraps to 0xFFFFFFFE, which is defined for unsigned values, and the reader is still
    // expected to accept that file.
    const std::uint32_t align = channels * (bits / 8);
    return u16le(tag) + u16le(channels) + u32le(rate) + u32le(rate * align) + u16le(align) + u16le(bits);
}

// One chunk: identifier, the declared size (the payload's own unless given), the payload, and the pad
// byte after an odd payload unless left out.
std::string chunk(std::string_view id, std::string_view payload, std::optional<std::uint32_t> declared = std::nullopt,
                  bool pad = true) {
    std::string out(id);
    // A declared size lets a case lie about the length while the payload stays as it is. The pad
    // byte is not counted: "abc" declares 3 but takes 4 bytes.
    out += u32le(declared.value_or(static_cast<std::uint32_t>(payload.size())));
    out += payload;
    // Padding follows the real payload length, not the declared one.
    if (pad && payload.size() % 2 == 1) out += '\0';
    return out;
}

std::string riff(std::string_view body, std::string_view form = "WAVE") {
    // The 4 counts the form name, which lies inside the RIFF size; the eight bytes before it do
    // not count.
    return "RIFF" + u32le(static_cast<std::uint32_t>(4 + body.size())) + std::string(form) + std::string(body);
}

const std::string fmt16k = chunk("fmt ", fmtPayload());
// Six bytes, so adding one more makes an odd data chunk with three whole samples and a leftover
// byte.
const std::string threeSamples = u16le(1) + u16le(0xFFFF) + u16le(0x8000); // 1, −1, −32768

// One input file and what the reader must return for it; an empty expected means the file must be
// refused.
struct ReaderCase {
    const char* name;
    std::string file;
    std::optional<ParsedWAV> expected;
};

// Prints the case name alone, since the file holds binary bytes.
void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.name; }

ParsedWAV parsed(std::vector<std::int16_t> samples, std::int64_t rate = 16000) { return {std::move(samples), rate}; }

std::vector<ReaderCase> readerCases() {
    const std::string data3 = chunk("data", threeSamples);
    const std::string list = chunk("LIST", "INFOISFT" + u32le(4) + "abcd");
    // Accepted files come first, then mostly refused ones. In CanonicalFile, 0.5 * 32767 = 16383.5
    // is cut to 16383. In the case without a pad byte the walk skips the d of "data", so the next
    // size is read as 0x01000000 and runs past the end. Seven trailing bytes are too few for a
    // chunk header and are ignored, but a full header with a huge size is refused. In
    // ChunkSizeThatWraps32Bits, header 8, size 0xFFFFFFF7 and pad 1 add up to 0 in 32 bits, which
    // would leave a 32-bit walk standing still.
    return {
        {"CanonicalFile", WAVEncoder::encode(std::vector<float>{0.5f, -0.5f}, 16000, 1.0f), parsed({16383, -16383})},
        {"EmptyData", riff(fmt16k + chunk("data", "")), parsed({})},
        {"ListBetweenFmtAndData", riff(fmt16k + list + data3), parsed({1, -1, -32768})},
        {"DataBeforeFmt", riff(data3 + fmt16k), parsed({1, -1, -32768})},
        {"OddChunkWithPadByte", riff(fmt16k + chunk("junk", "abc") + data3), parsed({1, -1, -32768})},
        {"OddChunkWithoutPadByteMisalignsTheWalk", riff(fmt16k + chunk("junk", "abc", std::nullopt, false) + data3),
         std::nullopt},
        {"OddDataKeepsWholeSamples", riff(fmt16k + chunk("data", threeSamples + "\x7F")), parsed({1, -1, -32768})},
        {"OddDataAtTheEndWithoutPad", riff(fmt16k + chunk("data", threeSamples + "\x7F", std::nullopt, false)),
         parsed({1, -1, -32768})},
        {"LaterDataReplacesEarlier", riff(chunk("data", u16le(9)) + fmt16k + data3), parsed({1, -1, -32768})},
        {"LaterFmtReplacesTheRate", riff(fmt16k + chunk("fmt ", fmtPayload(1, 1, 11025)) + data3),
         parsed({1, -1, -32768}, 11025)},
        {"FmtWithExtensionBytes", riff(chunk("fmt ", fmtPayload() + u16le(0)) + data3), parsed({1, -1, -32768})},
        {"RateFromTheFmtChunk", riff(chunk("fmt ", fmtPayload(1, 1, 11025)) + data3), parsed({1, -1, -32768}, 11025)},
        {"HugeRateIsStillARate", riff(chunk("fmt ", fmtPayload(1, 1, 0xFFFFFFFF)) + data3),
         parsed({1, -1, -32768}, 0xFFFFFFFF)},
        {"RiffSizeFieldIsNotTrusted", "RIFF" + u32le(0xFFFFFFFF) + "WAVE" + fmt16k + data3, parsed({1, -1, -32768})},
        {"TrailingBytesShorterThanAHeader", riff(fmt16k + data3) + "1234567", parsed({1, -1, -32768})},

        {"ShorterThan44Bytes", riff(fmt16k + chunk("data", "")).substr(0, 43), std::nullopt},
        {"NotRiff", "RIFX" + riff(fmt16k + data3).substr(4), std::nullopt},
        {"NotWave", riff(fmt16k + data3, "AVI "), std::nullopt},
        {"NoFmt", riff(chunk("LIST", std::string(20, 'x')) + data3), std::nullopt},
        {"NoData", riff(fmt16k + chunk("LIST", std::string(20, 'x'))), std::nullopt},
        {"RateZero", riff(chunk("fmt ", fmtPayload(1, 1, 0)) + data3), std::nullopt},
        {"Stereo", riff(chunk("fmt ", fmtPayload(1, 2)) + data3), std::nullopt},
        {"EightBit", riff(chunk("fmt ", fmtPayload(1, 1, 16000, 8)) + data3), std::nullopt},
        {"TwentyFourBit", riff(chunk("fmt ", fmtPayload(1, 1, 16000, 24)) + data3), std::nullopt},
        {"FloatFormat", riff(chunk("fmt ", fmtPayload(3, 1, 16000, 32)) + data3), std::nullopt},
        {"FloatTagWith16Bits", riff(chunk("fmt ", fmtPayload(3)) + data3), std::nullopt},
        {"ExtensibleFormat", riff(chunk("fmt ", fmtPayload(0xFFFE) + u16le(22) + std::string(22, '\0')) + data3),
         std::nullopt},
        {"FmtShorterThan16", riff(chunk("fmt ", fmtPayload().substr(0, 14)) + data3 + std::string(8, '\0')),
         std::nullopt},
        {"AnInvalidFmtAnywhereRefuses", riff(fmt16k + data3 + chunk("fmt ", fmtPayload(1, 2))), std::nullopt},
        {"DataClaimsOneByteMore", riff(fmt16k + chunk("data", threeSamples, 7)), std::nullopt},
        {"DataClaimsNearly4GiB", riff(fmt16k + chunk("data", threeSamples, 0xFFFFFFF0)), std::nullopt},
        {"DataClaims4GiB", riff(fmt16k + chunk("data", threeSamples, 0xFFFFFFFF)), std::nullopt},
        {"ChunkSizeThatWraps32Bits", riff(fmt16k + chunk("junk", "", 0xFFFFFFF7) + data3), std::nullopt},
        {"FmtSizeThatWraps32Bits", riff(chunk("fmt ", fmtPayload(), 0xFFFFFFF8) + data3), std::nullopt},
        {"TrailingHeaderWithHugeSize", riff(fmt16k + data3) + "LIST" + u32le(0x7FFFFFFF), std::nullopt},
    };
}

class ParseCanonicalWAV : public testing::TestWithParam<ReaderCase> {};

TEST_P(ParseCanonicalWAV, ReadsWhatTheChunksHoldOrNothing) {
    const auto& c = GetParam();
    EXPECT_EQ(FlacEncoder::parseCanonicalWAV(c.file), c.expected);
    // Reading and encoding have different limits: HugeRateIsStillARate parses with the rate
    // 0xFFFFFFFF, yet encodeWAV must give nothing unless canEncode takes the rate. Where both
    // succeed, the shortcut must match parsing and encoding separately, byte for byte.
    if (c.expected && FlacEncoder::canEncode(c.expected->sampleRate))
        EXPECT_EQ(FlacEncoder::encodeWAV(c.file), FlacEncoder::encode(c.expected->samples, c.expected->sampleRate));
    else
        EXPECT_EQ(FlacEncoder::encodeWAV(c.file), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Files, ParseCanonicalWAV, testing::ValuesIn(readerCases()),
                         [](const testing::TestParamInfo<ReaderCase>& param) { return std::string(param.param.name); });

TEST(ParseCanonicalWAVTruncation, EveryCutOfAFileIsRefused) {
    // The data chunk is last on purpose: a cut either removes it, breaks its header or leaves
    // fewer than its declared 40 bytes. With another chunk after it, some cuts would leave a
    // complete, readable file.
    const std::string full =
        riff(fmt16k + chunk("LIST", "INFOISFT" + u32le(3) + "abc") + chunk("data", std::string(40, '\x11')));
    // Shows the uncut file is readable, since otherwise the loop would pass for a file refused for
    // some unrelated reason.
    ASSERT_TRUE(FlacEncoder::parseCanonicalWAV(full));
    for (std::size_t length = 0; length < full.size(); ++length)
        EXPECT_EQ(FlacEncoder::parseCanonicalWAV(full.substr(0, length)), std::nullopt) << length << " bytes";
}

TEST(ParseCanonicalWAVRoundTrip, ReadsBackWhatTheWriterWrote) {
    for (const std::int64_t rate : {8000, 16000, 11025, 44100, 48000}) {
        // Adds the rate to failure messages, as the index alone would not tell which pass failed.
        SCOPED_TRACE(rate);
        const auto audio = testsupport::speechLike(5000, static_cast<double>(rate), 31);
        const std::string wav = WAVEncoder::encode(audio, rate, 1.5f);
        const auto read = FlacEncoder::parseCanonicalWAV(wav);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->sampleRate, rate);
        // Equal sizes are needed before the loop indexes both vectors.
        ASSERT_EQ(read->samples.size(), audio.size());
        for (std::size_t i = 0; i < audio.size(); ++i) {
            const float v = 1.5f * audio[i];
            // Repeats the writer's scaling: limit to -1 and 1, multiply by 32767, cut toward zero.
            // So 0.5 gives 16383, -1.2 gives -32767 and 1.2 gives 32767; -32768 is not reached.
            ASSERT_EQ(read->samples[i], static_cast<std::int16_t>(v < 1 ? std::max(v, -1.0f) * 32767 : 32767)) << i;
        }
    }
}

TEST(EncodeWAV, RefusesRatesTheEncoderCannotCode) {
    const std::string data3 = chunk("data", threeSamples);
    EXPECT_EQ(FlacEncoder::encodeWAV(riff(chunk("fmt ", fmtPayload(1, 1, 100000)) + data3)), std::nullopt);
    // One above the 65535 that the signal table encodes, so this pins the edge for rates written
    // out in the frame header.
    EXPECT_EQ(FlacEncoder::encodeWAV(riff(chunk("fmt ", fmtPayload(1, 1, 65536)) + data3)), std::nullopt);
    EXPECT_EQ(FlacEncoder::encodeWAV(WAVEncoder::encode(std::vector<float>{0.1f}, -5, 1.0f)), std::nullopt)
        << "a rate the writer could not hold is refused by the reader";
    const auto empty = FlacEncoder::encodeWAV(riff(fmt16k + chunk("data", "")));
    ASSERT_TRUE(empty);
    // An empty recording is headers alone: 4 bytes of marker, 4 of block header and 34 of
    // STREAMINFO, with no audio frame.
    EXPECT_EQ(empty->size(), 42u);
    // 96000 is larger than the refused 65536 but has its own FLAC rate code, so the check cannot
    // be a plain upper limit.
    EXPECT_EQ(FlacEncoder::encodeWAV(riff(chunk("fmt ", fmtPayload(1, 1, 96000)) + data3)),
              FlacEncoder::encode(std::vector<std::int16_t>{1, -1, -32768}, 96000));
}

} // namespace
} // namespace scrivet
