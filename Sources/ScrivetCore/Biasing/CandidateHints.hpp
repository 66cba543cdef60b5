#pragma once
// The steps of the clean-up hints of an English draft (`DictionaryApplier::candidateHints`): sound-alike
// terms competing for one span become one hint with alternates, recorded mishearings found in the draft
// become hints of their own and are merged in front, a spoken e-mail address is promoted, and the list
// is topped up to the budget in delivery-class order.

#include "ScrivetCore/Model/CleanupHint.hpp"
#include "ScrivetCore/Dictionary/DictionaryEntry.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace scrivet::CandidateHints {

// A ranked hint and the draft span it matched.
struct RankedPair {
    CleanupHint hint;
    std::string span;
};

// Groups of ranked hints on one span (by normalised surface) where a high-trust hint names the span
// and another sounds like it become one hint at the first naming hint's place, the others listed as its
// alternates. Without such a group the hints come back unchanged.
std::vector<CleanupHint> collapseHomophoneConflicts(const std::vector<RankedPair>& pairs,
                                                    const std::vector<DictionaryEntry>& entries);

// Hints for entries whose recorded mishearing (often enough observed) stands in the draft while the
// term itself does not, when no other entry claims that heard form.
std::vector<CleanupHint> observedMishearingHints(std::string_view draft, const std::vector<DictionaryEntry>& entries);

// The observed hints in front of the ranked ones: each replaces the ranked hint of its term unless that
// one is better founded or carries alternates.
std::vector<CleanupHint> mergeObservedHints(const std::vector<CleanupHint>& observed,
                                            const std::vector<CleanupHint>& ranked,
                                            const std::vector<DictionaryEntry>& entries);

// 1 (deliver first) to 4: hints with alternates or a trusted distinct heard form, then whole matches,
// then near-exact spellings, then matches of a part of a term.
int deliveryClass(const CleanupHint& hint, HintProvenance provenance);

} // namespace scrivet::CandidateHints
