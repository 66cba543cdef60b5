// Clean-up prompt texts and the skip rule.

#include "ScrivetCore/Groq/CleanupPrompt.hpp"

#include "ScrivetCore/Words/Tokenizer.hpp"

namespace scrivet::CleanupPrompt {

std::string_view systemFor(FormattingMode) { return system; }

std::string userMessage(std::string_view rawTranscript, const std::vector<CleanupHint>&) {
    std::string message = "Raw transcript:\n";
    message += rawTranscript;
    return message;
}

const Text::Regex& spelledRunPattern() {
    // The lookarounds stop a run from starting or ending inside a longer word. "J-O-N" matches as
    // two letter-and-separator pairs and a last letter, while "a b" has one pair and does not.
    static const Text::Regex pattern(R"((?<![A-Za-z0-9_])(?:[A-Za-z][-., ]{1,2}){2,}[A-Za-z](?![A-Za-z0-9_]))");
    return pattern;
}

const std::vector<std::string_view>& editingCommands() {
    static const std::vector<std::string_view> phrases{
        "scratch that", "delete that",     "cancel that",     "ignore that",   "never mind",
        "scratch all that", "start over",  "no wait",         "i mean",        "repeat that",
        "delete all that", "forget all that", "new paragraph", "quote",        "end quote",
        "period",          "comma",        "question mark",   "colon",         "semicolon"};
    return phrases;
}

bool hasEditingCommand(std::string_view text) {
    // Only the transcript is lower-cased, so a phrase added to the list must be lower case itself
    // or it can never match.
    const std::string lower = Text::lowercased(text);
    for (auto phrase : editingCommands())
        if (Text::contains(lower, phrase)) return true;
    return false;
}

bool shouldSkipLLM(std::string_view rawTranscript) {
    // Both vetoes come before the word count because commands and spelled names are often short:
    // "scratch that" has two words and would otherwise be skipped.
    if (hasEditingCommand(rawTranscript)) return false;
    if (spelledRunPattern().search(rawTranscript)) return false;
    return Tokenizer::words(rawTranscript).size() < 4;
}

} // namespace scrivet::CleanupPrompt
