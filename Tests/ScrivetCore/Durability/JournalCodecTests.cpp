/*
 * Pins down the byte format of the capture journal from both sides: what the encoder writes and
 * how the scanner reads it back. A record is a 24-byte header, a JSON metadata block and a raw
 * payload, laid end to end with the next record. Tests either encode typed records or assemble
 * headers by hand, then pass the bytes to the scanner and look at the records, the count or the
 * offset it returns. The scanner stops without an error at torn or damaged data, and throws for
 * intact records whose metadata it cannot parse.
 */
#include "ScrivetCore/Durability/CaptureJournalCodec.hpp"

#include "DurabilityTesting.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace scrivet {
namespace {

using namespace JournalRecords;
using testing::sampleIdentity;

std::string hexOf(std::string_view bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // Unsigned, since a plain char may be negative from 0x80 up and the shift would then give an
    // index outside the table. The byte 0xFB gives 15 and 11, hence FB.
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

Audio audio(std::uint64_t sequence, std::vector<float> samples, std::int64_t channels = 1) {
    return Audio{JournalAudioFrame("main", sequence, 1000 + sequence, 16000, channels, std::move(samples))};
}

std::vector<DecodedJournalRecord> scanBytes(std::string_view bytes, std::optional<std::uint64_t> through = {}) {
    std::vector<DecodedJournalRecord> out;
    // An early end of the scan shows only as fewer records; no error is returned.
    CaptureJournalCodec::visitBytes(bytes, through, [&](const DecodedJournalRecord& r) { out.push_back(r); });
    return out;
}

// Builds a record with a hand-written header and body, for what the encoder never writes.
std::string rawRecord(std::uint8_t kind, std::string_view metadata, std::string_view payload, std::uint16_t version = 1) {
    // All numbers go in with the high byte first: version in two bytes, kind, a zero byte,
    // metadata length in four, payload length in eight, checksum in four. With the magic that
    // makes 4+2+1+1+4+8+4 = 24 bytes.
    std::string out("VMJR");
    out.push_back(static_cast<char>(version >> 8));
    out.push_back(static_cast<char>(version & 0xff));
    out.push_back(static_cast<char>(kind));
    out.push_back('\0');
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((metadata.size() >> (8 * i)) & 0xff));
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((std::uint64_t(payload.size()) >> (8 * i)) & 0xff));
    // The checksum covers the metadata followed by the payload and leaves out the header. It is
    // right for whatever body is passed in, so a refusal in the tests below must come from a
    // length or from the content.
    const auto crc = CaptureJournalCodec::crc32(std::string(metadata) + std::string(payload));
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((crc >> (8 * i)) & 0xff));
    return out + std::string(metadata) + std::string(payload);
}

TEST(CaptureJournalCodec, CrcHasTheStandardCheckValue) {
    EXPECT_EQ(CaptureJournalCodec::crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(CaptureJournalCodec::crc32(""), 0u);
}

TEST(CaptureJournalCodec, StopIntentGoldenRecordIs58Bytes) {
    const auto bytes = CaptureJournalCodec::encode(StopIntent{{{"main", 41}}});
    ASSERT_EQ(bytes.size(), 58u);
    // The length field reads 0x22, or 34, which is the JSON text; 24 + 34 gives the 58 bytes
    // above. The payload length is zero, as a stop intent lives wholly in its metadata.
    EXPECT_EQ(hexOf(bytes.substr(0, 24)), "56 4D 4A 52 00 01 06 00 00 00 00 22 00 00 00 00 00 00 00 00 10 74 B3 FB");
    EXPECT_EQ(bytes.substr(24), R"({"finalSourceCursors":{"main":41}})");
}

TEST(CaptureJournalCodec, EveryRecordRoundTrips) {
    const std::vector<CaptureJournalRecord> records = {
        Start{sampleIdentity()},
        audio(0, {0.25f, -1.0f, 3.5e-7f}),
        Truncate{"main", 0, 2},
        ResetOrReplacePrefix{"main", 3, {1.0f, 2.0f}},
        Splice{1, {{"device", -5}, {"host", 9}}, 123456789},
        AsrPartial{{3, "héllo / wörld"}},
        StopIntent{{{"main", 0}}},
        Seal{2, std::string(64, 'a')},
        Tombstone{1797000000000, "user deleted"},
        StopIntent{},
    };
    std::string journal;
    for (const auto& record : records) journal += CaptureJournalCodec::encode(record);
    const auto scanned = scanBytes(journal);
    ASSERT_EQ(scanned.size(), records.size());
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(scanned[i].record, records[i]) << i;
        // Each record has to begin where the one before it ended, and the last must end at the
        // journal's size, so no byte is skipped or counted twice.
        EXPECT_EQ(scanned[i].offset, offset);
        offset = scanned[i].nextOffset;
    }
    EXPECT_EQ(offset, journal.size());
}

