#pragma once
// The capture journal `capture.vmjr`: an append-only sequence of self-checking records (24-byte
// big-endian header with magic "VMJR", version, kind, metadata and payload lengths and the CRC-32
// of metadata and payload; then compact sorted metadata JSON and the payload). A reader keeps the
// longest prefix of whole, intact records.

#include "ScrivetCore/Durability/DurableTakeIdentity.hpp"
#include "ScrivetCore/Model/ASRTakeRequestContext.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace scrivet {

enum class JournalSampleFormat { float32LE, pcm16LE };
std::string_view toRaw(JournalSampleFormat format);
template <> std::optional<JournalSampleFormat> fromRaw<JournalSampleFormat>(std::string_view raw);

struct JournalAudioFrame {
    std::string streamID;
    std::uint64_t sourceSequence = 0;
    std::uint64_t monotonicStartNanos = 0;
    JournalSampleFormat sampleFormat = JournalSampleFormat::float32LE; // always float32LE when made here
    std::int64_t sampleRate = 16000;
    std::int64_t channels = 1;
    std::vector<float> floatSamples;

    JournalAudioFrame() = default;
    JournalAudioFrame(std::string streamID, std::uint64_t sourceSequence, std::uint64_t monotonicStartNanos,
                      std::int64_t sampleRate, std::int64_t channels, std::vector<float> floatSamples)
        : streamID(std::move(streamID)), sourceSequence(sourceSequence), monotonicStartNanos(monotonicStartNanos),
          sampleRate(sampleRate), channels(channels), floatSamples(std::move(floatSamples)) {}
    bool operator==(const JournalAudioFrame&) const = default;
};

namespace JournalRecords {
struct Start {
    DurableTakeIdentity identity;
    bool operator==(const Start&) const = default;
};
struct Audio {
    JournalAudioFrame frame;
    bool operator==(const Audio&) const = default;
};
struct Truncate {
    std::string streamID;
    std::uint64_t toSourceSequence = 0;
    std::uint64_t toFrame = 0;
    bool operator==(const Truncate&) const = default;
};
struct ResetOrReplacePrefix {
    std::string streamID;
    std::uint64_t throughFrame = 0;
    std::vector<float> replacement;
    bool operator==(const ResetOrReplacePrefix&) const = default;
};
struct Splice {
    std::int64_t recipeVersion = 1;
    std::map<std::string, std::int64_t> anchorsNanos;
    std::int64_t cutoverNanos = 0;
    bool operator==(const Splice&) const = default;
};
struct AsrPartial {
    DurableASRPartialCheckpoint checkpoint;
    bool operator==(const AsrPartial&) const = default;
};
struct StopIntent {
    std::map<std::string, std::uint64_t> finalSourceCursors;
    bool operator==(const StopIntent&) const = default;
};
struct Seal {
    std::uint64_t finalComposedFrameCount = 0;
    std::string composedHash;
    bool operator==(const Seal&) const = default;
};
struct Tombstone {
    std::uint64_t deleteGeneration = 0;
    std::string reason;
    bool operator==(const Tombstone&) const = default;
};
} // namespace JournalRecords

using CaptureJournalRecord =
    std::variant<JournalRecords::Start, JournalRecords::Audio, JournalRecords::Truncate,
                 JournalRecords::ResetOrReplacePrefix, JournalRecords::Splice, JournalRecords::AsrPartial,
                 JournalRecords::StopIntent, JournalRecords::Seal, JournalRecords::Tombstone>;

// The kind byte of a record header.
enum class JournalRecordKind : std::uint8_t {
    start = 1, audio = 2, truncate = 3, resetOrReplacePrefix = 4, splice = 5, stopIntent = 6, seal = 7,
    tombstone = 8, asrPartial = 9
};
JournalRecordKind kindOf(const CaptureJournalRecord& record);

struct DecodedJournalRecord {
    std::uint64_t offset = 0;
    std::uint64_t nextOffset = 0;
    CaptureJournalRecord record;
    bool operator==(const DecodedJournalRecord&) const = default;
};

struct JournalScanSummary {
    std::int64_t recordCount = 0;
    std::uint64_t nextOffset = 0;
    bool operator==(const JournalScanSummary&) const = default;
};

namespace CaptureJournalCodec {
inline constexpr std::string_view recordMagic = "VMJR";
inline constexpr std::size_t headerBytes = 24;
inline constexpr std::uint64_t maximumMetadataBytes = 1048576;
inline constexpr std::uint64_t maximumPayloadBytes = 67108864;
inline constexpr std::size_t maximumPartialBytes = 4096;

// CRC-32 of zlib (IEEE 802.3).
std::uint32_t crc32(std::string_view bytes);
// The whole record, header included.
std::string encode(const CaptureJournalRecord& record);
// The record of a kind byte from its decoded metadata and payload, or nothing when they do not make
// one. `metadata` must be a JSON object; a present key of the wrong type throws ScrivetError decoding.
std::optional<CaptureJournalRecord> decode(std::uint8_t kind, const Json& metadata, std::string_view payload);

using Visitor = std::function<void(const DecodedJournalRecord&)>;
// Hands every intact record from offset 0 to `visit`, in file order, stopping at the first torn,
// foreign or unreadable record (or at the first that ends past `through`). Throws when the file
// cannot be opened or read, when an intact record's metadata is not valid metadata JSON, and what the
// visitor throws.
JournalScanSummary visit(const std::filesystem::path& url, std::optional<std::uint64_t> through, const Visitor& visit);
std::vector<DecodedJournalRecord> scan(const std::filesystem::path& url, std::optional<std::uint64_t> through = {});
// The same over bytes in memory (the fuzz target and the tests' cut journals).
JournalScanSummary visitBytes(std::string_view bytes, std::optional<std::uint64_t> through, const Visitor& visit);
} // namespace CaptureJournalCodec

// Samples as consecutive little-endian 32-bit floats, and back (a length not a multiple of 4 reads
// the whole floats only).
std::string littleEndianFloatBytes(const std::vector<float>& samples);
std::vector<float> floatsFromLittleEndian(std::string_view bytes);

} // namespace scrivet
