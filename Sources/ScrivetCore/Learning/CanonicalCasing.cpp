/*
 * Decides whether a proposed spelling that differs from the current one only in letter case should
 * replace it, and locates words so that a capital can be judged by its place in the sentence. A
 * casing counts as deliberate when its pattern goes beyond a plain initial capital, or when the
 * correction was observed mid-sentence. FinalPositions decodes a final text once and maps token
 * indices to scalar offsets, which the backward scan of isMidSentence then uses.
 */
#include "ScrivetCore/Learning/CanonicalCasing.hpp"

#include "ScrivetCore/Learning/CharacterCase.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"

#include <algorithm>

namespace scrivet::CanonicalCasing {

namespace {

std::vector<std::string> whiteSpaceWords(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        // decodeAt moves `i` past the code point, so start to `i` spans its bytes.
        const char32_t cp = Text::decodeAt(text, i);
        if (Text::isWhiteSpace(cp)) {
            if (!word.empty()) words.push_back(std::move(word));
            // A moved-from string has unspecified content, so it is cleared before reuse.
            word.clear();
        } else {
            word.append(text.substr(start, i - start));
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// Punctuation and symbols that cannot begin a word, except the hyphen-minus and the apostrophe.
bool isWordStartable(char32_t cp) {
    // Lets "-5" and "'tis" start at their sign, although both characters are punctuation by
    // category.
    if (cp == U'-' || cp == U'\'') return true;
    using C = Text::GeneralCategory;
    switch (Text::generalCategory(cp)) {
    case C::connectorPunctuation:
    case C::dashPunctuation:
    case C::openPunctuation:
    case C::closePunctuation:
    case C::initialPunctuation:
    case C::finalPunctuation:
    case C::otherPunctuation:
    case C::mathSymbol:
    case C::currencySymbol:
    case C::modifierSymbol:
    case C::otherSymbol: return false;
    default: return true;
    }
}

bool isOpening(char32_t cp) {
    switch (cp) {
    case U'"':
    case U'\'':
    case U'\u201C':
    case U'\u2018':
    case U'(':
    case U'[':
    case U'{':
    case U'\u00AB': return true;
    default: return false;
    }
}

} // namespace

std::string resolvedCanonical(std::string_view current, std::string_view misheard, std::string_view proposed,
                              const MutationReason& reason) {
    const std::string p = Text::trimmed(proposed);
    if (p.empty() || p == current) return std::string(current);
    const std::string lowerP = Text::lowercased(p);
    // From here on the proposal may differ in case only, and what was misheard must be the same
    // word too; a real change of spelling keeps the current form.
    if (lowerP != Text::lowercased(current)) return std::string(current);
    if (Text::lowercased(Text::trimmed(misheard)) != lowerP) return std::string(current);
    // "GitHub" replaces "github" whatever the reason, but "Github" needs the mid-sentence
    // observation below, since a sentence start alone could explain its capital.
    if (hasUnmanufacturableCapitalization(p, current)) return p;
    if (const auto* observed = std::get_if<ObservedCorrection>(&reason); observed && observed->midSentence) return p;
    return std::string(current);
}

bool hasUnmanufacturableCapitalization(std::string_view proposed, std::string_view current) {
    const auto p = whiteSpaceWords(proposed);
    const auto c = whiteSpaceWords(current);
    // With equal counts only changed words matter: going from "GitHub actions" to "GitHub Actions"
    // gives false, because "GitHub" is unchanged and "Actions" has a plain initial capital. With
    // unequal counts words cannot be paired, so any deliberate casing suffices.
    if (p.size() == c.size()) {
        for (std::size_t i = 0; i < p.size(); ++i)
            if (p[i] != c[i] && tokenCarriesChosenCasing(p[i])) return true;
        return false;
    }
    return std::any_of(p.begin(), p.end(), [](const std::string& word) { return tokenCarriesChosenCasing(word); });
}

bool tokenCarriesChosenCasing(std::string_view token) {
    const auto characters = Text::graphemes(token);
    // First pattern: a capital somewhere after a small letter, as in "iPhone".
    bool seenLower = false;
    for (const auto character : characters) {
        if (CharacterCase::isLowercase(character)) seenLower = true;
        else if (CharacterCase::isUppercase(character) && seenLower) return true;
    }
    // Second pattern: at least two letters, all capitals. Non-letters are skipped, so "GPT-4"
    // passes, while "A" and "Apple" do not.
    std::size_t letters = 0;
    bool allUpper = true;
    for (const auto character : characters) {
        const auto first = Text::firstCodePoint(character);
        if (!first || !Text::isLetter(*first)) continue;
        ++letters;
        if (!CharacterCase::isUppercase(character)) allUpper = false;
    }
    return letters >= 2 && allUpper;
}

std::vector<std::size_t> wordStartIndices(const std::vector<char32_t>& scalars) {
    std::vector<std::size_t> starts;
    bool inRun = false;
    bool started = false;
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        if (Text::isWhiteSpace(scalars[i])) {
            inRun = false;
            continue;
        }
        if (!inRun) {
            inRun = true;
            started = false;
        }
        // Each run between white space gives at most one start, at its first startable scalar; a
        // run of other punctuation gives none. In “Hi” — ok, with the curly quotes, the starts are
        // 1 and 7.
        if (!started && isWordStartable(scalars[i])) {
            starts.push_back(i);
            started = true;
        }
    }
    return starts;
}

bool isMidSentence(std::size_t index, const std::vector<char32_t>& scalars) {
    std::size_t i = std::min(index, scalars.size());
    while (i > 0) {
        const char32_t cp = scalars[--i];
        // Line breaks are white space as well, so this test must come before the skip below, or
        // the scan would run on into the previous line.
        if (cp == U'\n' || cp == U'\r') return false;
        if (Text::isWhiteSpace(cp) || isOpening(cp)) continue;
        // The nearest scalar that is not skipped decides: in "the (Apple" the scan reaches "e" and
        // gives true, in "Done. Apple" it reaches the point and gives false.
        return CharacterCase::isLetterScalar(cp) || Text::isDecimalDigit(cp);
    }
    return false;
}

std::size_t scalarCount(std::string_view text) { return Text::scalarCount(text); }

// `starts` is computed from `scalars` and `resolved` from `starts`, so the members must be
// declared in that order. Unequal counts mean that the tokenizer split the text differently, and a
// token index then names no reliable offset.
FinalPositions::FinalPositions(std::string_view finalText)
    : scalars(Text::codePoints(finalText)), starts(wordStartIndices(scalars)),
      resolved(starts.size() == Tokenizer::words(finalText).size()) {}

bool FinalPositions::isMidSentence(std::size_t tokenIndex) const {
    if (!resolved || tokenIndex >= starts.size()) return false;
    return CanonicalCasing::isMidSentence(starts[tokenIndex], scalars);
}

} // namespace scrivet::CanonicalCasing
