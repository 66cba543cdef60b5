/*
 * Builds the inputs that the term-biasing tests rank. An entry starts in manual or learned, may
 * get confusions, and passes through dictionaryOf, which rebuilds it under a new id before handing
 * it to UserDictionary. Confusions are stamped with one fixed instant, so results do not hang on
 * the clock. canonicalsOf reduces either kind of result to its names, in ranking order, for short
 * comparisons.
 */
#pragma once
// Entries, dictionaries and the applier as every caller builds it, for the term-biasing tests.

#include "ScrivetCore/Biasing/DictionaryApplier.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace scrivet::testing::bias {

// Tests also pass this instant to rankedMatches, so no time lies between a confusion and its
// ranking.
inline const Date now = Date{} + std::chrono::seconds(1'700'000'000);

inline DictionaryApplier applier() { return DictionaryApplier(12, 12, 0.55, true, 12, AliasPrefilter::buckets); }

inline DictionaryEntry manual(std::string canonical, std::vector<std::string> variants = {}) {
    return DictionaryEntry({.canonical = std::move(canonical), .variants = std::move(variants),
                            .provenance = EntryProvenance::manual});
}

struct Heard {
    std::string heard;
    std::int64_t count = 1;
};

inline DictionaryEntry learned(std::string canonical, double score, std::vector<Heard> heard = {},
                               std::vector<std::string> variants = {}) {
    DictionaryEntry::Fields fields{.canonical = std::move(canonical), .variants = std::move(variants),
                                   .provenance = EntryProvenance::learned, .score = score};
    // With nothing heard, the field keeps its default instead of receiving an empty list.
    if (!heard.empty()) {
        std::vector<DictionaryEntry::Confusion> confusions;
        for (auto& h : heard) confusions.push_back({std::move(h.heard), h.count, now});
        fields.confusions = std::move(confusions);
    }
    return DictionaryEntry(std::move(fields));
}

// Replaces the confusions the entry had rather than adding to them; the caller's entry is a
// separate copy and stays as it was.
inline DictionaryEntry withConfusions(DictionaryEntry entry, std::vector<Heard> heard) {
    std::vector<DictionaryEntry::Confusion> confusions;
    for (auto& h : heard) confusions.push_back({std::move(h.heard), h.count, now});
    entry.confusions = std::move(confusions);
    return entry;
}

// Entries with distinct ids, so that equal canonicals can coexist.
inline UserDictionary dictionaryOf(std::vector<DictionaryEntry> entries) {
    std::vector<DictionaryEntry> withIds;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Ids follow the position: test:0, test:1 and so on. A field not copied here falls back to
        // its default, so one added to Fields must be added to this list too, or dictionaries
        // would silently lose it.
        auto fields = DictionaryEntry::Fields{.id = EntryID("test:" + std::to_string(i)),
                                              .canonical = entries[i].canonical,
                                              .variants = entries[i].variants,
                                              .pinnedReplacement = entries[i].pinnedReplacement,
                                              .provenance = entries[i].provenance,
                                              .score = entries[i].score,
                                              .confirmations = entries[i].confirmations,
                                              .reverts = entries[i].reverts,
                                              .confusions = entries[i].confusions,
                                              .learningPolicy = entries[i].learningPolicy,
                                              .authorityEvents = entries[i].authorityEvents};
        withIds.emplace_back(std::move(fields));
    }
    return UserDictionary(std::move(withIds));
}

inline std::vector<std::string> canonicalsOf(const std::vector<DictionaryApplier::RankedMatch>& matches) {
    std::vector<std::string> out;
    for (const auto& m : matches) out.push_back(m.hint.canonical);
    return out;
}

inline std::vector<std::string> canonicalsOf(const std::vector<CleanupHint>& hints) {
    std::vector<std::string> out;
    for (const auto& h : hints) out.push_back(h.canonical);
    return out;
}

} // namespace scrivet::testing::bias
