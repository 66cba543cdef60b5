/*
 * Gives dictionary terms a small score gain when they survive in a user's text. Terms are found in
 * the inserted text or in what the field finally held, optionally narrowed to those the raw text
 * also holds, and then each one's entry is updated. The gain is capped by where the score already
 * stands, so passive use alone does not make a term enforced.
 */
#include "ScrivetCore/Learning/LearningEngine.hpp"

#include "ScrivetCore/Dictionary/Scoring.hpp"
#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Learning/EditReading.hpp"
#include "ScrivetCore/Learning/WholeWordSearch.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <unordered_set>

namespace scrivet {

namespace {

// The reinforcement step: smaller than edit learning's, and never across the enforcement threshold.
constexpr double reinforcementGain = 0.05;

std::unordered_set<std::string> loweredSet(const std::vector<std::string>& terms) {
    std::unordered_set<std::string> set;
    for (const auto& term : terms) set.insert(Text::lowercased(term));
    return set;
}

} // namespace

std::vector<std::string> LearningEngine::confirmedTerms(std::string_view text, const UserDictionary& dict,
                                                        const std::vector<std::string>& excluding) {
    std::vector<std::string> found;
    if (text.empty()) return found;
    const auto excluded = loweredSet(excluding);
    const WholeWordSearch search(text);
    for (const auto& entry : *dict.allShared()) {
        // The check for an empty set spares lower-casing every entry when nothing is excluded.
        if (!excluded.empty() && excluded.contains(Text::lowercased(entry.canonical))) continue;
        if (search.contains(entry.canonical)) found.push_back(entry.canonical);
    }
    return found;
}

// Narrows the confirmed terms to those that also stand as whole words in the raw text, so a term
// that appears only after cleanup is left out.
std::vector<std::string> LearningEngine::unobservedConfirmedTerms(std::string_view inserted, std::string_view raw,
                                                                  const UserDictionary& dict,
                                                                  const std::vector<std::string>& excluding) {
    auto terms = confirmedTerms(inserted, dict, excluding);
    const WholeWordSearch rawSearch(raw);
    std::erase_if(terms, [&](const std::string& term) { return !rawSearch.contains(term); });
    return terms;
}

std::string LearningEngine::reinforcementSource(std::string_view inserted,
                                                const std::optional<std::string>& finalFieldValue) {
    // A missing or empty final value says nothing about edits, so the inserted text stands in for
    // it.
    if (!finalFieldValue || finalFieldValue->empty()) return std::string(inserted);
    return EditReading::tail(*finalFieldValue, inserted);
}

bool LearningEngine::reinforcementEligible(bool learnFromEdits, bool signedIn) { return learnFromEdits && signedIn; }

bool LearningEngine::teachSupersedesPendingReinforcement(std::string_view pendingInsertedText,
                                                         std::string_view taughtInsertedText) {
    // The comparison is exact: a difference in case or spacing leaves the pending reinforcement in
    // place.
    return pendingInsertedText == taughtInsertedText;
}

void LearningEngine::reinforceConfirmed(const std::vector<std::string>& terms, UserDictionary& dict, Date now) {
    // A term listed twice is reinforced twice, as duplicates are not removed here.
    for (const auto& term : terms) {
        // `update` stores the entry back with the versioned cap applied.
        dict.update(EntryID::forTerm(term), [&](DictionaryEntry& entry) {
            entry.confirmations += 1;
            entry.lastSeenAt = now;
            // The ceiling depends on the score before the gain. An enforced entry may climb to the
            // overall maximum, while any other stops at the contextual cap, however often it is
            // confirmed.
            const double ceiling = entry.score >= Scoring::enforcementThreshold ? Scoring::maxScore
                                                                              : Scoring::contextualVersionedMaxScore;
            entry.score = std::min(entry.score + reinforcementGain, ceiling);
        });
    }
}

} // namespace scrivet