TEST(CaptureJournalCodec, AudioMetadataCountsFramesPerChannel) {
    // 320 samples over two channels are 160 frames. A channel count of zero is treated like mono,
    // which keeps the division away from zero.
    const std::pair<std::int64_t, int> cases[] = {{1, 320}, {2, 160}, {0, 320}};
    for (const auto& [channels, frames] : cases) {
        const auto bytes = CaptureJournalCodec::encode(audio(0, std::vector<float>(320, 0.5f), channels));
        const auto metadataLength = (std::uint8_t(bytes[8]) << 24) | (std::uint8_t(bytes[9]) << 16) |
                                    (std::uint8_t(bytes[10]) << 8) | std::uint8_t(bytes[11]);
        const auto metadata = parseJson(bytes.substr(24, metadataLength));
        EXPECT_EQ(metadata.at("frameCount").get<int>(), frames) << channels;
        // The payload does not depend on the channel count: 320 floats of four bytes are 1280.
        EXPECT_EQ(bytes.size() - 24 - metadataLength, 1280u);
    }
}

// The audio record's metadata is written without a JSON document: it must be the bytes the metadata
// object dumps to (sorted keys, compact, strings escaped alike), and the record must read back.
TEST(CaptureJournalCodec, AudioMetadataIsTheDumpOfItsJsonObject) {
    constexpr auto maxU = std::numeric_limits<std::uint64_t>::max();
    constexpr auto minI = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* name;
        JournalAudioFrame frame;
        bool readsBack; // a stream name that is not UTF-8 is written with replacement characters
    };
    const Case cases[] = {
        {"plain", JournalAudioFrame("main", 7, 140'000'000, 16000, 1, std::vector<float>(320, 0.25f)), true},
        {"extremes", JournalAudioFrame("main", maxU, maxU, minI, minI, {1.0f, -2.0f}), true},
        {"stereo", JournalAudioFrame("main", 0, 0, 48000, 2, std::vector<float>(7, 0.5f)), true},
        {"no samples", JournalAudioFrame("", 0, 0, 16000, 1, {}), true},
        {"escapes", JournalAudioFrame("a\"b\\c/d\n\te\x01\x7f", 1, 2, 16000, 1, {0.5f}), true},
        {"utf-8", JournalAudioFrame("mikrofon \xc3\xa9\xe2\x82\xac", 1, 2, 16000, 1, {0.5f}), true},
        {"not utf-8", JournalAudioFrame("bad \xff\xfe", 1, 2, 16000, 1, {0.5f}), false},
    };
    for (const auto& c : cases) {
        const auto& f = c.frame;
        const std::uint64_t count = f.floatSamples.size();
        Json expected = Json::object();
        expected["streamID"] = f.streamID;
        expected["sourceSequence"] = f.sourceSequence;
        expected["monotonicStartNanos"] = f.monotonicStartNanos;
        expected["sampleFormat"] = "float32LE";
        expected["sampleRate"] = f.sampleRate;
        expected["channels"] = f.channels;
        // Channel counts below two, the negative extreme included, must skip the division: cast to
        // unsigned they would be huge. Seven stereo samples give 7 / 2 = 3 frames, yet all seven
        // floats still go into the payload.
        expected["frameCount"] = f.channels >= 2 ? count / std::uint64_t(f.channels) : count;
        const auto bytes = CaptureJournalCodec::encode(Audio{f});
        const auto metadataLength = (std::uint8_t(bytes[8]) << 24) | (std::uint8_t(bytes[9]) << 16) |
                                    (std::uint8_t(bytes[10]) << 8) | std::uint8_t(bytes[11]);
        EXPECT_EQ(bytes.substr(24, metadataLength), dumpJson(expected)) << c.name;
        EXPECT_EQ(bytes.substr(24 + metadataLength), littleEndianFloatBytes(f.floatSamples)) << c.name;
        const auto scanned = scanBytes(bytes);
        ASSERT_EQ(scanned.size(), 1u) << c.name;
        if (c.readsBack) {
            EXPECT_EQ(scanned[0].record, CaptureJournalRecord(Audio{f})) << c.name;
        }
    }
}

