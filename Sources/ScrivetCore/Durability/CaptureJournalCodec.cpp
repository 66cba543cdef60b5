/*
 * Turns journal records into checksummed byte strings and reads them back. encode() writes a
 * header, then JSON metadata, then a raw payload that holds samples or partial text. Reading goes
 * through visitWith, which pulls bytes from a file or from memory, checks each header and
 * checksum, and hands the parts to decode(). A record that fails these checks or lacks a needed
 * field ends the scan, and the summary tells how many records and bytes came before it; metadata
 * of the wrong type throws instead. Both directions must agree on header offsets, key names and
 * kind numbers.
 */
#include "ScrivetCore/Durability/CaptureJournalCodec.hpp"

#include "ScrivetCore/Durability/DurableFs.hpp"
#include "ScrivetCore/Support/Hashing.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <system_error>
#include <unistd.h>

namespace scrivet {

std::string_view toRaw(JournalSampleFormat format) {
    return format == JournalSampleFormat::float32LE ? "float32LE" : "pcm16LE";
}

// The match is exact, case included. An unknown name gives nullopt, which decode() turns into an
// exception rather than a missing field.
template <> std::optional<JournalSampleFormat> fromRaw<JournalSampleFormat>(std::string_view raw) {
    if (raw == "float32LE") return JournalSampleFormat::float32LE;
    if (raw == "pcm16LE") return JournalSampleFormat::pcm16LE;
    return std::nullopt;
}

// The kind follows from the variant's alternative at compile time. A new alternative needs its own
// branch before the final else, which labels whatever is left as a tombstone.
JournalRecordKind kindOf(const CaptureJournalRecord& record) {
    using namespace JournalRecords;
    return std::visit(
        [](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, Start>) return JournalRecordKind::start;
            else if constexpr (std::is_same_v<T, Audio>) return JournalRecordKind::audio;
            else if constexpr (std::is_same_v<T, Truncate>) return JournalRecordKind::truncate;
            else if constexpr (std::is_same_v<T, ResetOrReplacePrefix>) return JournalRecordKind::resetOrReplacePrefix;
            else if constexpr (std::is_same_v<T, Splice>) return JournalRecordKind::splice;
            else if constexpr (std::is_same_v<T, AsrPartial>) return JournalRecordKind::asrPartial;
            else if constexpr (std::is_same_v<T, StopIntent>) return JournalRecordKind::stopIntent;
            else if constexpr (std::is_same_v<T, Seal>) return JournalRecordKind::seal;
            else return JournalRecordKind::tombstone;
        },
        record);
}

namespace {
// Appends the samples as little-endian 32-bit floats: on a little-endian machine their own bytes.
void appendLittleEndianFloats(std::string& out, const std::vector<float>& samples) {
    if constexpr (std::endian::native == std::endian::little) {
        out.append(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
    } else {
        const std::size_t at = out.size();
        out.resize(at + samples.size() * 4);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const auto bits = std::bit_cast<std::uint32_t>(samples[i]);
            // Lowest byte first: 1.0f has the bits 0x3f800000 and is written as 00 00 80 3f.
            for (int b = 0; b < 4; ++b) out[at + i * 4 + b] = static_cast<char>((bits >> (8 * b)) & 0xff);
        }
    }
}
} // namespace

std::string littleEndianFloatBytes(const std::vector<float>& samples) {
    std::string out;
    appendLittleEndianFloats(out, samples);
    return out;
}

// Builds each value from single bytes, so the result depends neither on the machine's byte order
// nor on the alignment of the view. The bytes 00 00 80 3f give 1.0f. One to three bytes left over
// at the end are ignored, so decode() checks that the length is a multiple of 4 before it calls
// this.
std::vector<float> floatsFromLittleEndian(std::string_view bytes) {
    std::vector<float> out(bytes.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + i * 4;
        const std::uint32_t bits = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                                   (std::uint32_t(p[3]) << 24);
        out[i] = std::bit_cast<float>(bits);
    }
    return out;
}

