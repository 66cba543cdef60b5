#include "ScrivetCore/Learning/LearningEngine.hpp"

#include "ScrivetCore/Addresses/AddressLearning.hpp"
#include "ScrivetCore/Addresses/AddressWinLedgerStore.hpp"
#include "ScrivetCore/Dictionary/Scoring.hpp"
#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Learning/WholeWordSearch.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Words/CommonWords.hpp"
#include "ScrivetCore/Words/TermDistance.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace scrivet {

namespace {

constexpr std::size_t minPromotedCharacters = 3;
constexpr std::size_t promotedConfusionCount = 2;
// A confusion this close to the term is already caught by its sound; it needs no variant.
constexpr double minPromotedDistance = 0.2;
constexpr std::size_t maxVariants = 16;

} // namespace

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

std::vector<LearningEngine::RecoveredPair> LearningEngine::confirmedRecoveredPairs(const std::vector<RecoveredPair>& pairs,
                                                                                   std::string_view acceptedText) {
    std::vector<RecoveredPair> confirmed;
    if (pairs.empty()) return confirmed;
    std::unordered_map<std::string, std::size_t> naming;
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
        if (!seen.insert(Text::lowercased(heard) + "→" + Text::lowercased(canonical)).second) continue;
        const auto id = EntryID::forTerm(canonical);
        const auto entry = dict[id];
        if (!entry || !entry->isEnforced()) continue;
        dict.update(id, [&](DictionaryEntry& stored) {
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
        settleAuthority(id, eventId, /*quarantine=*/false, /*wasEnforced=*/true, dict);
        outcome.reinforced.push_back(written);
    }
    return outcome;
}

} // namespace scrivet
