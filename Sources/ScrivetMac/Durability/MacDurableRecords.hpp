#pragma once
// A durable take's inputs and outputs on the desktop side: the recipe and its frozen request, the
// JSON forms of the recipe and the result, and the encoder and readers of durable records.
//
// `MacDurableRecipe` and `MacDurableResult` themselves are values of the take controller's
// interfaces (Controller/TakeServices.hpp); this header adds what the coordinator does with them.

#include "ScrivetMac/Controller/TakeServices.hpp"

#include "ScrivetCore/Durability/DurableTakeRequestSnapshot.hpp"
#include "ScrivetCore/Support/Json.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

namespace MacDurableRecipeRequest {
// The frozen request of a new take made from its recipe. The focused application's bundle and
// process identifiers do not enter the request.
DurableTakeRequestSnapshot request(const MacDurableRecipe& recipe,
                                   const std::optional<DurableChunkingPolicySnapshot>& chunkingPolicy);
// The recipe of a stored request; none when the request describes a take a recipe cannot express
// (a command or onboarding take, a Slate take without a valid note identifier, a normal take with one).
std::optional<MacDurableRecipe> recipe(const DurableTakeRequestSnapshot& request);
} // namespace MacDurableRecipeRequest

// Keys are the field names; an absent value leaves its key out. Decoding requires every other key,
// ignores unknown keys and throws ScrivetError decoding on a missing key or a wrong type; a
// destination object with no key or more than one fails with "Invalid number of keys found,
// expected one.".
void to_json(Json& j, const MacDurableRecipe& recipe);
void from_json(const Json& j, MacDurableRecipe& recipe);
void to_json(Json& j, const std::variant<MacDurableRecipe::FocusedApp, MacDurableRecipe::Slate>& destination);
void from_json(const Json& j, std::variant<MacDurableRecipe::FocusedApp, MacDurableRecipe::Slate>& destination);
void to_json(Json& j, const MacDurableResult& result);
void from_json(const Json& j, MacDurableResult& result);

namespace MacDurableDisk {

// The writer of durable JSON records: compact, keys sorted, dates ISO-8601.
class Encoder {
public:
    std::string encode(const MacDurableResult& result) const;
    std::string encode(const MacDurableRecipe& recipe) const;
    std::string encode(const Json& document) const;
};
// A fresh encoder for durable records.
Encoder encoder();

// The largest record text the readers take: a result of a long take is well under it.
inline constexpr std::size_t maximumRecordBytes = 16 * 1024 * 1024;

// Readers of durable record bytes (a result blob, a recipe). Throw ScrivetError decoding for
// anything that is not such a record, including text over `maximumRecordBytes`.
MacDurableResult decodeResult(std::string_view bytes);
MacDurableRecipe decodeRecipe(std::string_view bytes);

// Syncs a folder's entries to disk: opens it read-only and fsyncs it. Throws std::system_error EIO
// when the folder cannot be opened or synced; the descriptor is closed in every case.
void forceDirectory(const std::filesystem::path& folder);

} // namespace MacDurableDisk

} // namespace scrivet