namespace {

// Writes the low `bytes` bytes of the value, highest first: 258 in 4 bytes becomes 00 00 01 02.
// Higher bits are dropped without notice, so the caller must know that the value fits.
void putBE(char* at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<char>((value >> (8 * (bytes - 1 - i))) & 0xff);
}

// The inverse of putBE: 00 00 01 02 gives 258. The cast to unsigned char matters, because a
// negative char would be sign-extended and set all the higher bits. The caller makes sure that at
// + count lies within the view.
std::uint64_t getBE(std::string_view bytes, std::size_t at, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Metadata fields: a present key of the wrong type throws.
std::optional<std::uint64_t> optionalUnsigned(const Json& j, const char* key) {
    const auto found = j.find(key);
    if (found == j.end()) return std::nullopt;
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    // A non-negative number may also be held in the library's signed type, so it is accepted by
    // value. Negative numbers, fractions and null fall through to the exception.
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(found->get<std::int64_t>());
    throw ScrivetError::decoding(std::string(key) + ": expected an unsigned integer");
}

std::optional<std::int64_t> optionalSigned(const Json& j, const char* key) {
    const auto found = j.find(key);
    if (found == j.end()) return std::nullopt;
    if (found->is_number_integer() && !found->is_number_unsigned()) return found->get<std::int64_t>();
    // The library parses non-negative literals as unsigned, so ordinary positive values arrive
    // here. Those above the int64 maximum are rejected instead of wrapping to a negative number.
    if (found->is_number_unsigned() && found->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(found->get<std::uint64_t>());
    throw ScrivetError::decoding(std::string(key) + ": expected an integer");
}

std::optional<std::string> optionalText(const Json& j, const char* key) {
    const auto found = j.find(key);
    if (found == j.end()) return std::nullopt;
    if (!found->is_string()) throw ScrivetError::decoding(std::string(key) + ": expected a string");
    return found->get<std::string>();
}

// Reads an object whose values all go through `read`. Each value is wrapped in a small object
// under the key "value", so that the readers for single fields, which look a key up, can be used
// again for map entries. A missing key gives nullopt, while an empty object gives an empty map.
template <class Value, class Read>
std::optional<std::map<std::string, Value>> optionalMap(const Json& j, const char* key, Read read) {
    const auto found = j.find(key);
    if (found == j.end()) return std::nullopt;
    if (!found->is_object()) throw ScrivetError::decoding(std::string(key) + ": expected an object");
    std::map<std::string, Value> out;
    for (auto it = found->begin(); it != found->end(); ++it) {
        const Json holder = Json::object({{"value", it.value()}});
        out[it.key()] = read(holder, key);
    }
    return out;
}

// `present` keeps a missing map apart from an empty one, which the returned map alone can't show;
// decode() rejects the first and accepts the second. The inner exception would name the key
// "value", so it is replaced by one that names the map. The dereference is sound because the
// wrapper always has that key.
std::map<std::string, std::uint64_t> readUnsignedMap(const Json& j, const char* key, bool& present) {
    auto map = optionalMap<std::uint64_t>(j, key, [](const Json& holder, const char* name) {
        try {
            return *optionalUnsigned(holder, "value");
        } catch (const ScrivetError&) {
            throw ScrivetError::decoding(std::string(name) + ": expected unsigned integers");
        }
    });
    present = map.has_value();
    return map ? *map : std::map<std::string, std::uint64_t>{};
}

std::map<std::string, std::int64_t> readSignedMap(const Json& j, const char* key, bool& present) {
    auto map = optionalMap<std::int64_t>(j, key, [](const Json& holder, const char* name) {
        try {
            return *optionalSigned(holder, "value");
        } catch (const ScrivetError&) {
            throw ScrivetError::decoding(std::string(name) + ": expected integers");
        }
    });
    present = map.has_value();
    return map ? *map : std::map<std::string, std::int64_t>{};
}

// Returns the metadata object and puts any raw bytes into `payload`, which is written only for a
// prefix replacement and a partial. The keys must match those that decode() looks up. An audio
// record yields an empty object here, so it has to take the other path in encode().
Json metadataOf(const CaptureJournalRecord& record, std::string& payload) {
    using namespace JournalRecords;
    Json m = Json::object();
    std::visit(
        [&](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, Start>) {
                m["identity"] = r.identity;
            } else if constexpr (std::is_same_v<T, Audio>) {
                // Written by appendAudioMetadata, without a JSON document.
            } else if constexpr (std::is_same_v<T, Truncate>) {
                m["streamID"] = r.streamID;
                m["toSourceSequence"] = r.toSourceSequence;
                m["toFrame"] = r.toFrame;
            } else if constexpr (std::is_same_v<T, ResetOrReplacePrefix>) {
                m["streamID"] = r.streamID;
                m["throughFrame"] = r.throughFrame;
                m["frameCount"] = static_cast<std::uint64_t>(r.replacement.size());
                payload = littleEndianFloatBytes(r.replacement);
            } else if constexpr (std::is_same_v<T, Splice>) {
                m["recipeVersion"] = r.recipeVersion;
                // Set even when there are no anchors: the loop alone would then leave the key out,
                // and decode() refuses a splice without it. The cursors of a stop intent are
                // handled the same way.
                m["anchorsNanos"] = Json::object();
                for (const auto& [key, value] : r.anchorsNanos) m["anchorsNanos"][key] = value;
                m["cutoverNanos"] = r.cutoverNanos;
            } else if constexpr (std::is_same_v<T, AsrPartial>) {
                m["partialGeneration"] = r.checkpoint.generation;
                payload = r.checkpoint.text;
            } else if constexpr (std::is_same_v<T, StopIntent>) {
                m["finalSourceCursors"] = Json::object();
                for (const auto& [key, value] : r.finalSourceCursors) m["finalSourceCursors"][key] = value;
            } else if constexpr (std::is_same_v<T, Seal>) {
                m["finalComposedFrameCount"] = r.finalComposedFrameCount;
                m["composedHash"] = r.composedHash;
            } else {
                m["deleteGeneration"] = r.deleteGeneration;
                m["reason"] = r.reason;
            }
        },
        record);
    return m;
}

// Appends `text` as dumpJson writes a string: printable ASCII other than quote and backslash as it
// is, anything else through the JSON library.
void appendJsonString(std::string& out, std::string_view text) {
    // Bytes of 0x80 and above fail this test whether char is signed or not: as negative values
    // they are below 0x20, as positive ones above 0x7f.
    const bool plain = std::all_of(text.begin(), text.end(),
                                   [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
    if (!plain) {
        out += dumpJson(Json(std::string(text)));
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

template <class Integer> void appendDecimal(std::string& out, Integer value) {
    // Enough for any 64-bit integer: the longest takes 20 characters, sign included. to_chars adds
    // no terminator, hence the append by range.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// The metadata of an audio record, the record written most often, straight into the record: the
// same bytes as dumpJson of its metadata object (keys sorted, no white space).
void appendAudioMetadata(std::string& out, const JournalAudioFrame& f) {
    const std::uint64_t count = f.floatSamples.size();
    out += "{\"channels\":";
    appendDecimal(out, f.channels);
    out += ",\"frameCount\":";
    // Samples are interleaved, so 960 samples in 2 channels are 480 frames. A channel count below
    // 2 uses the sample count as it is, which also keeps 0 from becoming a divisor.
    appendDecimal(out, f.channels >= 2 ? count / static_cast<std::uint64_t>(f.channels) : count);
    out += ",\"monotonicStartNanos\":";
    appendDecimal(out, f.monotonicStartNanos);
    out += ",\"sampleFormat\":";
    appendJsonString(out, toRaw(f.sampleFormat));
    out += ",\"sampleRate\":";
    appendDecimal(out, f.sampleRate);
    out += ",\"sourceSequence\":";
    appendDecimal(out, f.sourceSequence);
    out += ",\"streamID\":";
    appendJsonString(out, f.streamID);
    out += '}';
}

} // namespace

std::uint32_t CaptureJournalCodec::crc32(std::string_view bytes) { return Crc32::of(bytes); }

// Builds the record in one buffer: header room, metadata, payload; then fills the header in.
std::string CaptureJournalCodec::encode(const CaptureJournalRecord& record) {
    // The header is zero-filled and completed last, because its lengths and checksum are known
    // only once the body is written. Bytes not set below stay 0.
    std::string out(headerBytes, '\0');
    std::size_t metadataLength = 0;
    if (const auto* audio = std::get_if<JournalRecords::Audio>(&record)) {
        out.reserve(headerBytes + 256 + audio->frame.floatSamples.size() * 4); // metadata: ~150 bytes
        appendAudioMetadata(out, audio->frame);
        metadataLength = out.size() - headerBytes;
        appendLittleEndianFloats(out, audio->frame.floatSamples);
    } else {
        std::string payload;
        // This call also fills `payload`, so it has to come before the payload's size is used.
        const std::string json = dumpJson(metadataOf(record, payload));
        out.reserve(headerBytes + json.size() + payload.size());
        out += json;
        out += payload;
        metadataLength = json.size();
    }
    // The header gives the metadata length four bytes; a larger value would lose its high bits in
    // putBE and the record could not be split again.
    if (metadataLength > 0xffffffffULL) throw ScrivetError::invalidAudio("journal metadata too large");
    // The view and the header pointer are taken after the last append, since growing the string
    // could move its buffer and leave both dangling.
    const std::string_view body = std::string_view(out).substr(headerBytes);
    char* header = out.data();
    std::copy(recordMagic.begin(), recordMagic.end(), header);
    putBE(header + 4, 1, 2);
    header[6] = static_cast<char>(kindOf(record));
    putBE(header + 8, metadataLength, 4);
    // The payload length is what remains of the body after the metadata. For a body of 1,000 bytes
    // with 150 of metadata, 150 and 850 are stored.
    putBE(header + 12, body.size() - metadataLength, 8);
    // The checksum covers metadata and payload together but not the header, so filling in the
    // header does not change it.
    putBE(header + 20, Crc32::of(body), 4);
    return out;
}

// Rebuilds a record from its kind number, metadata and payload. There are two ways to fail: a
// field of the wrong type throws, whichever kind it belongs to, while a missing field, an unfit
// payload or an unknown kind returns nullopt. visitWith lets the first pass on to its caller and
// treats the second as the end of the readable journal.
std::optional<CaptureJournalRecord> CaptureJournalCodec::decode(std::uint8_t kind, const Json& m,
                                                                std::string_view payload) {
    using namespace JournalRecords;
    JsonField::requireObject(m, "journal metadata");
    // Every field is read (and type-checked) whatever the kind, as the metadata type holds them all.
    std::optional<DurableTakeIdentity> identity;
    if (const auto found = m.find("identity"); found != m.end()) identity = found->get<DurableTakeIdentity>();
    const auto streamID = optionalText(m, "streamID");
    const auto sourceSequence = optionalUnsigned(m, "sourceSequence");
    const auto monotonicStartNanos = optionalUnsigned(m, "monotonicStartNanos");
    const auto sampleFormatText = optionalText(m, "sampleFormat");
    std::optional<JournalSampleFormat> sampleFormat;
    if (sampleFormatText) {
        sampleFormat = fromRaw<JournalSampleFormat>(*sampleFormatText);
        if (!sampleFormat) throw ScrivetError::decoding("sampleFormat: unknown sample format");
    }
    const auto sampleRate = optionalSigned(m, "sampleRate");
    const auto channels = optionalSigned(m, "channels");
    (void)optionalUnsigned(m, "frameCount");
    const auto toSourceSequence = optionalUnsigned(m, "toSourceSequence");
    const auto toFrame = optionalUnsigned(m, "toFrame");
    const auto throughFrame = optionalUnsigned(m, "throughFrame");
    const auto recipeVersion = optionalSigned(m, "recipeVersion");
    bool hasAnchors = false, hasCursors = false;
    auto anchors = readSignedMap(m, "anchorsNanos", hasAnchors);
    const auto cutoverNanos = optionalSigned(m, "cutoverNanos");
    auto cursors = readUnsignedMap(m, "finalSourceCursors", hasCursors);
    const auto finalComposedFrameCount = optionalUnsigned(m, "finalComposedFrameCount");
    const auto composedHash = optionalText(m, "composedHash");
    const auto deleteGeneration = optionalUnsigned(m, "deleteGeneration");
    const auto reason = optionalText(m, "reason");
    const auto partialGeneration = optionalUnsigned(m, "partialGeneration");

    switch (kind) {
    case 1:
        if (!identity) return std::nullopt;
        return Start{*identity};
    case 2: {
        // An absent format compares unequal to float32LE, so this one test covers both a missing
        // and a different format. The number of samples comes from the payload length; the stored
        // frameCount is checked for its type and not compared with it.
        if (!streamID || !sourceSequence || !monotonicStartNanos || sampleFormat != JournalSampleFormat::float32LE ||
            !sampleRate || !channels || payload.size() % 4 != 0)
            return std::nullopt;
        return Audio{JournalAudioFrame(*streamID, *sourceSequence, *monotonicStartNanos, *sampleRate, *channels,
                                       floatsFromLittleEndian(payload))};
    }
    case 3:
        if (!streamID || !toSourceSequence || !toFrame) return std::nullopt;
        return Truncate{*streamID, *toSourceSequence, *toFrame};
    case 4:
        if (!streamID || !throughFrame || payload.size() % 4 != 0) return std::nullopt;
        return ResetOrReplacePrefix{*streamID, *throughFrame, floatsFromLittleEndian(payload)};
    case 5:
        if (!recipeVersion || !hasAnchors || !cutoverNanos) return std::nullopt;
        return Splice{*recipeVersion, std::move(anchors), *cutoverNanos};
    case 6:
        // An empty cursor map is a valid stop intent; only a missing one is refused. That is why
        // the flag is tested and not the map's size.
        if (!hasCursors) return std::nullopt;
        return StopIntent{std::move(cursors)};
    case 7:
        if (!finalComposedFrameCount || !composedHash) return std::nullopt;
        return Seal{*finalComposedFrameCount, *composedHash};
    case 8:
        if (!deleteGeneration || !reason) return std::nullopt;
        return Tombstone{*deleteGeneration, *reason};
    case 9:
        // A partial must carry text: an empty payload, one over the size limit or one that is not
        // valid UTF-8 is refused.
        if (!partialGeneration || payload.empty() || payload.size() > maximumPartialBytes || !Text::isValidUTF8(payload))
            return std::nullopt;
        return AsrPartial{DurableASRPartialCheckpoint{*partialGeneration, std::string(payload)}};
    default:
        return std::nullopt;
    }
}

namespace {

// Reads the journal sequentially; `read(n)` returns up to n bytes (fewer only at the end).
template <class Read>
JournalScanSummary visitWith(Read read, std::optional<std::uint64_t> through, const CaptureJournalCodec::Visitor& visit) {
    using namespace CaptureJournalCodec;
    // End of the last record that was visited. It moves only after the visitor returns, so the
    // summary covers whole, delivered records and leaves out a torn tail.
    std::uint64_t offset = 0;
    std::int64_t count = 0;
    while (!through || offset < *through) {
        const std::string header = read(headerBytes);
        // A short header is both the normal end of the journal, with 0 bytes read, and a record
        // cut off while it was being written.
        if (header.size() < headerBytes) break;
        if (std::string_view(header).substr(0, 4) != recordMagic) break;
        if (getBE(header, 4, 2) != 1) break;
        const auto kind = static_cast<std::uint8_t>(header[6]);
        if (kind < 1 || kind > 9) break;
        const std::uint64_t metadataLength = getBE(header, 8, 4);
        const std::uint64_t payloadLength = getBE(header, 12, 8);
        // Checked before the body is read, since the reader allocates as many bytes as it is asked
        // for and a damaged length could demand a huge buffer.
        if (metadataLength > maximumMetadataBytes || payloadLength > maximumPayloadBytes) break;
        const std::string body = read(static_cast<std::size_t>(metadataLength + payloadLength));
        if (body.size() < metadataLength + payloadLength) break;
        // Compared before parsing, so damaged bytes normally end the scan here instead of reaching
        // parseJson, whose exceptions are not caught.
        if (crc32(body) != getBE(header, 20, 4)) break;
        const std::uint64_t next = offset + headerBytes + metadataLength + payloadLength;
        // A record that crosses the limit is not delivered, even if it is whole. With a limit of
        // 500, a record from 400 to 520 ends the scan and the summary reports 400.
        if (through && next > *through) break;
        const std::string_view bodyView(body);
        const Json metadata = parseJson(bodyView.substr(0, static_cast<std::size_t>(metadataLength)));
        auto record = decode(kind, metadata, bodyView.substr(static_cast<std::size_t>(metadataLength)));
        if (!record) break;
        visit(DecodedJournalRecord{offset, next, std::move(*record)});
        ++count;
        offset = next;
    }
    return JournalScanSummary{count, offset};
}

} // namespace

JournalScanSummary CaptureJournalCodec::visit(const std::filesystem::path& url, std::optional<std::uint64_t> through,
                                              const Visitor& visitor) {
    // Owns the descriptor for the whole scan; the lambda below copies only the number, so this
    // object must outlive visitWith.
    const ReadOnlyFile file(url);
    const int fd = file.fd();
    return visitWith(
        [fd](std::size_t wanted) {
            std::string out(wanted, '\0');
            std::size_t have = 0;
            // read() may return fewer bytes than asked for without being at the end. visitWith
            // takes a short result for the end of the journal, so the loop goes on until the
            // request is filled or read() returns 0.
            while (have < wanted) {
                const auto got = ::read(fd, out.data() + have, wanted - have);
                if (got < 0) {
                    // An interrupted call is tried again with what has been read so far kept;
                    // other errors throw, so that a failing disk isn't mistaken for a short
                    // journal.
                    if (errno == EINTR) continue;
                    throw std::system_error(errno, std::generic_category(), "read journal");
                }
                if (got == 0) break;
                have += static_cast<std::size_t>(got);
            }
            out.resize(have);
            return out;
        },
        through, visitor);
}

JournalScanSummary CaptureJournalCodec::visitBytes(std::string_view bytes, std::optional<std::uint64_t> through,
                                                   const Visitor& visitor) {
    // Shared by successive reads through the reference capture. It never passes bytes.size(), as
    // each step is cut to what is left, so the subtraction can't wrap and substr can't throw; at
    // the end the reader returns an empty string.
    std::size_t at = 0;
    return visitWith(
        [&](std::size_t wanted) {
            const auto take = std::min(wanted, bytes.size() - at);
            std::string out(bytes.substr(at, take));
            at += take;
            return out;
        },
        through, visitor);
}

std::vector<DecodedJournalRecord> CaptureJournalCodec::scan(const std::filesystem::path& url,
                                                            std::optional<std::uint64_t> through) {
    std::vector<DecodedJournalRecord> records;
    // The visitor receives a const reference, so each record is copied, samples included, and all
    // of them stay in memory. For a long journal visit() holds one record at a time.
    visit(url, through, [&](const DecodedJournalRecord& record) { records.push_back(record); });
    return records;
}

} // namespace scrivet
