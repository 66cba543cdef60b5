/*
 * Converts a capture manifest to and from JSON and packs it into a slot of fixed size. A slot
 * holds the magic, the JSON's length, its CRC-32 and the JSON itself, followed by zero bytes.
 * Decoding checks these in turn and gives no manifest for a damaged slot instead of throwing, so
 * that readLatest can fall back on the take's other slot. The capacity check encodes a manifest
 * with the largest values, to find out in advance whether a take's manifests will fit.
 */
#include "ScrivetCore/Durability/CaptureManifest.hpp"

#include "ScrivetCore/Durability/CaptureJournalCodec.hpp"
#include "ScrivetCore/Durability/DurableFs.hpp"
#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <limits>

namespace scrivet {

namespace {
// Serves both directions. The names are stored in manifests, so renaming one makes slots that
// carry the old name unreadable. A new state needs a row here and a larger array size; without a
// row toRaw would write it as ready.
constexpr std::array<std::pair<CaptureManifestState, std::string_view>, 7> stateNames{{
    {CaptureManifestState::ready, "ready"},
    {CaptureManifestState::recording, "recording"},
    {CaptureManifestState::stopping, "stopping"},
    {CaptureManifestState::recordedLocal, "recordedLocal"},
    {CaptureManifestState::interrupted, "interrupted"},
    {CaptureManifestState::tombstoned, "tombstoned"},
    {CaptureManifestState::failed, "failed"},
}};

// Takes both of the JSON library's integer kinds, because a non-negative number may be held as
// signed. -1 and 3.0 are refused.
std::uint64_t requireUnsigned(const Json& j, const char* key) {
    const auto& value = JsonField::require(j, key);
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    throw ScrivetError::decoding(std::string(key) + ": expected an unsigned integer");
}
} // namespace

std::string_view toRaw(CaptureManifestState state) {
    for (const auto& [value, name] : stateNames)
        if (value == state) return name;
    return "ready";
}

template <> std::optional<CaptureManifestState> fromRaw<CaptureManifestState>(std::string_view raw) {
    for (const auto& [value, name] : stateNames)
        if (name == raw) return value;
    return std::nullopt;
}

void to_json(Json& j, const CaptureManifest& m) {
    j = Json::object();
    j["schemaVersion"] = m.schemaVersion;
    j["generation"] = m.generation;
    j["identity"] = m.identity;
    j["recoveryRequest"] = m.recoveryRequest;
    j["state"] = std::string(toRaw(m.state));
    j["durableJournalOffset"] = m.durableJournalOffset;
    // Created before the loop so that a take without audio writes {} and not null, which from_json
    // would refuse.
    j["durableSourceCursors"] = Json::object();
    for (const auto& [stream, cursor] : m.durableSourceCursors) j["durableSourceCursors"][stream] = cursor;
    // Left out when there is no count; from_json reads the missing key back as no value.
    if (m.durableComposedFrameCount) j["durableComposedFrameCount"] = *m.durableComposedFrameCount;
    j["updatedAt"] = Iso8601::format(m.updatedAt);
}

void from_json(const Json& j, CaptureManifest& m) {
    JsonField::requireObject(j, "manifest");
    m.schemaVersion = JsonField::integer(j, "schemaVersion");
    m.generation = requireUnsigned(j, "generation");
    m.identity = JsonField::require(j, "identity").get<DurableTakeIdentity>();
    m.recoveryRequest = JsonField::require(j, "recoveryRequest").get<DurableTakeRequestSnapshot>();
    const auto state = fromRaw<CaptureManifestState>(JsonField::string(j, "state"));
    if (!state) throw ScrivetError::decoding("state: unknown manifest state");
    m.state = *state;
    m.durableJournalOffset = requireUnsigned(j, "durableJournalOffset");
    const auto& cursors = JsonField::require(j, "durableSourceCursors");
    JsonField::requireObject(cursors, "durableSourceCursors");
    // The target may already hold cursors, and those absent from the JSON must not survive.
    m.durableSourceCursors.clear();
    // Each cursor is wrapped in an object with one key so that requireUnsigned can apply the same
    // check to it.
    for (auto it = cursors.begin(); it != cursors.end(); ++it)
        m.durableSourceCursors[it.key()] = requireUnsigned(Json{{"cursor", it.value()}}, "cursor");
    m.durableComposedFrameCount.reset();
    if (j.contains("durableComposedFrameCount")) m.durableComposedFrameCount = requireUnsigned(j, "durableComposedFrameCount");
    m.updatedAt = JsonField::date(j, "updatedAt");
}

std::string CaptureManifestSlots::encode(const CaptureManifest& manifest) {
    const std::string json = dumpJson(Json(manifest));
    // The 12 bytes are the header: 4 each for magic, length and CRC. A 4,096-byte slot thus holds
    // up to 4,084 bytes of JSON.
    if (json.size() + 12 > slotBytes) throw ScrivetError::invalidAudio("manifest slot overflow");
    std::string slot;
    slot.reserve(slotBytes);
    slot.append(manifestMagic);
    // Writes the highest byte first on every machine: 300 becomes 00 00 01 2c.
    const auto putBE = [&](std::uint32_t value) {
        for (int i = 3; i >= 0; --i) slot.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    putBE(static_cast<std::uint32_t>(json.size()));
    putBE(CaptureJournalCodec::crc32(json));
    slot.append(json);
    // The full size matters when a slot is overwritten, since a shorter manifest would otherwise
    // leave the tail of a longer one behind it.
    slot.resize(slotBytes, '\0');
    return slot;
}

std::optional<CaptureManifest> CaptureManifestSlots::decodeBytes(std::string_view bytes) {
    // The header must be complete before getBE reads at offsets 4 and 8; 12 bytes are the least
    // that pass.
    if (bytes.size() <= 11 || bytes.substr(0, 4) != manifestMagic) return std::nullopt;
    const auto getBE = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    // Held in 64 bits so that adding 12 cannot wrap, even if a damaged length field reads
    // ffffffff.
    const std::uint64_t length = getBE(4);
    if (bytes.size() < length + 12) return std::nullopt;
    const auto json = bytes.substr(12, static_cast<std::size_t>(length));
    // Catches a slot that was only partly overwritten. The CRC covers the JSON alone, not the
    // header or the padding.
    if (CaptureJournalCodec::crc32(json) != getBE(8)) return std::nullopt;
    try {
        return parseJson(json).get<CaptureManifest>();
    } catch (const std::exception&) {
        return std::nullopt; // an intact CRC over bytes that are no manifest: no manifest
    }
}

std::optional<CaptureManifest> CaptureManifestSlots::decode(const std::filesystem::path& url) {
    try {
        // A slot is 4,096 bytes; anything much larger is not one of ours.
        const auto bytes = AtomicFile::read(url, 1 << 20);
        if (!bytes) return std::nullopt;
        return decodeBytes(*bytes);
    } catch (const std::exception&) {
        // Read as no manifest in this slot; the other slot may still hold one.
        DurableFiles::logIgnoredFailure("recovery", "read the manifest slot " + url.string());
        return std::nullopt;
    }
}

std::optional<CaptureManifest> CaptureManifestSlots::readLatest(const std::filesystem::path& takeDirectory) {
    const auto zero = decode(takeDirectory / "manifest.0");
    const auto one = decode(takeDirectory / "manifest.1");
    // The higher generation is the later commit; if both are equal, slot 0 is taken.
    if (zero && one) return one->generation > zero->generation ? one : zero;
    return zero ? zero : one;
}

// Tells before recording whether the identity and request leave enough room in a slot, so that a
// manifest does not overflow later, in the middle of a take.
bool CaptureManifestSlots::capacityIsValid(const DurableTakeIdentity& identity, const DurableTakeRequestSnapshot& request) {
    if (!Uuid::parse(identity.takeID)) return false;
    if (identity.ownerID.empty() || identity.ownerID.size() > 256) return false;
    if (identity.sessionGeneration.empty() || identity.sessionGeneration.size() > 128) return false;
    if (identity.localDay.empty() || identity.localDay.size() > 32) return false;
    if (identity.recipeVersion != 1) return false;
    // The largest 64-bit value has 20 digits, the longest a generation, offset, cursor or frame
    // count can take up in the JSON.
    constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
    CaptureManifest manifest;
    manifest.generation = largest;
    manifest.identity = identity;
    manifest.recoveryRequest = request;
    // Chosen for its length: with 13 characters it is the longest of the state names.
    manifest.state = CaptureManifestState::recordedLocal;
    manifest.durableJournalOffset = largest;
    manifest.durableSourceCursors = {{"main", largest}};
    manifest.durableComposedFrameCount = largest;
    // A date of 9,999,999,999 s after 1970 lies past what a nanosecond clock holds; every date with a
    // four-digit year takes the same 20 characters, so the latest one we hold stands in.
    manifest.updatedAt = std::chrono::floor<std::chrono::seconds>(Date::max());
    try {
        encode(manifest);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace scrivet
