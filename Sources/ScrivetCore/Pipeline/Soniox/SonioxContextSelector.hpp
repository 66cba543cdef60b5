#pragma once
// Which dictionary entries the first stream of a realtime take carries as context terms, and the
// identity record of that choice (stored in the take's checkpoint).

#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Model/ASRRouteSnapshot.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxContextSuppression.hpp"
#include "ScrivetCore/Support/Json.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

struct SonioxFirstStreamContext {
    SonioxFirstStreamContextMode mode = SonioxFirstStreamContextMode::none;
    std::int64_t selectorVersion = 5;
    std::int64_t attachedCount = 0;
    std::int64_t utf8Bytes = 0;
    bool budgetTruncated = false;
    std::string fingerprint;

    static SonioxFirstStreamContext none() { return {}; }
    bool operator==(const SonioxFirstStreamContext&) const = default;
};

// Writes all six keys; reading takes a missing or null key as none, 0, false or "" (so a missing
// "selectorVersion" reads as 0). A present key of another type throws ScrivetError decoding.
void to_json(Json& j, const SonioxFirstStreamContext& context);
void from_json(const Json& j, SonioxFirstStreamContext& context);

struct SonioxContextSelection {
    std::vector<std::string> terms;
    SonioxFirstStreamContext identity;

    static SonioxContextSelection none() { return {}; }
    bool operator==(const SonioxContextSelection&) const = default;
};

namespace SonioxContextSelector {

inline constexpr std::int64_t selectorVersion = 5;
inline constexpr double heavyNoiseLearnedFloor = 1.0;
inline constexpr std::int64_t utf8ByteBudget = 16000;
inline constexpr std::int64_t termCountBudget = 512;
inline constexpr std::size_t maxTermUTF8Bytes = 120;
inline constexpr std::size_t maxHomophoneGroupSize = 6;

// Pure and deterministic: the result does not depend on the order the dictionary holds its entries.
SonioxContextSelection select(const UserDictionary& dictionary, const SonioxContextSuppression& suppression,
                              double learnedScoreFloor, const std::set<std::string>& skipTerms);

// The canonical form trimmed; nothing when empty, longer than 120 UTF-8 bytes, or holding a control,
// format, line- or paragraph-separator scalar.
std::optional<std::string> sanitizedTerm(std::string_view canonical);
// The primary Double Metaphone codes of the words joined with "-"; empty when a word has none.
std::string phoneticKey(std::string_view canonical);
// Two quotes and a separator, the UTF-8 bytes, and one more per quote or backslash.
std::int64_t serializedTermCost(std::string_view term);

} // namespace SonioxContextSelector

} // namespace scrivet
