/*
 * Maps the recognition engines and formatting styles to their raw strings, display texts and JSON
 * form through two constant tables. Lookups from an enum value index a table directly, while
 * lookups from a raw string scan it, so a table and its enum have to stay in step. The JSON
 * functions go through the same raw strings.
 */
#include "ScrivetCore/Model/Models.hpp"

#include <nlohmann/json.hpp>

namespace scrivet {

namespace {

struct EngineRow {
    TranscriptionEngine value;
    std::string_view raw, displayName, summary;
};
// Rows stand in the enumerators' declaration order because row() uses the enum value as the index.
// A swapped row would make toRaw disagree with fromRaw, which reads the row's own value instead.
constexpr EngineRow engineRows[] = {
    {TranscriptionEngine::groq, "groq", "Fast", "Cloud-accelerated for the fastest results."},
    {TranscriptionEngine::parakeet, "parakeet", "Private", "Runs on Scrivet\u2019s private server."},
};

struct ModeRow {
    FormattingMode value;
    std::string_view raw, displayName, summary;
    FormattingMode next;
};
constexpr ModeRow modeRows[] = {
    {FormattingMode::clean, "clean", "Clean", "Lightly tidied \u2014 your exact words", FormattingMode::polished},
    {FormattingMode::polished, "polished", "Polished", "Grammar & flow polished \u2014 reads well, always prose",
     FormattingMode::structured},
    {FormattingMode::structured, "structured", "Structured", "Fully formatted \u2014 headings, lists, structure",
     FormattingMode::clean},
};

// There is no bounds check, so a new enumerator needs its row at the same position; a value cast
// from an arbitrary integer would read past the table.
const EngineRow& row(TranscriptionEngine v) { return engineRows[static_cast<std::size_t>(v)]; }
const ModeRow& row(FormattingMode v) { return modeRows[static_cast<std::size_t>(v)]; }

} // namespace

// The view points at a string literal, so it stays valid for the whole process.
std::string_view toRaw(TranscriptionEngine value) { return row(value).raw; }
std::string_view toRaw(FormattingMode value) { return row(value).raw; }

template <>
std::optional<TranscriptionEngine> fromRaw<TranscriptionEngine>(std::string_view raw) {
    for (const auto& r : engineRows)
        if (r.raw == raw) return r.value;
    return std::nullopt;
}

template <>
std::optional<FormattingMode> fromRaw<FormattingMode>(std::string_view raw) {
    for (const auto& r : modeRows)
        if (r.raw == raw) return r.value;
    return std::nullopt;
}

std::string_view displayName(TranscriptionEngine value) { return row(value).displayName; }
std::string_view summary(TranscriptionEngine value) { return row(value).summary; }
std::string_view displayName(FormattingMode value) { return row(value).displayName; }
std::string_view summary(FormattingMode value) { return row(value).summary; }
FormattingMode next(FormattingMode value) { return row(value).next; }

void to_json(Json& j, TranscriptionEngine value) { j = std::string(toRaw(value)); }
void from_json(const Json& j, TranscriptionEngine& value) { decodeRaw(j, value, "transcription engine"); }
void to_json(Json& j, FormattingMode value) { j = std::string(toRaw(value)); }
void from_json(const Json& j, FormattingMode& value) { decodeRaw(j, value, "formatting mode"); }

} // namespace scrivet
