#pragma once
// The model names, the recognition engine and the clean-up style. Raw strings are stored and
// transmitted as they stand.

#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/RawValue.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace scrivet {

namespace Models {
inline constexpr std::string_view transcription = "whisper-large-v3";
inline constexpr std::string_view enhancement = "openai/gpt-oss-120b";
inline constexpr std::string_view enhancementReasoningEffort = "low";
} // namespace Models

enum class TranscriptionEngine { groq, parakeet };

enum class FormattingMode { clean, polished, structured };

// Raw values: exact, case-sensitive matches only.
std::string_view toRaw(TranscriptionEngine value);
std::string_view toRaw(FormattingMode value);
template <> std::optional<TranscriptionEngine> fromRaw<TranscriptionEngine>(std::string_view raw);
template <> std::optional<FormattingMode> fromRaw<FormattingMode>(std::string_view raw);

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
void to_json(Json& j, TranscriptionEngine value);
void from_json(const Json& j, TranscriptionEngine& value);
void to_json(Json& j, FormattingMode value);
void from_json(const Json& j, FormattingMode& value);

} // namespace scrivet
