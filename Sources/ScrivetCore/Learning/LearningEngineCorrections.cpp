// Dictionary mutations every learning path ends in: creating or strengthening a learned entry,
// and the revert of an entry the user undid.

#include "ScrivetCore/Learning/LearningEngine.hpp"

#include "ScrivetCore/Dictionary/Scoring.hpp"
#include "ScrivetCore/Learning/LearnedEntries.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <cmath>

namespace scrivet {

namespace {

// An entry without an event list counts as having none.
std::size_t authorityEventCount(const DictionaryEntry& entry) {
    return entry.authorityEvents ? entry.authorityEvents->size() : 0;
}

// Takes an unsigned byte, so the bytes of a multi-byte UTF-8 character, all 128 or above, are
// never taken for letters.
bool isAsciiLetter(unsigned char byte) { return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z'); }

} // namespace

// Catches a term such as "data|base" for a heard "data base". The same symbol anywhere in the
// heard text clears it, and a symbol at either end of the term is not tested. Scanning bytes is
// enough because the symbols are ASCII and cannot occur inside a multi-byte UTF-8 character.
bool LearningEngine::hasStrayInWordSymbol(std::string_view heard, std::string_view term) {
    static constexpr std::string_view symbols = "[]{};|\\^~`";
    if (term.size() < 3) return false;
    for (std::size_t i = 1; i + 1 < term.size(); ++i) {
        const char symbol = term[i];
        if (symbols.find(symbol) == std::string_view::npos) continue;
        if (!isAsciiLetter(static_cast<unsigned char>(term[i - 1])) ||
            !isAsciiLetter(static_cast<unsigned char>(term[i + 1])))
            continue;
        if (heard.find(symbol) == std::string_view::npos) return true;
    }
    return false;
}

// Changes the spelling alone: score, confirmations and confusions stay as they are. This lets
// learn and learnPhraseConfusion treat a repeated pair as further evidence of casing without
// counting it twice.
void LearningEngine::applyCanonicalCasing(std::string_view misheard, std::string_view correct,
                                          const CanonicalCasing::MutationReason& reason, UserDictionary& dictionary) {
    const EntryID id = EntryID::forTerm(correct);
    const auto entry = dictionary[id];
    if (!entry || entry->provenance != EntryProvenance::learned) return;
    const std::string resolved = CanonicalCasing::resolvedCanonical(entry->canonical, misheard, correct, reason);
    if (resolved == entry->canonical) return;
    dictionary.update(id, [&](DictionaryEntry& stored) { stored.canonical = resolved; });
}

// Each early return leaves both the dictionary and the outcome untouched, so a form listed in the
// outcome was really applied.
void LearningEngine::applyCorrection(std::string_view misheard, std::string_view correct, double confidence,
                                     UserDictionary& dictionary, Date now, Outcome& outcome,
                                     const CanonicalCasing::MutationReason& casingReason) {
    // A confidence from outside (an arbiter's answer) that is no number would poison the score.
    if (!std::isfinite(confidence)) return;
    confidence = std::clamp(confidence, 0.0, 1.0);
    const EntryID id = EntryID::forTerm(correct);
    const auto existing = dictionary[id];
    // When the heard and corrected forms are an edge truncation pair, the correction never creates
    // an entry, and it strengthens an automatic entry only if that has already earned authority.
    // Entries that are not automatic are not held back.
    if (DictionaryEntry::edgeTruncationPair(correct, misheard)) {
        if (!existing) return;
        if (isAutomaticEntry(*existing) && !existing->hasEarnedAuthority()) return;
    }
    if (!existing) {
        if (!isWorthLearning(correct)) return;
        DictionaryEntry::Fields fields;
        fields.id = id;
        fields.canonical = std::string(correct);
        fields.provenance = EntryProvenance::learned;
        // Confidence scales the gain above the base score: 0.5 adds 0.2 × 0.5 = 0.1, and the sum
        // is cut at the maximum.
        fields.score = std::min(Scoring::learnedBaseScore + Scoring::confirmationGain * confidence, Scoring::maxScore);
        fields.confirmations = 1;
        fields.createdAt = now;
        fields.lastSeenAt = now;
        DictionaryEntry entry(std::move(fields));
        entry.recordConfusion(misheard, now);
        dictionary.upsert(entry);
        // A new form goes into both lists, while a strengthened one goes into learned only.
        // holdCreated relies on this to find the entries it may take out.
        outcome.learned.emplace_back(correct);
        outcome.created.emplace_back(correct);
        return;
    }
    dictionary.update(id, [&](DictionaryEntry& entry) {
        strengthenEntry(entry, misheard, correct, confidence, now, casingReason);
    });
    outcome.learned.emplace_back(correct);
}

// Changes the entry in place and is meant to run inside a dictionary update; applyCorrection and
// learnPhraseConfusion share it. Only learned entries have their casing resolved, so other entries
// keep their canonical form. The far-confusion check comes last, when the confusion just heard is
// already recorded.
void strengthenEntry(DictionaryEntry& entry, std::string_view heard, std::string_view correct, double confidence,
                     Date now, const CanonicalCasing::MutationReason& reason) {
    entry.confirmations += 1;
    entry.lastSeenAt = now;
    entry.recordConfusion(heard, now);
    entry.score = std::min(entry.score + Scoring::confirmationGain * confidence, Scoring::maxScore);
    if (entry.provenance == EntryProvenance::learned)
        entry.canonical = CanonicalCasing::resolvedCanonical(entry.canonical, heard, correct, reason);
    LearningEngine::promoteFarConfusionIfWarranted(entry, heard);
}

// An empty result means either that there was no automatic entry to lower or that the entry was
// lowered and kept; an id is returned only for a removal.
std::optional<EntryID> LearningEngine::registerRevert(std::string_view canonical, UserDictionary& dictionary, Date now) {
    const EntryID id = EntryID::forTerm(canonical);
    const auto entry = dictionary[id];
    if (!entry || !isAutomaticEntry(*entry)) return std::nullopt;
    const double lowered = entry->score - Scoring::confirmationGain * Scoring::revertPenaltyMultiplier;
    double score = lowered;
    // An enforced entry with at least two authority events survives the revert: its score is held
    // between the learned base score and the contextual maximum, however large the penalty. Any
    // other entry is removed once its lowered score falls under the forget threshold.
    if (entry->score >= Scoring::enforcementThreshold && authorityEventCount(*entry) >= 2) {
        score = std::clamp(lowered, Scoring::learnedBaseScore, Scoring::contextualVersionedMaxScore);
    } else if (lowered < Scoring::minScoreBeforeForget) {
        dictionary.remove(id);
        return id;
    }
    dictionary.update(id, [&](DictionaryEntry& stored) {
        stored.score = score;
        stored.reverts += 1;
        stored.lastSeenAt = now;
    });
    return std::nullopt;
}

} // namespace scrivet