TEST(CaptureJournalCodec, AJournalCutAtEveryByteScansToItsWholeRecords) {
    const std::string first = CaptureJournalCodec::encode(Start{sampleIdentity()});
    const std::string second = CaptureJournalCodec::encode(audio(0, {0.5f, 0.25f}));
    const std::string third = CaptureJournalCodec::encode(StopIntent{{{"main", 0}}});
    const std::string journal = first + second + third;
    const std::size_t ends[] = {first.size(), first.size() + second.size(), journal.size()};
    for (std::size_t cut = 0; cut <= journal.size(); ++cut) {
        // Counts the records that end at or before the cut. A cut exactly on the first record's
        // end counts it; one byte less gives zero.
        std::size_t whole = 0;
        while (whole < 3 && ends[whole] <= cut) ++whole;
        JournalScanSummary summary;
        ASSERT_NO_THROW(summary = CaptureJournalCodec::visitBytes(journal.substr(0, cut), {}, [](const auto&) {}));
        EXPECT_EQ(summary.recordCount, static_cast<std::int64_t>(whole)) << cut;
        // The offset is the end of the last whole record and not the cut itself, so it marks where
        // a torn tail begins.
        EXPECT_EQ(summary.nextOffset, whole == 0 ? 0 : ends[whole - 1]) << cut;
        // The same bound given as `through` over the whole journal.
        const auto bounded = CaptureJournalCodec::visitBytes(journal, cut, [](const auto&) {});
        EXPECT_EQ(bounded.recordCount, static_cast<std::int64_t>(whole)) << cut;
    }
}

TEST(CaptureJournalCodec, ScanStopsAtTheFirstBadRecordAndIgnoresWhatFollows) {
    std::vector<std::string> five;
    five.push_back(CaptureJournalCodec::encode(Start{sampleIdentity()}));
    for (std::uint64_t i = 0; i < 4; ++i) five.push_back(CaptureJournalCodec::encode(audio(i, {float(i)})));
    auto join = [](const std::vector<std::string>& parts) {
        std::string out;
        for (const auto& p : parts) out += p;
        return out;
    };
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage; // applied to the third record
        std::int64_t records;
    };
    // Each case alters one byte and leaves the stored checksum alone. Only the crc case touches
    // bytes the checksum covers; the others change the header, where each field needs a check of
    // its own. The reserved byte has none, so all five records survive.
    const Case cases[] = {
        {"crc", [](std::string& r) { r.back() ^= 1; }, 2},
        {"magic", [](std::string& r) { r[0] = 'X'; }, 2},
        {"version 0", [](std::string& r) { r[5] = 0; }, 2},
        {"version 2", [](std::string& r) { r[5] = 2; }, 2},
        {"kind 0", [](std::string& r) { r[6] = 0; }, 2},
        {"kind 10", [](std::string& r) { r[6] = 10; }, 2},
        {"reserved byte", [](std::string& r) { r[7] = 7; }, 5},
    };
    for (const auto& c : cases) {
        auto parts = five;
        c.damage(parts[2]);
        // Records four and five are intact but lie behind the damage, and the scan does not search
        // for the next magic.
        EXPECT_EQ(CaptureJournalCodec::visitBytes(join(parts), {}, [](const auto&) {}).recordCount, c.records) << c.name;
    }
    // Two records then ten bytes of a header.
    const auto torn = five[0] + five[1] + five[2].substr(0, 10);
    const auto summary = CaptureJournalCodec::visitBytes(torn, {}, [](const auto&) {});
    EXPECT_EQ(summary.recordCount, 2);
    EXPECT_EQ(summary.nextOffset, five[0].size() + five[1].size());
    EXPECT_EQ(CaptureJournalCodec::visitBytes("", {}, [](const auto&) {}), (JournalScanSummary{0, 0}));
    EXPECT_EQ(CaptureJournalCodec::visitBytes(join(five), 0, [](const auto&) {}), (JournalScanSummary{0, 0}));
}

