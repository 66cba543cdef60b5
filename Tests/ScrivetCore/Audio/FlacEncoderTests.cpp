/*
 * Tests the FLAC encoder from its smallest parts up to whole files: bits are packed, checksummed
 * and put into headers, then residuals and Rice parameters decide the subframe, and subframes
 * become frames behind the stream information. Expected results are either literal bytes or come
 * from a second, plainer computation, such as a bit-by-bit CRC, a literal Rice search and a
 * literal encoder. Random inputs use fixed seeds. The later tests build on the earlier ones, so
 * when several fail, the first failing section is the best place to start.
 */
#include "ScrivetCore/Audio/FlacEncoder.hpp"

#include "AudioTestSignals.hpp"
#include "FlacTestSignals.hpp"
#include "LiteralFlac.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace scrivet {
namespace {

using testsupport::fromHex;
using testsupport::hexBytes;
using testsupport::TestRandom;

// --- Bit packing ---

TEST(FlacBitWriter, PacksMostSignificantBitFirstAndKeepsTheRestPending) {
    struct Write {
        std::uint32_t value;
        int bits;
    };
    // Here bytes holds the completed output in hex, and pending is the number of bits still
    // waiting for a full byte.
    struct Case {
        const char* name;
        std::vector<Write> writes;
        std::string bytes;
        int pending;
    };
    // In the case across two writes, 0x5 in 3 bits is 101 and 0x1B in 5 bits is 11011; together
    // they read 10111011, which is BB. With 7 bits pending, 32 more make 39: four whole bytes and
    // again 7 pending.
    const std::vector<Case> cases = {
        {"nothing for zero or negative counts", {{0xFF, 0}, {0xFF, -3}}, "", 0},
        {"a single bit stays pending", {{1, 1}}, "", 1},
        {"eight single bits make a byte", {{1, 1}, {0, 1}, {1, 1}, {0, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}, "AF", 0},
        {"the value is cut to its count", {{0xFFFF, 4}, {0, 4}}, "F0", 0},
        {"a byte across two writes", {{0x5, 3}, {0x1B, 5}}, "BB", 0},
        {"sixteen bits big-endian", {{0x1234, 16}}, "12 34", 0},
        {"a full 32-bit value", {{0xDEADBEEF, 32}}, "DE AD BE EF", 0},
        {"32 bits after 7 pending", {{0x7F, 7}, {0xFFFFFFFF, 32}}, "FF FF FF FF", 7},
        {"a count above 32 leads with zeros", {{0xFFFFFFFF, 40}}, "00 FF FF FF FF", 0},
        {"a 16-bit sample pattern of a negative value", {{static_cast<std::uint16_t>(std::int16_t{-2}), 16}}, "FF FE", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlacEncoder::BitWriter writer;
        for (const auto& w : c.writes) writer.write(w.value, w.bits);
        EXPECT_EQ(hexBytes(writer.bytes), c.bytes);
        EXPECT_EQ(writer.bitCount, c.pending);
    }
}

TEST(FlacBitWriter, PadsWithZeroBitsToTheNextByteOnly) {
    FlacEncoder::BitWriter writer;
    // With nothing pending there is nothing to pad, so no zero byte may appear.
    writer.padToByte();
    EXPECT_EQ(writer.bytes, "");
    writer.write(0x7, 3);
    // The three pending bits 111 are filled up to 11100000, which is E0.
    writer.padToByte();
    EXPECT_EQ(hexBytes(writer.bytes), "E0");
    EXPECT_EQ(writer.bitCount, 0);
    // A second call on a byte boundary must leave the output unchanged.
    writer.padToByte();
    EXPECT_EQ(hexBytes(writer.bytes), "E0");
}

// --- Checks ---

// A bit-by-bit CRC, independent of the encoder's table.
template <typename T>
T bitwiseCrc(std::string_view bytes, unsigned polynomial) {
    constexpr int width = 8 * sizeof(T);
    unsigned crc = 0;
    const unsigned top = 1u << (width - 1);
    // A shift by the full 32 bits would be undefined for a 32-bit unsigned, so that width gets its
    // mask directly. For 8 bits the mask is 0xFF.
    const unsigned mask = (width == 32 ? ~0u : (1u << width) - 1);
    for (const char c : bytes) {
        // The byte enters at the top of the register: shifted by 0 for a CRC-8 and by 8 for a
        // CRC-16. The cast to unsigned char keeps bytes from 0x80 up from being sign-extended into
        // higher bits.
        crc ^= static_cast<unsigned>(static_cast<unsigned char>(c)) << (width - 8);
        // When the top bit is about to leave, the polynomial is folded in. With width 8 and
        // polynomial 0x07, 0x80 becomes 0x100 ^ 0x07 = 0x107, and the mask cuts it to 0x07.
        for (int bit = 0; bit < 8; ++bit) crc = ((crc & top) ? (crc << 1) ^ polynomial : crc << 1) & mask;
    }
    return static_cast<T>(crc);
}

TEST(FlacChecks, MatchTheCatalogueCheckValuesAndABitwiseCrc) {
    EXPECT_EQ(FlacEncoder::crc8("123456789"), 0xF4);     // CRC-8/SMBUS
    EXPECT_EQ(FlacEncoder::crc16("123456789"), 0xFEE8);  // CRC-16/UMTS
    // Both checks start from zero and apply no final inversion, so empty input gives 0.
    EXPECT_EQ(FlacEncoder::crc8(""), 0);
    EXPECT_EQ(FlacEncoder::crc16(""), 0);
    // These are the header bytes of a first full frame at 16 kHz; the frame tests below expect the
    // same C7 after them.
    EXPECT_EQ(FlacEncoder::crc8(fromHex("FF F8 75 08 00 0F FF")), 0xC7);
    TestRandom random(7);
    for (int round = 0; round < 200; ++round) {
        // Lengths run from 0 to 63, so the empty input and inputs shorter than eight bytes occur
        // too.
        std::string bytes(random.next() % 64, '\0');
        for (auto& b : bytes) b = static_cast<char>(random.next());
        EXPECT_EQ(FlacEncoder::crc8(bytes), bitwiseCrc<std::uint8_t>(bytes, 0x07)) << hexBytes(bytes);
        EXPECT_EQ(FlacEncoder::crc16(bytes), bitwiseCrc<std::uint16_t>(bytes, 0x8005)) << hexBytes(bytes);
    }
}

TEST(FlacChecks, AgreeWithABitwiseCrcOverFrameSizedInputs) {
    // Lengths around the eight-byte steps and up to a whole verbatim frame.
    TestRandom random(8);
    // The two long lengths are no multiples of eight: 4,103 leaves 7 bytes over and 8,203 leaves
    // 3. 8,203 is 8 header bytes, 1 type byte, 8,192 sample bytes and 2 check bytes.
    for (const std::size_t length : {7u, 8u, 9u, 15u, 16u, 17u, 4103u, 8203u}) {
        std::string bytes(length, '\0');
        for (auto& b : bytes) b = static_cast<char>(random.next());
        EXPECT_EQ(FlacEncoder::crc8(bytes), bitwiseCrc<std::uint8_t>(bytes, 0x07)) << length;
        EXPECT_EQ(FlacEncoder::crc16(bytes), bitwiseCrc<std::uint16_t>(bytes, 0x8005)) << length;
    }
}

// --- Header fields ---

TEST(FlacFrameNumber, UsesTheExtendedUtf8Coding) {
    struct Case {
        std::uint64_t value;
        const char* hex;
    };
    // Most rows sit on either side of a length change, such as 127 and 128 or 0xFFFF and 0x10000.
    // 4687 is 0x124F, in groups 0001, 001001 and 001111, which gives E1 89 8F. The last row fills
    // all 36 bits that the seven-byte form can carry.
    for (const Case c : {Case{0, "00"}, Case{127, "7F"}, Case{128, "C2 80"}, Case{2047, "DF BF"},
                         Case{2048, "E0 A0 80"}, Case{4687, "E1 89 8F"}, Case{0xFFFF, "EF BF BF"},
                         Case{0x10000, "F0 90 80 80"}, Case{0x1FFFFF, "F7 BF BF BF"}, Case{0x200000, "F8 88 80 80 80"},
                         Case{0x3FFFFFF, "FB BF BF BF BF"}, Case{0x4000000, "FC 84 80 80 80 80"},
                         Case{0x7FFFFFFF, "FD BF BF BF BF BF"}, Case{0x80000000, "FE 82 80 80 80 80 80"},
                         Case{0xFFFFFFFFFull, "FE BF BF BF BF BF BF"}}) {
        EXPECT_EQ(hexBytes(FlacEncoder::utf8CodedNumber(c.value)), c.hex) << c.value;
    }
}

TEST(FlacSampleRates, HaveTheirCodesAndOthersAreExplicitWhenTheyFit16Bits) {
    struct Case {
        std::int64_t rate;
        int code;
        bool explicit16;
        bool encodable;
    };
    // Code 13 alone does not mean that a rate can be written: 65536 and 0 get it as well.
    // canEncode draws the line, accepting rates with a code of their own, even 96000, and
    // otherwise only 1 to 65535.
    for (const Case c : {Case{88200, 1, false, true}, Case{176400, 2, false, true}, Case{192000, 3, false, true},
                         Case{8000, 4, false, true}, Case{16000, 5, false, true}, Case{22050, 6, false, true},
                         Case{24000, 7, false, true}, Case{32000, 8, false, true}, Case{44100, 9, false, true},
                         Case{48000, 10, false, true}, Case{96000, 11, false, true}, Case{11025, 13, true, true},
                         Case{1, 13, true, true}, Case{65535, 13, true, true}, Case{65536, 13, true, false},
                         Case{100000, 13, true, false}, Case{0, 13, true, false}, Case{-16000, 13, true, false},
                         Case{384000, 13, true, false}}) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(FlacEncoder::sampleRateCode(c.rate), (FlacEncoder::SampleRateCode{c.code, c.explicit16}));
        EXPECT_EQ(FlacEncoder::canEncode(c.rate), c.encodable);
    }
}

TEST(FlacStreamInfo, IsTheLastMetadataBlockWithFixedBlockSizesAndNoChecksum) {
    // 80 marks the last block and 22 is its length of 34 bytes. 10 00 twice is the block size
    // 4096, and the frame sizes stay zero. 16000 is 03E80 in 20 bits, followed by 000 for one
    // channel and 01111 for 16 bits per sample.
    EXPECT_EQ(hexBytes(FlacEncoder::streamInfo(0, 16000)),
              "80 00 00 22 10 00 10 00 00 00 00 00 00 00 03 E8 00 F0 00 00 00 00 "
              "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    // 20-bit rate, 3-bit channels, 5-bit depth and 36-bit total across byte boundaries.
    EXPECT_EQ(hexBytes(FlacEncoder::streamInfo((std::uint64_t{1} << 32) + 5, 44100).substr(14, 8)),
              "0A C4 40 F1 00 00 00 05");
    // The largest 36-bit total fills its field without disturbing the rate and depth bits before
    // it.
    EXPECT_EQ(hexBytes(FlacEncoder::streamInfo(0xFFFFFFFFFull, 11025).substr(14, 8)), "02 B1 10 FF FF FF FF FF");
}

// --- Predictors and Rice coding ---

TEST(FlacFixedResiduals, FollowTheFixedPredictorsIn64Bits) {
    // Each further order takes differences once more: 3, 5, 7, 9, 11, then 2s, then 0s. The result
    // is shorter by the order, because the first samples have no full history and serve as
    // warm-up.
    const std::vector<std::int16_t> squares = {1, 4, 9, 16, 25, 36};
    EXPECT_EQ(FlacEncoder::fixedResiduals(squares, 0), (std::vector<std::int64_t>{1, 4, 9, 16, 25, 36}));
    EXPECT_EQ(FlacEncoder::fixedResiduals(squares, 1), (std::vector<std::int64_t>{3, 5, 7, 9, 11}));
    EXPECT_EQ(FlacEncoder::fixedResiduals(squares, 2), (std::vector<std::int64_t>{2, 2, 2, 2}));
    EXPECT_EQ(FlacEncoder::fixedResiduals(squares, 3), (std::vector<std::int64_t>{0, 0, 0}));
    EXPECT_EQ(FlacEncoder::fixedResiduals(squares, 4), (std::vector<std::int64_t>{0, 0}));
    const std::vector<std::int16_t> extremes = {32767, -32768, 32767, -32768, 32767};
    // The order 4 weights are 1, -4, 6, -4, 1. On alternating extremes all terms add up, to
    // 524,280, far beyond the 16 bits of a sample.
    EXPECT_EQ(FlacEncoder::fixedResiduals(extremes, 4), (std::vector<std::int64_t>{8 * 32767 + 8 * 32768}));
    EXPECT_EQ(FlacEncoder::fixedResiduals(extremes, 1),
              (std::vector<std::int64_t>{-65535, 65535, -65535, 65535}));
    // A block no longer than the order has only warm-up samples and therefore no residuals.
    EXPECT_TRUE(FlacEncoder::fixedResiduals(std::vector<std::int16_t>{1, 2, 3, 4}, 4).empty());
    EXPECT_TRUE(FlacEncoder::fixedResiduals({}, 0).empty());
}

TEST(FlacRice, ChoosesTheFewestBitsAndTheSmallerParameterOnATie) {
    using R = FlacEncoder::RiceParameter;
    EXPECT_EQ(FlacEncoder::bestRice({}), (R{0, 0}));
    EXPECT_EQ(FlacEncoder::bestRice(std::vector<std::int64_t>{0, 0, 0}), (R{0, 3}));
    // A residual r is folded to 2r, or to -2r - 1 when negative, and costs (folded >> k) + 1 + k
    // bits. Here 1 folds to 2 and costs 3 bits with k 0, 1 or 2, so 4,095 of them take 12,285
    // bits.
    EXPECT_EQ(FlacEncoder::bestRice(std::vector<std::int64_t>(4095, 1)), (R{0, 12285})) << "k 0, 1 and 2 tie";
    EXPECT_EQ(FlacEncoder::bestRice(std::vector<std::int64_t>{-1}), (R{0, 2}));
    // 1000 folds to 2000. With k 10 that is 1 + 1 + 10 bits and with k 11 it is 0 + 1 + 11, so
    // both cost 12 bits each.
    EXPECT_EQ(FlacEncoder::bestRice(std::vector<std::int64_t>(10, 1000)), (R{10, 120})) << "k 10 and 11 tie";
    // -524288 folds to 1,048,575, which costs 63 + 1 + 14 = 78 bits with k 14. A k of 15 would
    // cost only 47, so the expected result also pins 14 as the largest parameter.
    EXPECT_EQ(FlacEncoder::bestRice(std::vector<std::int64_t>(4096, -524288)), (R{14, 4096 * 15 + 4096 * 63}))
        << "folded values near 2^20 over a whole block: sums beyond 32 bits";

    TestRandom random(11);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::int64_t> residuals(1 + random.next() % 300);
        // Scales from 0 to 20 cover residuals from about zero up to half a million on either side,
        // so small and large parameters both get their turn.
        const int scale = static_cast<int>(random.next() % 21);
        for (auto& r : residuals)
            r = static_cast<std::int64_t>(random.next() % ((std::uint64_t{1} << scale) + 1)) - (std::int64_t{1} << scale) / 2;
        if (round % 7 == 0) residuals[random.next() % residuals.size()] = 500000; // one outlier
        const auto expected = testsupport::literalBestRice(residuals);
        // The bit count is compared along with the parameter, since the subframe choice depends on
        // the cost as well.
        EXPECT_EQ(FlacEncoder::bestRice(residuals), (FlacEncoder::RiceParameter{expected.param, expected.bits})) << "round " << round;
    }
}

// --- Subframes ---

std::vector<std::int16_t> shape(std::size_t n, std::int16_t (*f)(std::size_t)) {
    // The shape is a plain function pointer, so the lambdas passed in cannot capture anything; the
    // index is their only input.
    std::vector<std::int16_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = f(i);
    return out;
}

// The seed is part of the call, so a failing noise block can be produced again.
std::vector<std::int16_t> noiseBlock(std::size_t n, std::uint64_t seed) {
    TestRandom random(seed);
    std::vector<std::int16_t> out(n);
    for (auto& x : out) x = random.pcm16();
    return out;
}

TEST(FlacSubframe, ChoosesConstantThenTheCheapestFixedOrderThenVerbatim) {
    struct Case {
        const char* name;
        std::vector<std::int16_t> block;
        // The first byte is a zero bit, the 6-bit subframe type and another zero bit. Constant is
        // thus 0x00, verbatim 0x02, and the fixed orders 0 to 4 run from 0x10 to 0x18 in steps of
        // 2.
        std::uint8_t firstByte;
    };
    // {0, 8192} costs 14 + 16 = 30 bits with k 13, under the 32 of verbatim; {0, 16384} costs
    // exactly 32, and a tie goes to verbatim. The 10 bits of coding method, partition order and
    // parameter are not in this comparison, or the first would be verbatim too. The lengths 181
    // and 32 keep the curves in 16 bits: 180^2 is 32,400 and 31^3 is 29,791.
    const std::vector<Case> cases = {
        {"one sample is constant", {-5}, 0x00},
        {"equal samples are constant", std::vector<std::int16_t>(4096, 300), 0x00},
        {"two samples: order 0 under the verbatim cost", {0, 1}, 0x10},
        {"order 0 at 30 bits, under 16 per sample", {0, 8192}, 0x10},
        {"order 0 at exactly 16 bits per sample: verbatim", {0, 16384}, 0x02},
        {"a step: order 1", shape(100, [](std::size_t i) { return static_cast<std::int16_t>(i < 50 ? 5 : 6); }), 0x12},
        {"a ramp: order 2", shape(4096, [](std::size_t i) { return static_cast<std::int16_t>(i); }), 0x14},
        {"a parabola: order 3", shape(181, [](std::size_t i) { return static_cast<std::int16_t>(i * i); }), 0x16},
        {"a cubic: order 4", shape(32, [](std::size_t i) { return static_cast<std::int16_t>(i * i * i); }), 0x18},
        {"full-scale noise: verbatim", noiseBlock(4096, 3), 0x02},
        {"alternating extremes: verbatim",
         shape(4096, [](std::size_t i) { return static_cast<std::int16_t>(i % 2 ? -32768 : 32767); }), 0x02},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlacEncoder::BitWriter writer;
        FlacEncoder::writeSubframe(c.block, writer);
        // The check must stop the test, because the next line reads the first byte.
        ASSERT_FALSE(writer.bytes.empty());
        EXPECT_EQ(static_cast<std::uint8_t>(writer.bytes[0]), c.firstByte);
    }
}

TEST(FlacSubframe, WritesTheRampAsOrderTwoWithRiceZero) {
    const auto ramp = shape(4096, [](std::size_t i) { return static_cast<std::int16_t>(i); });
    FlacEncoder::BitWriter writer;
    FlacEncoder::writeSubframe(ramp, writer);
    // type 001010, warm-up 0 and 1, method 00, partition order 0000, parameter 0000, 4094 residuals 0 as "1".
    EXPECT_EQ(writer.bitCount, 0);
    // 8 type bits, 32 warm-up bits, 10 coding bits and 4,094 residual bits make 4,144, which is
    // exactly 518 bytes. 3F holds the last two zero bits of the parameter and the first six
    // residuals.
    EXPECT_EQ(hexBytes(writer.bytes), "14 00 00 00 01 00 3F " + hexBytes(std::string(511, '\xFF')));
}

TEST(FlacSubframe, ConstantAndVerbatimCarryTheSamplePatterns) {
    FlacEncoder::BitWriter constant;
    FlacEncoder::writeSubframe(std::vector<std::int16_t>(3, -2), constant);
    // The value is written once, however many samples it stands for: -2 is FF FE.
    EXPECT_EQ(hexBytes(constant.bytes), "00 FF FE");
    FlacEncoder::BitWriter verbatim;
    FlacEncoder::writeSubframe(std::vector<std::int16_t>{-32768, 32767}, verbatim);
    EXPECT_EQ(hexBytes(verbatim.bytes), "02 80 00 7F FF");
    FlacEncoder::BitWriter empty;
    // An empty block writes nothing at all, not even a type byte.
    FlacEncoder::writeSubframe({}, empty);
    EXPECT_EQ(empty.bytes, "");
}

// The bits a writer holds: its bytes, then its pending bits.
std::string bitString(const FlacEncoder::BitWriter& writer) {
    std::string bits;
    for (const char c : writer.bytes)
        for (int bit = 7; bit >= 0; --bit) bits += (static_cast<unsigned char>(c) >> bit) & 1 ? '1' : '0';
    // Only the lowest bitCount bits of the accumulator are read, highest first, in the order in
    // which they would leave.
    for (int bit = writer.bitCount - 1; bit >= 0; --bit) bits += (writer.accumulator >> bit) & 1 ? '1' : '0';
    return bits;
}

TEST(FlacSubframe, ContinuesAfterBitsAlreadyPending) {
    const std::vector<std::vector<std::int16_t>> blocks = {
        {0, 1},
        {0, 8192, 3},
        shape(100, [](std::size_t i) { return static_cast<std::int16_t>(i < 50 ? 5 : 6); }),
        shape(181, [](std::size_t i) { return static_cast<std::int16_t>(i * i); }),
        testsupport::viaWAV(testsupport::speechLike(4096, 16000, 31), 16000),
    };
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        FlacEncoder::BitWriter fresh;
        FlacEncoder::writeSubframe(blocks[b], fresh);
        // 1 to 7 are all the offsets at which a subframe can start inside a byte.
        for (int pending = 1; pending <= 7; ++pending) {
            SCOPED_TRACE("block " + std::to_string(b) + ", pending " + std::to_string(pending));
            FlacEncoder::BitWriter writer;
            // The write keeps only the low bits of 0x55; with 3 pending they are 101.
            writer.write(0x55, pending);
            const std::string before = bitString(writer);
            FlacEncoder::writeSubframe(blocks[b], writer);
            // The output bytes differ at each offset because the bits are shifted, so the
            // comparison is made on the bit strings.
            EXPECT_EQ(bitString(writer), before + bitString(fresh));
            // Whole bytes must have moved to the output; a subframe may leave only a partial byte
            // behind.
            EXPECT_LT(writer.bitCount, 8);
        }
    }
}

// --- Frames and files ---

TEST(FlacFrame, HeaderCarriesRateCodeNumberSizeAndTheChecks) {
    const std::vector<std::int16_t> full(4096, 0);
    const std::vector<std::int16_t> one(1, 0x1234);
    struct Case {
        const char* name;
        const std::vector<std::int16_t>* block;
        std::int64_t frame;
        std::int64_t rate;
        const char* header; // without the CRC-8
    };
    // In 75 the 7 says that a 16-bit size follows and the 5 is the rate code. The size is stored
    // less one: 4096 as 0F FF, one sample as 00 00. For 11,025 Hz the code is D, which is 13, and
    // the rate follows the size as 2B 11.
    for (const Case c : {
             Case{"first full frame at 16 kHz", &full, 0, 16000, "FF F8 75 08 00 0F FF"},
             Case{"second frame", &full, 1, 16000, "FF F8 75 08 01 0F FF"},
             Case{"a one-sample frame", &one, 1, 16000, "FF F8 75 08 01 00 00"},
             Case{"frame 128 takes two bytes", &full, 128, 16000, "FF F8 75 08 C2 80 0F FF"},
             Case{"frame 4687 takes three", &full, 4687, 16000, "FF F8 75 08 E1 89 8F 0F FF"},
             Case{"44.1 kHz", &full, 0, 44100, "FF F8 79 08 00 0F FF"},
             Case{"48 kHz", &full, 0, 48000, "FF F8 7A 08 00 0F FF"},
             Case{"96 kHz has a code", &full, 0, 96000, "FF F8 7B 08 00 0F FF"},
             Case{"11,025 Hz follows the size", &full, 0, 11025, "FF F8 7D 08 00 0F FF 2B 11"},
         }) {
        SCOPED_TRACE(c.name);
        const std::string frame = FlacEncoder::encodeFrame(*c.block, c.frame, c.rate);
        const std::string header = fromHex(c.header);
        // The frame must be longer than the header and the two final check bytes, or the indexing
        // below would leave the string.
        ASSERT_GT(frame.size(), header.size() + 2);
        EXPECT_EQ(hexBytes(frame.substr(0, header.size())), c.header);
        EXPECT_EQ(static_cast<std::uint8_t>(frame[header.size()]), FlacEncoder::crc8(header));
        // The CRC-16 covers everything before it, including the CRC-8, and is stored with its high
        // byte first.
        const std::uint16_t crc = FlacEncoder::crc16(std::string_view(frame).substr(0, frame.size() - 2));
        EXPECT_EQ(static_cast<std::uint8_t>(frame[frame.size() - 2]), crc >> 8);
        EXPECT_EQ(static_cast<std::uint8_t>(frame[frame.size() - 1]), crc & 0xFF);
    }
    // Header checks worked out independently of the encoder.
    EXPECT_EQ(hexBytes(FlacEncoder::encodeFrame(full, 0, 16000).substr(0, 8)), "FF F8 75 08 00 0F FF C7");
    EXPECT_EQ(hexBytes(FlacEncoder::encodeFrame(full, 1, 16000).substr(0, 8)), "FF F8 75 08 01 0F FF AC");
    EXPECT_EQ(hexBytes(FlacEncoder::encodeFrame(one, 1, 16000).substr(0, 8)), "FF F8 75 08 01 00 00 9C");
}

TEST(FlacFile, EmptyTakeIsTheMarkerAndStreamInfoOnly) {
    // An empty take has no frame: 4 marker bytes and 38 of stream information, with a sample total
    // of 0.
    EXPECT_EQ(hexBytes(FlacEncoder::encode({}, 16000)),
              "66 4C 61 43 80 00 00 22 10 00 10 00 00 00 00 00 00 00 03 E8 00 F0 00 00 00 00 "
              "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST(FlacFile, OneZeroSampleIsOneConstantFrame) {
    // The 13-byte frame is a 7-byte header, the CRC-8 F7, the constant subframe 00 00 00 and the
    // CRC-16 C1 B0. The stream information now ends its total with 01.
    EXPECT_EQ(hexBytes(FlacEncoder::encode(std::vector<std::int16_t>{0}, 16000)),
              "66 4C 61 43 80 00 00 22 10 00 10 00 00 00 00 00 00 00 03 E8 00 F0 00 00 00 01 "
              "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
              "FF F8 75 08 00 00 00 F7 00 00 00 C1 B0");
}

TEST(FlacFile, CutsTheSamplesIntoFramesOf4096) {
    // One sample more than a full frame forces a second one, and its different value shows which
    // samples went where.
    std::vector<std::int16_t> samples(4097, 0);
    samples[4096] = -300;
    const std::string flac = FlacEncoder::encode(samples, 16000);
    // Silence frame: header, constant 0, CRC-16; then the one-sample frame: header, constant −300, CRC-16.
    ASSERT_EQ(flac.size(), 42u + 13u + 13u);
    EXPECT_EQ(hexBytes(flac.substr(42, 11)), "FF F8 75 08 00 0F FF C7 00 00 00");
    // The header carries frame number 01 and size 00 00, and -300 is FE D4 in two's complement.
    // The 11 bytes leave out the CRC-16.
    EXPECT_EQ(hexBytes(flac.substr(55, 11)), "FF F8 75 08 01 00 00 9C 00 FE D4");
    EXPECT_EQ(flac.substr(42, 13), FlacEncoder::encodeFrame(std::span(samples).first(4096), 0, 16000));
    EXPECT_EQ(flac.substr(55, 13), FlacEncoder::encodeFrame(std::span(samples).last(1), 1, 16000));
    // Byte 21 holds the low depth bits in its high half; the 36-bit total 000001001, which is
    // 4097, follows from its low half on.
    EXPECT_EQ(hexBytes(flac.substr(21, 5)), "F0 00 00 10 01") << "total samples 4097";
}

TEST(FlacFile, FullScaleNoiseFallsBackToVerbatimFrames) {
    const auto noise = noiseBlock(3 * 4096, 5);
    const std::string flac = FlacEncoder::encode(noise, 16000);
    // Each frame has 8 header bytes with the CRC-8, 1 type byte, 8,192 sample bytes and 2 check
    // bytes, 8,203 in all. The frame numbers 0 to 2 still fit in one byte.
    ASSERT_EQ(flac.size(), 42u + 3 * (8 + 1 + 2 * 4096 + 2));
    for (std::size_t frame = 0; frame < 3; ++frame)
        EXPECT_EQ(static_cast<std::uint8_t>(flac[42 + frame * 8203 + 8]), 0x02) << "frame " << frame;
}

// The fixture holds no state of its own. Its parameter is one signal from flacSignals(), supplied
// by the instantiation at the end.
class FlacSecondEncoder : public testing::TestWithParam<testsupport::FlacSignal> {};

// Every field is fixed, so a second encoder written from the layout alone gives the same bytes.
TEST_P(FlacSecondEncoder, WritesTheSameBytes) {
    const auto samples = GetParam().samples();
    const std::string ours = FlacEncoder::encode(samples, GetParam().rate);
    const std::string literal = testsupport::LiteralFlac::encode(samples, GetParam().rate);
    // Equal sizes are required first, because the loop below is bounded by our output alone and
    // reads the literal one at the same index.
    ASSERT_EQ(ours.size(), literal.size());
    std::size_t first = 0;
    while (first < ours.size() && ours[first] == literal[first]) ++first;
    // Reporting the index of the first difference says more than printing two whole files, since
    // it points to the frame and field concerned.
    EXPECT_EQ(first, ours.size()) << "first differing byte";
}

// Random blocks whose fixed orders and Rice parameters come close in cost: polynomials of degree 0 to 4 under
// noise of every scale, some with full-scale outliers, of lengths from 2 to a whole block.
TEST(FlacSecondEncoderRandom, AgreesOnBlocksWhoseChoicesAreClose) {
    TestRandom random(41);
    for (int round = 0; round < 160; ++round) {
        // Every fourth round uses a whole block of 4096, the round after it a short one of 2 to 41
        // samples, and the others anything from 2 to 4096.
        const std::size_t n = round % 4 == 0 ? 4096 : 2 + random.next() % (round % 4 == 1 ? 40 : 4095);
        const int degree = static_cast<int>(random.next() % 5);
        const int noiseBits = static_cast<int>(random.next() % 15);
        const double a = random.unit() * 2 - 1;
        std::vector<std::int16_t> samples(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / static_cast<double>(n);
            // 2t - 1 runs from -1 to just below 1, so the curve spans both sides of zero. Degree 0
            // makes it a constant, and the whole-numbered exponent keeps the power defined for a
            // negative base.
            const double curve = 20000 * a * std::pow(2 * t - 1, degree);
            // Subtracting half the range centres the noise: 4 noise bits give -8 to 7.
            const auto noise = static_cast<double>(random.next() % (std::uint64_t{1} << noiseBits)) -
                               static_cast<double>(std::uint64_t{1} << noiseBits) / 2;
            // The clamp must come before the cast, because converting a double outside the 16-bit
            // range is undefined.
            samples[i] = static_cast<std::int16_t>(std::clamp(curve + noise, -32768.0, 32767.0));
            // Outliers appear in every fifth round only, at about one sample in 300. In the other
            // rounds the first condition ends the test early and draws no random number here.
            if (round % 5 == 0 && random.next() % 300 == 0) samples[i] = random.next() % 2 ? 32767 : -32768;
        }
        const std::string ours = FlacEncoder::encode(samples, 16000);
        const std::string literal = testsupport::LiteralFlac::encode(samples, 16000);
        // The trace names the round and its settings, so a failing block can be found again.
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(n) + " samples, degree " +
                     std::to_string(degree) + ", noise bits " + std::to_string(noiseBits));
        // This form of std::mismatch reads the second string as far as the first one goes, so the
        // sizes must agree beforehand.
        ASSERT_EQ(ours.size(), literal.size());
        const auto firstDifference = std::mismatch(ours.begin(), ours.end(), literal.begin()).first - ours.begin();
        ASSERT_EQ(static_cast<std::size_t>(firstDifference), ours.size()) << "first differing byte";
    }
}

// Each signal's name becomes part of its test name, so GoogleTest needs the names to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Signals, FlacSecondEncoder, testing::ValuesIn(testsupport::flacSignals()),
                         [](const testing::TestParamInfo<testsupport::FlacSignal>& param) { return param.param.name; });

} // namespace
} // namespace scrivet
