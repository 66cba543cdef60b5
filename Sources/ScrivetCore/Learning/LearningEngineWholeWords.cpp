// Steps the edit learner shares with passive learning: whole-word and whole-span tests over
// texts, the authority an entry collects from distinct events, and far confusions as variants.

#include "ScrivetCore/Learning/LearningEngine.hpp"

#include "ScrivetCore/Dictionary/Scoring.hpp"
#include "ScrivetCore/Learning/CharacterCase.hpp"
#include "ScrivetCore/Learning/WholeWordSearch.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Words/CommonWords.hpp"
#include "ScrivetCore/Words/TermDistance.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"

#include <algorithm>

namespace scrivet {

namespace {

constexpr std::size_t maxPromotedVariants = 16;

bool isLetterOrNumber(char32_t cp) { return CharacterCase::isLetterScalar(cp) || Text::isNumeric(cp); }

} // namespace

bool LearningEngine::containsWholeWord(std::string_view text, std::string_view word) {
    return WholeWordSearch::search(text, word);
}

// Only the characters next to the match are tested, so a span may begin or end with punctuation.
// "C++" is found in "use C++ now", where a word boundary pattern fails because neither "+" nor the
// space is a word character.
bool LearningEngine::occursAsWholeSpan(std::string_view span, std::string_view text) {
    if (span.empty()) return false;
    try {
        const Text::Regex pattern(Text::Regex::escapedPattern(span), {.caseInsensitive = true});
        std::size_t from = 0;
        while (from <= text.size()) {
            const auto match = pattern.firstMatch(text, from);
            if (!match) return false;
            const auto before = Text::lastCodePoint(text.substr(0, match->begin()));
            const auto after = Text::firstCodePoint(text.substr(match->end()));
            // A rejected match may overlap a good one. For "1-1" in "21-1-1", the match at 1 fails
            // because "2" precedes it, and the one at 3 counts; resuming after the first match's
            // end would miss it.
            if ((!before || !isLetterOrNumber(*before)) && (!after || !isLetterOrNumber(*after))) return true;
            // Resume one scalar after the start of a match that does not count.
            std::size_t next = match->begin();
            if (next >= text.size()) return false;
            Text::decodeAt(text, next);
            from = next;
        }
        return false;
    } catch (const std::exception&) {
        // A pattern or search that fails counts as not found.
        return false;
    }
}

void LearningEngine::settleAuthority(const EntryID& id, std::string_view eventId, bool quarantine, bool wasEnforced,
                                     UserDictionary& dictionary) {
    dictionary.update(id, [&](DictionaryEntry& entry) {
        // Manual entries and pinned replacements are left untouched; not even the event is
        // recorded.
        if (entry.provenance == EntryProvenance::manual || entry.pinnedReplacement) return;
        entry.recordAuthorityEvent(eventId);
        // Earned authority lifts the score to the graduation floor and never lowers it. Without
        // it, the score is capped only under quarantine, and only if the entry was not enforced
        // before.
        if (entry.hasEarnedAuthority()) entry.score = std::max(entry.score, Scoring::graduationFloor);
        else if (quarantine && !wasEnforced)
            entry.score = std::min(entry.score, Scoring::contextualVersionedMaxScore);
    });
}

// Makes a heard form a variant of a learned entry once it has been recorded at least twice. The
// caller must record the confusion first, because the count is read from the entry itself.
void LearningEngine::promoteFarConfusionIfWarranted(DictionaryEntry& entry, std::string_view heard) {
    const std::string h = Text::trimmed(heard);
    if (entry.provenance != EntryProvenance::learned || Text::graphemeCount(h) < 3 || entry.learningPolicy) return;
    if (DictionaryEntry::riskyVersionedPair(entry.canonical, h) || DictionaryEntry::edgeTruncationPair(entry.canonical, h))
        return;
    if (!entry.confusions) return;
    const bool heardOften = std::any_of(entry.confusions->begin(), entry.confusions->end(), [&](const auto& confusion) {
        return DictionaryText::equalIgnoringCase(confusion.heard, h) && confusion.count >= 2;
    });
    if (!heardOften) return;
    const auto words = Tokenizer::words(h);
    // At least one word must be neither common nor a contraction, or the variant would match
    // everyday speech.
    const bool uncommonWord = std::any_of(words.begin(), words.end(), [](const std::string& word) {
        return !CommonWords::isCommon(word) && !CommonWords::contractions().contains(Text::lowercased(Text::trimmed(word)));
    });
    if (!uncommonWord) return;
    // Forms that sound nearly the same as the term, below 0.2, are not stored as variants.
    if (TermDistance::normalizedPhoneticDistance(h, entry.canonical) < 0.2) return;
    const bool present = std::any_of(entry.variants.begin(), entry.variants.end(), [&](const std::string& variant) {
        return DictionaryText::equalIgnoringCase(variant, h);
    });
    if (present) return;
    entry.variants.push_back(h);
    // New variants go to the end, so the earliest ones are dropped: with 17, the first is erased.
    if (entry.variants.size() > maxPromotedVariants)
        entry.variants.erase(entry.variants.begin(),
                             entry.variants.begin() + std::ptrdiff_t(entry.variants.size() - maxPromotedVariants));
}

} // namespace scrivet
