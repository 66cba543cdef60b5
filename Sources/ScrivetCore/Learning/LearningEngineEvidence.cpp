/*
 * Turns the outcome of a take into dictionary evidence. Recovered pairs of heard and canonical
 * forms are first checked against the accepted text, and a separate call records pairs as
 * confusions on enforced entries, which may then gain a variant. Addresses found in both the
 * accepted and the raw text gather events in a ledger until there are enough to create a learned
 * entry. Once that entry exists, later events go to it and the ledger forgets the address.
 */
#include "ScrivetCore/Learning/LearningEngine.hpp"

#include "ScrivetCore/Addresses/AddressLearning.hpp"
#include "ScrivetCore/Addresses/AddressWinLedgerStore.hpp"
#include "ScrivetCore/Dictionary/Scoring.hpp"
#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Learning/WholeWordSearch.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace scrivet {

std::vector<LearningEngine::RecoveredPair> LearningEngine::confirmedRecoveredPairs(const std::vector<RecoveredPair>& pairs,
                                                                                   std::string_view acceptedText) {
    std::vector<RecoveredPair> confirmed;
    if (pairs.empty()) return confirmed;
    std::unordered_map<std::string, std::size_t> naming;
    // Each pair needs its own occurrence. If two pairs name the same canonical form, ignoring
    // case, the text must hold it at least twice; with one occurrence both pairs are dropped.
    for (const auto& [heard, canonical] : pairs) ++naming[Text::lowercased(canonical)];
    const WholeWordSearch search(acceptedText);
    for (const auto& pair : pairs)
        if (search.count(pair.second) >= naming[Text::lowercased(pair.second)]) confirmed.push_back(pair);
    return confirmed;
}

std::vector<std::string> LearningEngine::recordRecoveredConfusions(const std::vector<RecoveredPair>& pairs,
                                                                   UserDictionary& dict, Date now) {
    std::vector<std::string> recorded;
    std::unordered_set<std::string> seen;
    for (const auto& pair : pairs) {
        const auto& [heard, canonical] = pair;
        // Repeats of a pair, ignoring case, count once, so one call cannot raise the same
        // confusion to the promotion count by itself.
        if (!seen.insert(Text::lowercased(heard) + "→" + Text::lowercased(canonical)).second) continue;
        const auto id = EntryID::forTerm(canonical);
        const auto entry = dict[id];
        if (!entry || !entry->isEnforced()) continue;
        dict.update(id, [&](DictionaryEntry& stored) {
            // Record before promoting: the promotion reads the stored count and needs it to be at
            // least 2.
            stored.recordConfusion(pair.first, now);
            promoteFarConfusionIfWarranted(stored, pair.first);
        });
        recorded.push_back(canonical);
    }
    return recorded;
}

LearningEngine::AddressWinOutcome LearningEngine::recordAddressWins(std::string_view acceptedText, std::string_view raw,
                                                                    std::string_view takeId, UserDictionary& dict,
                                                                    AddressWinLedger& ledger, Date now) {
    AddressWinOutcome outcome;
    // Without a take id there is no event to credit, so nothing is recorded.
    if (takeId.empty()) return outcome;
    const auto eventId = AddressWinLedger::eventID(takeId);
    for (const auto& address : AddressLearning::bareAddresses(acceptedText)) {
        const auto& written = address.canonical;
        if (!AddressLearning::spokenEquivalentInRaw(raw, written)) continue;
        const auto id = EntryID::forTerm(written);
        if (!dict[id]) {
            const auto events = ledger.record(written, eventId, now);
            if (events.size() < AddressWinLedger::requiredEvents) {
                outcome.pending.push_back(written);
                continue;
            }
            // The gathered events move into the new entry below, so the ledger's record is no
            // longer needed.
            ledger.forget(written);
            dict.upsert(DictionaryEntry({.id = id,
                                         .canonical = written,
                                         .provenance = EntryProvenance::learned,
                                         .score = Scoring::graduationFloor,
                                         .confirmations = 1,
                                         .createdAt = now,
                                         .lastSeenAt = now,
                                         .authorityEvents = DictionaryEntry::cappedAuthorityEvents(events)}));
            outcome.created.push_back(written);
            continue;
        }
        ledger.forget(written);
        // With quarantine off this can raise the score but not lower it.
        settleAuthority(id, eventId, /*quarantine=*/false, /*wasEnforced=*/true, dict);
        outcome.reinforced.push_back(written);
    }
    return outcome;
}

} // namespace scrivet
