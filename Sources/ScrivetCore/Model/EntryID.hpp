#pragma once
// The identity and provenance of a dictionary entry. Raw strings are stored and transmitted as they stand.

#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/RawValue.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

// The identity of a dictionary entry. Equality and hashing follow canonical equivalence.
struct EntryID {
    std::string raw;

    EntryID() = default;
    explicit EntryID(std::string value) : raw(std::move(value)) {}

    // "term:" + the term lower-cased and trimmed of white space and newlines.
    static EntryID forTerm(std::string_view term);

    const std::string& description() const { return raw; }
    bool operator==(const EntryID& other) const { return Text::canonicalEquals(raw, other.raw); }
};

void to_json(Json& j, const EntryID& id);
void from_json(const Json& j, EntryID& id);

enum class EntryProvenance { manual, learned, imported };

std::string_view toRaw(EntryProvenance value);
template <> std::optional<EntryProvenance> fromRaw<EntryProvenance>(std::string_view raw);

inline constexpr std::array<EntryProvenance, 3> allEntryProvenances{EntryProvenance::manual, EntryProvenance::learned,
                                                                    EntryProvenance::imported};

// JSON: the raw string; decoding any other value throws ScrivetError decoding.
void to_json(Json& j, EntryProvenance value);
void from_json(const Json& j, EntryProvenance& value);

} // namespace scrivet

template <>
struct std::hash<scrivet::EntryID> {
    std::size_t operator()(const scrivet::EntryID& id) const { return scrivet::Text::canonicalHash(id.raw); }
};
