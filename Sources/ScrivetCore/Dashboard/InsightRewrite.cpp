/*
 * Swaps a word or phrase in a sentence for another, or deletes it, wherever it stands as a whole
 * word. insightPreview does the replacing; insightRewrite picks the sentence and weak text to give
 * it, and clozeBlank passes it the blank token as the option. Input that can't be applied gives
 * the sentence back unchanged instead of an error, and clozePrompt relies on this to tell that no
 * blank was made.
 */
#include "ScrivetCore/Dashboard/InsightRewrite.hpp"

#include "ScrivetCore/Dashboard/HorizontalSpace.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <array>
#include <stdexcept>
#include <vector>

namespace scrivet {

namespace {

// Upper case: changed by lower-casing and not by upper-casing.
bool isUpperCase(std::string_view character) {
    // Both tests are needed: digits and other characters without case fail the first, and
    // title-case digraphs fail the second.
    return Text::lowercased(character) != character && Text::uppercased(character) == character;
}

// `replacement` in the letter case of `replaced`: all capitals when every letter of it is one,
// else a capital first character when `replaced` starts with one, else as written.
std::string caseMatched(std::string_view replacement, std::string_view replaced) {
    const auto characters = Text::graphemes(replaced);
    bool anyLetter = false;
    bool allUpper = true;
    for (auto character : characters) {
        const auto first = Text::firstCodePoint(character);
        // Digits and hyphens are skipped, so "X-1" still counts as all capitals.
        if (!first || !Text::isLetter(*first)) continue;
        anyLetter = true;
        if (!isUpperCase(character)) {
            allUpper = false;
            break;
        }
    }
    // Without anyLetter, a match holding no letters, such as "42", would leave allUpper true and
    // capitalise the replacement.
    if (anyLetter && allUpper) return Text::uppercased(replacement);
    if (!characters.empty() && isUpperCase(characters.front())) return Text::capitalizedFirst(replacement);
    return std::string(replacement);
}


bool isHorizontalSpaceOnly(std::string_view s) { return Text::trimmed(s, isHorizontalSpace).empty(); }

} // namespace

bool isRemovalOption(std::string_view option) {
    static constexpr std::array<std::string_view, 4> tokens{"(remove)", "(drop)", "remove", "drop"};
    const auto lowered = Text::lowercased(Text::trimmed(option));
    for (auto token : tokens)
        if (lowered == token) return true;
    return false;
}

std::string insightPreview(std::string_view sentence, std::string_view weak, std::string_view option) {
    const auto weakText = Text::trimmed(weak);
    if (weakText.empty()) return std::string(sentence);
    const auto optionText = Text::trimmed(option);
    const bool removal = isRemovalOption(optionText);
    // An empty option must not act as a deletion; only the removal words do that.
    if (!removal && optionText.empty()) return std::string(sentence);

    std::vector<Text::RegexMatch> matches;
    try {
        // Escaping makes punctuation in the weak text match literally, and the word boundaries
        // keep "nice" from matching inside "nicely".
        const Text::Regex pattern("\\b" + Text::Regex::escapedPattern(weakText) + "\\b", {.caseInsensitive = true});
        matches = pattern.allMatches(sentence);
    } catch (const std::invalid_argument&) {
        return std::string(sentence);
    }
    if (matches.empty()) return std::string(sentence);

    // Built front to back from the input's ranges, which is what replacing from the last match to
    // the first gives.
    std::string result;
    result.reserve(sentence.size());
    std::size_t at = 0;
    for (const auto& match : matches) {
        result.append(sentence.substr(at, match.begin() - at));
        // Each match is cased on its own: with the option "quite", "Very" becomes "Quite" and
        // "VERY" becomes "QUITE".
        if (!removal) result.append(caseMatched(optionText, match.group(sentence)));
        at = match.end();
    }
    result.append(sentence.substr(at));
    if (!removal) return result;

    // Runs are collapsed first because the second pattern takes only one space before a mark:
    // deleting "very" from "is very , so" leaves two spaces, then one, then "is, so". The final
    // trim covers a word deleted at either end.
    static const Text::Regex spaces(" +");
    static const Text::Regex spaceBeforeMark(" ([,.;:!?])");
    result = spaces.replaceAllLiteral(result, " ");
    result = spaceBeforeMark.replaceAll(result, "$1");
    return Text::trimmed(result, isHorizontalSpace);
}

std::string insightRewrite(const InsightExample& example, std::string_view weak, std::string_view option) {
    // A span that isn't blank settles the result: if it doesn't occur in `before`, that sentence
    // is returned as it is and `after` is not tried.
    if (example.span && !isHorizontalSpaceOnly(*example.span)) return insightPreview(example.before, *example.span, option);
    if (example.after && !isHorizontalSpaceOnly(*example.after)) return *example.after;
    return insightPreview(example.before, weak, option);
}

std::string clozeBlank(std::string_view sentence, std::string_view span) {
    return insightPreview(sentence, span, clozeBlankToken);
}

std::optional<std::string> clozePrompt(const ReviewItem& item) {
    const auto sentence = Text::trimmed(item.exampleSentence);
    if (sentence.empty() || !item.exampleSpan || Text::isBlank(*item.exampleSpan)) return std::nullopt;
    auto prompt = clozeBlank(sentence, *item.exampleSpan);
    // The comparison works because the blank was made from the same trimmed sentence, so equal
    // texts mean the span was not found.
    if (prompt == sentence) return std::nullopt;
    return prompt;
}

} // namespace scrivet
