#include "ScrivetCore/Learning/LearningEngine.hpp"

#include "ScrivetCore/Dictionary/Scoring.hpp"
#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Learning/WholeWordSearch.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Words/CommonWords.hpp"
#include "ScrivetCore/Words/TermDistance.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"

#include <algorithm>

namespace scrivet {

namespace {

constexpr std::size_t minPromotedCharacters = 3;
constexpr std::size_t promotedConfusionCount = 2;
// A confusion this close to the term is already caught by its sound; it needs no variant.
constexpr double minPromotedDistance = 0.2;
constexpr std::size_t maxVariants = 16;

} // namespace

bool LearningEngine::containsWholeWord(std::string_view text, std::string_view word) {
    return WholeWordSearch(text).contains(word);
}

bool LearningEngine::occursAsWholeSpan(std::string_view span, std::string_view text) {
    if (span.empty()) return false;
    const auto isLetterOrNumber = [](char32_t cp) {
        using C = Text::GeneralCategory;
        switch (Text::generalCategory(cp)) {
        case C::uppercaseLetter: case C::lowercaseLetter: case C::titlecaseLetter: case C::modifierLetter:
        case C::otherLetter: case C::decimalNumber: case C::letterNumber: case C::otherNumber: return true;
        default: return false;
        }
    };
    Text::Regex pattern(Text::Regex::escapedPattern(span), {.caseInsensitive = true});
    std::size_t from = 0;
    while (from <= text.size()) {
        const auto match = pattern.firstMatch(text, from);
        if (!match) return false;
        const auto before = Text::lastCodePoint(text.substr(0, match->begin()));
        const auto after = Text::firstCodePoint(text.substr(match->end()));
        if (!(before && isLetterOrNumber(*before)) && !(after && isLetterOrNumber(*after))) return true;
        // Resume one scalar after the start of the match that did not count.
        std::size_t next = match->begin();
        if (next >= text.size()) return false;
        Text::decodeAt(text, next);
        from = next;
    }
    return false;
}

void LearningEngine::settleAuthority(const EntryID& id, std::string_view eventId, bool quarantine, bool wasEnforced,
                                     UserDictionary& dict) {
    dict.update(id, [&](DictionaryEntry& entry) {
        if (entry.provenance == EntryProvenance::manual || entry.pinnedReplacement) return;
        entry.recordAuthorityEvent(eventId);
        if (entry.hasEarnedAuthority())
            entry.score = std::max(entry.score, Scoring::graduationFloor);
        else if (quarantine && !wasEnforced)
            entry.score = std::min(entry.score, Scoring::contextualVersionedMaxScore);
    });
}

void LearningEngine::promoteFarConfusionIfWarranted(DictionaryEntry& entry, std::string_view heard) {
    const std::string h = Text::trimmed(heard);
    if (entry.provenance != EntryProvenance::learned || Text::graphemeCount(h) < minPromotedCharacters ||
        entry.learningPolicy)
        return;
    if (DictionaryEntry::riskyVersionedPair(entry.canonical, h) || DictionaryEntry::edgeTruncationPair(entry.canonical, h))
        return;
    const auto& confusions = entry.confusions;
    const bool repeated = confusions && std::any_of(confusions->begin(), confusions->end(), [&](const auto& confusion) {
                              return Text::equalsIgnoringCase(confusion.heard, h) &&
                                     confusion.count >= std::int64_t(promotedConfusionCount);
                          });
    if (!repeated) return;
    const auto words = Tokenizer::words(h);
    if (std::all_of(words.begin(), words.end(), [](const std::string& word) { return CommonWords::isCommonOrContraction(word); }))
        return;
    if (TermDistance::normalizedPhoneticDistance(h, entry.canonical) < minPromotedDistance) return;
    if (std::any_of(entry.variants.begin(), entry.variants.end(),
                    [&](const std::string& variant) { return Text::equalsIgnoringCase(variant, h); }))
        return;
    entry.variants.push_back(h);
    if (entry.variants.size() > maxVariants)
        entry.variants.erase(entry.variants.begin(), entry.variants.end() - std::ptrdiff_t(maxVariants));
}

} // namespace scrivet
