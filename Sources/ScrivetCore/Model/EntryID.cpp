/*
 * Builds entry identifiers from terms and carries identifiers and provenances to and from JSON.
 * Both provenance directions read one table, so a name is spelled in one place.
 */
#include "ScrivetCore/Model/EntryID.hpp"

#include <nlohmann/json.hpp>

namespace scrivet {

// Terms that differ only in case or outer white space share an identifier: " Foo " gives
// "term:foo".
EntryID EntryID::forTerm(std::string_view term) {
    return EntryID("term:" + Text::trimmed(Text::lowercased(term)));
}

void to_json(Json& j, const EntryID& id) { j = Json{{"raw", id.raw}}; }

void from_json(const Json& j, EntryID& id) {
    JsonField::requireObject(j, "entry identifier");
    id.raw = JsonField::string(j, "raw");
}

namespace {
// Rows must follow the enumerators' order, because toRaw uses the enumerator's value as the index.
constexpr std::pair<EntryProvenance, std::string_view> provenanceRows[] = {
    {EntryProvenance::manual, "manual"},
    {EntryProvenance::learned, "learned"},
    {EntryProvenance::imported, "imported"},
};
} // namespace

std::string_view toRaw(EntryProvenance value) { return provenanceRows[static_cast<std::size_t>(value)].second; }

template <>
std::optional<EntryProvenance> fromRaw<EntryProvenance>(std::string_view raw) {
    for (const auto& [value, text] : provenanceRows)
        if (text == raw) return value;
    return std::nullopt;
}

void to_json(Json& j, EntryProvenance value) { j = std::string(toRaw(value)); }
void from_json(const Json& j, EntryProvenance& value) { decodeRaw(j, value, "entry provenance"); }

} // namespace scrivet
