#pragma once
// A take's manifest and its two alternating 4,096-byte slots (`manifest.0`, `manifest.1`): magic
// "VMMF", JSON length and CRC-32 of the JSON (big-endian), the compact sorted JSON, zeros. A reader
// takes the valid slot of the higher generation, slot 0 on a tie.

#include "ScrivetCore/Durability/DurableTakeIdentity.hpp"
#include "ScrivetCore/Durability/DurableTakeRequestSnapshot.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

enum class CaptureManifestState { ready, recording, stopping, recordedLocal, interrupted, tombstoned, failed };
std::string_view toRaw(CaptureManifestState state);
template <> std::optional<CaptureManifestState> fromRaw<CaptureManifestState>(std::string_view raw);

struct CaptureManifest {
    std::int64_t schemaVersion = 2;
    std::uint64_t generation = 0;
    DurableTakeIdentity identity;
    DurableTakeRequestSnapshot recoveryRequest;
    CaptureManifestState state = CaptureManifestState::ready;
    std::uint64_t durableJournalOffset = 0;
    std::map<std::string, std::uint64_t> durableSourceCursors;
    std::optional<std::uint64_t> durableComposedFrameCount;
    Date updatedAt{};
    bool operator==(const CaptureManifest&) const = default;
};
void to_json(Json& j, const CaptureManifest& manifest);
void from_json(const Json& j, CaptureManifest& manifest);

namespace CaptureManifestSlots {
inline constexpr std::string_view manifestMagic = "VMMF";
inline constexpr std::size_t slotBytes = 4096;

// Throws ScrivetError invalidAudio "manifest slot overflow" when the JSON leaves no room.
std::string encode(const CaptureManifest& manifest);
// Nothing for anything but an intact slot.
std::optional<CaptureManifest> decodeBytes(std::string_view bytes);
std::optional<CaptureManifest> decode(const std::filesystem::path& url);
// The manifest of a take directory: the valid slot of the higher generation, slot 0 on a tie.
std::optional<CaptureManifest> readLatest(const std::filesystem::path& takeDirectory);
// Whether every manifest of such a take fits its slot.
bool capacityIsValid(const DurableTakeIdentity& identity, const DurableTakeRequestSnapshot& request);
} // namespace CaptureManifestSlots

} // namespace scrivet
