#pragma once
// The smallest shared types of the core: entry identity and provenance, model names, the
// recognition engine and the clean-up style. Their raw strings are stored and transmitted as they stand.

#include "Json.hpp"
#include "Text.hpp"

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

namespace Models {
inline constexpr std::string_view transcription = "whisper-large-v3";
inline constexpr std::string_view enhancement = "openai/gpt-oss-120b";
inline constexpr std::string_view enhancementReasoningEffort = "low";
} // namespace Models

enum class TranscriptionEngine { groq, parakeet };

enum class FormattingMode { clean, polished, structured };

// Raw values: exact, case-sensitive matches only.
std::string_view toRaw(EntryProvenance value);
std::string_view toRaw(TranscriptionEngine value);
std::string_view toRaw(FormattingMode value);
template <class E> std::optional<E> fromRaw(std::string_view raw);
template <> std::optional<EntryProvenance> fromRaw<EntryProvenance>(std::string_view raw);
template <> std::optional<TranscriptionEngine> fromRaw<TranscriptionEngine>(std::string_view raw);
template <> std::optional<FormattingMode> fromRaw<FormattingMode>(std::string_view raw);

inline constexpr std::array<EntryProvenance, 3> allEntryProvenances{EntryProvenance::manual, EntryProvenance::learned,
                                                                    EntryProvenance::imported};
inline constexpr std::array<TranscriptionEngine, 2> allTranscriptionEngines{TranscriptionEngine::groq,
                                                                           TranscriptionEngine::parakeet};
inline constexpr std::array<FormattingMode, 3> allFormattingModes{FormattingMode::clean, FormattingMode::polished,
                                                                  FormattingMode::structured};

std::string_view displayName(TranscriptionEngine value);
std::string_view summary(TranscriptionEngine value);
std::string_view displayName(FormattingMode value);
std::string_view summary(FormattingMode value);
// clean → polished → structured → clean.
FormattingMode next(FormattingMode value);

// JSON: the raw string; decoding any other value throws ScrivetError decoding.
void to_json(Json& j, EntryProvenance value);
void from_json(const Json& j, EntryProvenance& value);
void to_json(Json& j, TranscriptionEngine value);
void from_json(const Json& j, TranscriptionEngine& value);
void to_json(Json& j, FormattingMode value);
void from_json(const Json& j, FormattingMode& value);

} // namespace scrivet

template <>
struct std::hash<scrivet::EntryID> {
    std::size_t operator()(const scrivet::EntryID& id) const { return scrivet::Text::canonicalHash(id.raw); }
};
