// Whole-word and whole-span tests over texts, and the authority an entry collects from the
// distinct events that confirmed it.

#include "ScrivetCore/Learning/LearningEngine.hpp"

#include "ScrivetCore/Dictionary/Scoring.hpp"
#include "ScrivetCore/Learning/CharacterCase.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>

namespace scrivet {

namespace {

bool isLetterOrNumber(char32_t cp) { return CharacterCase::isLetterScalar(cp) || Text::isNumeric(cp); }

} // namespace

bool LearningEngine::containsWholeWord(std::string_view text, std::string_view word) {
    if (Text::graphemeCount(word) < 2) return false;
    try {
        const Text::Regex pattern("\\b" + Text::Regex::escapedPattern(word) + "\\b", {.caseInsensitive = true});
        return pattern.search(text);
    } catch (const std::exception&) {
        return false;
    }
}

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
            if ((!before || !isLetterOrNumber(*before)) && (!after || !isLetterOrNumber(*after))) return true;
            // Resume one scalar after the start of a match that does not count.
            std::size_t next = match->begin();
            if (next >= text.size()) return false;
            Text::decodeAt(text, next);
            from = next;
        }
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

void LearningEngine::settleAuthority(const EntryID& id, const std::string& eventId, bool quarantine, bool wasEnforced,
                                     UserDictionary& dictionary) {
    dictionary.update(id, [&](DictionaryEntry& entry) {
        if (entry.provenance == EntryProvenance::manual || entry.pinnedReplacement) return;
        entry.recordAuthorityEvent(eventId);
        if (entry.hasEarnedAuthority()) entry.score = std::max(entry.score, Scoring::graduationFloor);
        else if (quarantine && !wasEnforced)
            entry.score = std::min(entry.score, Scoring::contextualVersionedMaxScore);
    });
}

} // namespace scrivet
