#pragma once
// The texts sent to the clean-up language model, and the rule that leaves the model out for a
// transcript too trivial to clean.

#include "ScrivetCore/Model/Models.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

struct CleanupHint;

namespace CleanupPrompt {

// The system prompt, the same for every formatting mode.
inline constexpr std::string_view system =
    "You are the transcript cleanup layer in a voice dictation product. Fix punctuation, capitalization, and "
    "spacing, remove filler, and keep the user's exact wording. Return only the cleaned text.";

// `system` whatever the mode.
std::string_view systemFor(FormattingMode mode);

// "Raw transcript:\n" followed by the transcript unchanged; the hints are not rendered.
std::string userMessage(std::string_view rawTranscript, const std::vector<CleanupHint>& hints);

// A run of three or more single ASCII letters separated by one or two of - . , and blank.
const Text::Regex& spelledRunPattern();

// The editing-command phrases, in the order they are tested.
const std::vector<std::string_view>& editingCommands();

// The lower-cased text contains one of the editing-command phrases (plain substring test).
bool hasEditingCommand(std::string_view text);

// True when the model may be left out: no editing command, no spelled run, fewer than 4 words.
bool shouldSkipLLM(std::string_view rawTranscript);

} // namespace CleanupPrompt
} // namespace scrivet
