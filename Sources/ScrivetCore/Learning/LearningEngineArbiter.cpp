// The dictionary side of asking the term arbiter about an edit: holding the entries an edit
// created, choosing the candidates to offer, applying the arbiter's proposals and releasing the
// held entries its verdict lets through.

#include "ScrivetCore/Learning/LearningEngine.hpp"

#include "ScrivetCore/Addresses/AddressLearning.hpp"
#include "ScrivetCore/Dictionary/Scoring.hpp"
#include "ScrivetCore/Learning/LearnedEntries.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <cmath>

namespace scrivet {

namespace {

// Counts a code point above 0xFFFF as 2 units, because UTF-16 stores it as a surrogate pair, so
// one emoji outside the basic plane uses up two of the 60 units arbiterCandidates allows.
std::size_t utf16Length(std::string_view text) {
    std::size_t length = 0;
    for (const char32_t cp : Text::codePoints(text)) length += cp > 0xFFFF ? 2 : 1;
    return length;
}

// Covers both control ranges, 0 to 31 and 127 to 159, so a line break or tab inside a term counts
// as well as DEL and the C1 codes.
bool holdsControlCharacter(std::string_view text) {
    const auto scalars = Text::codePoints(text);
    return std::any_of(scalars.begin(), scalars.end(),
                       [](char32_t cp) { return cp < 32 || (cp >= 127 && cp <= 159); });
}

} // namespace

// Takes what one learning call created back out of the dictionary, so that the entries have no
// effect until releaseHeld restores them. The outcome is rewritten to match: afterwards it names
// only entries that are still stored.
std::vector<DictionaryEntry> LearningEngine::holdCreated(Outcome& outcome, UserDictionary& dictionary) {
    std::vector<EntryID> ids;
    for (const auto& form : outcome.created) ids.push_back(EntryID::forTerm(form));
    if (ids.empty()) return {};
    std::vector<DictionaryEntry> held;
    // The entries are copied before the removal below, since the dictionary no longer has them
    // afterwards. Two created forms can share an id, for example when they differ only in a way
    // the id ignores, and such an entry is held once.
    for (const auto& id : ids) {
        const auto entry = dictionary[id];
        if (!entry) continue;
        const bool seen = std::any_of(held.begin(), held.end(), [&](const DictionaryEntry& h) { return h.id() == id; });
        if (!seen) held.push_back(*entry);
    }
    // Ordering by id makes the result independent of the order of the edits. It also decides which
    // terms arbiterCandidates reaches first when more than four qualify.
    std::sort(held.begin(), held.end(),
              [](const DictionaryEntry& a, const DictionaryEntry& b) { return a.id().raw < b.id().raw; });
    for (const auto& id : ids) dictionary.remove(id);
    // Compares by id rather than by spelling, so every learned form that leads to a held entry is
    // dropped. Forms that strengthened an older entry stay.
    std::erase_if(outcome.learned, [&](const std::string& form) {
        return std::find(ids.begin(), ids.end(), EntryID::forTerm(form)) != ids.end();
    });
    outcome.created.clear();
    return held;
}

std::vector<std::string> LearningEngine::arbiterCandidates(const std::vector<DictionaryEntry>& held,
                                                           std::string_view finalText) {
    std::vector<std::string> candidates;
    std::vector<std::string> lowered;
    for (const auto& entry : held) {
        // The limit counts accepted candidates, not entries looked at: if the first three held
        // entries are unsuitable, the next four can still fill the list.
        if (candidates.size() >= arbiterCandidateLimit) break;
        std::string t = Text::trimmed(entry.canonical);
        // Measured after trimming; a term of exactly 60 units passes and one of 61 is skipped.
        if (t.empty() || utf16Length(t) > arbiterCandidateMaxLength) continue;
        if (holdsControlCharacter(t)) continue;
        if (!occursAsWholeSpan(t, finalText)) continue;
        std::string lower = Text::lowercased(t);
        // Two held entries whose trimmed forms differ only in case would be the same question, so
        // the first spelling wins.
        if (std::find(lowered.begin(), lowered.end(), lower) != lowered.end()) continue;
        lowered.push_back(std::move(lower));
        candidates.push_back(std::move(t));
    }
    return candidates;
}

// Checks the proposal, applies it through applyCorrection, then settles the score in three updates
// whose order matters: a weak proposal is capped first, and a strong one is raised last.
LearningEngine::Outcome LearningEngine::applyProposal(std::string_view misheard, std::string_view correct,
                                                      double confidence, UserDictionary& dictionary, Date now,
                                                      const std::optional<std::string>& learningPolicy,
                                                      const std::optional<std::string>& observationId,
                                                      const std::optional<std::string>& takeId) {
    Outcome outcome;
    // The arbiter's confidence is read from a server answer: no number, no proposal.
    if (!std::isfinite(confidence)) return outcome;
    confidence = std::clamp(confidence, 0.0, 1.0);
    const std::string t = Text::trimmed(correct);
    if (t.empty() || hasStrayInWordSymbol(misheard, t)) return outcome;
    const EntryID id = EntryID::forTerm(t);
    const auto before = dictionary[id];
    // Read before anything changes, because the cap further down must spare an entry that was
    // already enforced before this proposal.
    const bool wasEnforced = before && before->isEnforced();
    const std::string heard = Text::trimmed(misheard);
    // applyCorrection makes the same test, but its refusal would not stop the updates below from
    // raising the score of an existing entry, so the proposal has to end here.
    if (DictionaryEntry::edgeTruncationPair(t, heard)) {
        if (!before) return outcome;
        if (isAutomaticEntry(*before) && !before->hasEarnedAuthority()) return outcome;
    }

    // An address is credited to its take, with the same event id that learn derives, so an edit
    // and a proposal from one take count as one event. Other terms use the observation id, and
    // without one no event is recorded.
    std::optional<std::string> authority = observationId;
    if (takeId && !takeId->empty() && AddressLearning::parseBareAddress(t)) authority = AddressLearning::eventID(*takeId);

    // If the entry already carries this event, the proposal is reported as learned but adds no
    // second confirmation or score gain. Otherwise the correction counts with at most 0.5: a
    // confidence of 0.9 gains 0.2 × 0.5 = 0.1.
    const bool appliedBefore = authority && before && before->authorityEvents &&
                               std::any_of(before->authorityEvents->begin(), before->authorityEvents->end(),
                                           [&](const std::string& event) { return DictionaryText::equal(event, *authority); });
    if (appliedBefore) outcome.learned = {t};
    else
        applyCorrection(heard, t, std::min(confidence, 0.5), dictionary, now, outcome, CanonicalCasing::derived());

    // Uses the full confidence, not the one capped at 0.5. Earned authority lifts the score to the
    // graduation floor; without it, a proposal below the activation confidence cannot push an
    // entry past the contextual maximum unless it was enforced before.
    dictionary.update(id, [&](DictionaryEntry& entry) {
        if (!isAutomaticEntry(entry)) return;
        if (authority) entry.recordAuthorityEvent(*authority);
        if (entry.hasEarnedAuthority()) entry.score = std::max(entry.score, Scoring::graduationFloor);
        else if (!wasEnforced && confidence < Scoring::proposalActivationConfidence)
            entry.score = std::min(entry.score, Scoring::contextualVersionedMaxScore);
    });
    // The first policy recorded on an entry stays; later proposals do not overwrite it.
    dictionary.update(id, [&](DictionaryEntry& entry) {
        if (learningPolicy && !entry.learningPolicy) entry.learningPolicy = learningPolicy;
    });
    // A confident proposal is enough on its own to graduate an automatic entry, even without
    // earned authority.
    dictionary.update(id, [&](DictionaryEntry& entry) {
        if (confidence >= Scoring::proposalActivationConfidence && isAutomaticEntry(entry))
            entry.score = std::max(entry.score, Scoring::graduationFloor);
    });
    return outcome;
}

std::vector<DictionaryEntry> LearningEngine::releaseHeld(const std::vector<DictionaryEntry>& held,
                                                         const std::optional<ProposerVerdict>& verdict,
                                                         const std::vector<std::string>& appliedTerms,
                                                         const std::map<std::string, bool>& candidateVerdicts,
                                                         UserDictionary& dictionary) {
    // Only an explicit denial drops everything. Without a verdict the held entries still go
    // through the checks below and can be restored.
    if (verdict == ProposerVerdict::deny) return {};
    std::vector<DictionaryEntry> restored;
    for (const auto& entry : held) {
        // An entry with this id has come back in the meantime, for example through applyProposal,
        // and the held copy must not overwrite it.
        if (dictionary[entry.id()]) continue;
        bool accepted = false;
        if (verdict == ProposerVerdict::accepted) {
            // The verdict map is looked up by the lower-cased canonical form. A term marked false
            // is dropped, one marked true is restored whatever the applied terms are, and one that
            // is absent is left to the coverage test.
            const auto found = candidateVerdicts.find(Text::lowercased(entry.canonical));
            if (found != candidateVerdicts.end()) {
                if (!found->second) continue;
                accepted = true;
            }
        }
        // A held word that is only part of a longer applied term is redundant: with "Blue Harbor"
        // applied, a held "Harbor" is dropped unless it was accepted by name. An applied term
        // equal to the entry apart from case does not cover it.
        bool covered = false;
        for (const auto& term : appliedTerms) {
            if (DictionaryText::equalIgnoringCase(term, entry.canonical) || Text::graphemeCount(entry.canonical) < 2 ||
                !containsWholeWord(term, entry.canonical))
                continue;
            covered = !accepted;
            break;
        }
        if (covered) continue;
        restored.push_back(dictionary.upsert(entry));
    }
    return restored;
}

} // namespace scrivet