TEST(CaptureJournalCodec, LengthLimitsAreInclusive) {
    // A header that claims the limit passes the length check and stops only because the body is missing;
    // one byte more stops at the check. Both end the scan without an error, so the difference shows
    // in how much the reader asks for: a body of the limit's length, written out, is read.
    const std::string metadata = R"({"finalSourceCursors":{}})";
    // Trailing spaces are legal after a JSON value, so they bring the metadata to exactly 1048576
    // bytes without changing what it says.
    std::string padded = metadata + std::string(1048576 - metadata.size(), ' ');
    EXPECT_EQ(scanBytes(rawRecord(6, padded, "")).size(), 1u);
    EXPECT_EQ(scanBytes(rawRecord(6, padded + " ", "")).size(), 0u);
    const std::string audioMetadata =
        R"({"channels":1,"monotonicStartNanos":0,"sampleFormat":"float32LE","sampleRate":16000,"sourceSequence":0,"streamID":"main"})";
    EXPECT_EQ(scanBytes(rawRecord(2, audioMetadata, std::string(67108864, '\0'))).size(), 1u);
    // Four bytes more, a whole float, so that the refusal comes from the limit and not from a
    // payload that splits a sample.
    EXPECT_EQ(scanBytes(rawRecord(2, audioMetadata, std::string(67108868, '\0'))).size(), 0u);
}

TEST(CaptureJournalCodec, IntactRecordsThatDoNotMakeARecordEndTheScanOrThrow) {
    const std::string audioMetadata =
        R"({"channels":1,"monotonicStartNanos":0,"sampleFormat":"float32LE","sampleRate":16000,"sourceSequence":0,"streamID":"main"})";
    // End the scan quietly.
    EXPECT_TRUE(scanBytes(rawRecord(2, R"({"channels":1,"monotonicStartNanos":0,"sampleFormat":"float32LE","sourceSequence":0,"streamID":"main"})", "")).empty());
    EXPECT_TRUE(scanBytes(rawRecord(2, R"({"channels":1,"monotonicStartNanos":0,"sampleFormat":"pcm16LE","sampleRate":16000,"sourceSequence":0,"streamID":"main"})", "")).empty());
    // Three bytes are not a whole float.
    EXPECT_TRUE(scanBytes(rawRecord(2, audioMetadata, "abc")).empty());
    // A partial must hold 1 to 4096 bytes of valid UTF-8; the next cases miss this by being empty,
    // one byte too long and badly encoded.
    EXPECT_TRUE(scanBytes(rawRecord(9, R"({"partialGeneration":1})", "")).empty());
    EXPECT_TRUE(scanBytes(rawRecord(9, R"({"partialGeneration":1})", std::string(4097, 'a'))).empty());
    EXPECT_TRUE(scanBytes(rawRecord(9, R"({"partialGeneration":1})", "\xff\xfe")).empty());
    EXPECT_EQ(scanBytes(rawRecord(9, R"({"partialGeneration":1})", std::string(4096, 'a'))).size(), 1u);
    // Throw: an intact, checksummed record that cannot be read.
    EXPECT_THROW(scanBytes(rawRecord(6, "[1,2]", "")), ScrivetError);
    EXPECT_THROW(scanBytes(rawRecord(6, "{not json", "")), ScrivetError);
    // Most keys are missing here too, which alone would end the scan quietly; the wrong type of
    // the one present key decides for a throw.
    EXPECT_THROW(scanBytes(rawRecord(2, R"({"sampleRate":"16000"})", "")), ScrivetError);
    // A stop cursor below zero is refused.
    EXPECT_THROW(scanBytes(rawRecord(6, R"({"finalSourceCursors":{"main":-1}})", "")), ScrivetError);
}

TEST(CaptureJournalCodec, FileVisitHandsRecordsInOrderAndThrowsForAMissingFile) {
    testing::TemporaryRoot root;
    const auto path = root.path() / "capture.vmjr";
    const std::string journal = CaptureJournalCodec::encode(Start{sampleIdentity()}) +
                                CaptureJournalCodec::encode(audio(0, {1.0f})) + "torn";
    // The four trailing bytes are shorter than a header and count as a torn tail.
    testing::writeWholeFile(path, journal);
    const auto records = CaptureJournalCodec::scan(path);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].record, CaptureJournalRecord(audio(0, {1.0f})));
    // A file that cannot be opened is an error, unlike one with damaged content, which gives the
    // records up to the damage.
    EXPECT_THROW(CaptureJournalCodec::scan(root.path() / "missing"), std::system_error);
    // The visitor's error reaches the caller after the records before it.
    int seen = 0;
    EXPECT_THROW(CaptureJournalCodec::visit(path, {}, [&](const auto&) { if (++seen == 2) throw std::runtime_error("stop"); }),
                 std::runtime_error);
    EXPECT_EQ(seen, 2);
}

} // namespace
} // namespace scrivet
