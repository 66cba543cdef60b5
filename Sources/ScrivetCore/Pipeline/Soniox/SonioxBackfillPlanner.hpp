#pragma once
// Plans a contextual second pass over a realtime take: from the first stream's transcript (the
// reference) and the user's dictionary, the context terms of the second stream and the anchors,
// the evidence by which a span of the second transcript may later replace one of the first. A plan
// without anchors is the empty plan: no second pass is worth making. A pure function of its inputs.

#include "ScrivetCore/Addresses/AddressCarrier.hpp"
#include "ScrivetCore/Biasing/DictionaryApplier.hpp"
#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxFingerprint.hpp"
#include "ScrivetCore/Support/Date.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

struct SonioxBackfillPlanner {
    DictionaryApplier applier;
    std::int64_t cap = 1; // the most terms a plan keeps on the dictionary path; at least 1

    // A cap below 1 is stored as 1.
    SonioxBackfillPlanner(DictionaryApplier applier, std::int64_t cap);

    SonioxBackfillPlan plan(std::string_view reference, const UserDictionary& dict, Date now) const;

    // The enrolled address the text seems to speak, among the trusted address entries.
    static std::optional<AddressCarrier::Selection> addressCandidate(std::string_view text, const UserDictionary& dict);
    // The terms without empty or repeated surfaces, as written; the last `cap` when more remain.
    static std::vector<std::string> dedupeCap(const std::vector<std::string>& terms, std::int64_t cap);
    // Runs of two or three reference words that spell or sound almost like a multi-word canonical.
    static std::vector<std::string> nearExactSpans(std::string_view canonical,
                                                   const std::vector<std::string>& referenceWords);
    // The reference surfaces that stand in for the canonical: the entry's variants and confusions
    // shown by the evidence windows, then the near-exact spans; no empty or repeated surface.
    static std::vector<std::string> evidencedSurfaces(std::string_view canonical, const DictionaryEntry* entry,
                                                      const std::vector<std::string>& referenceWords,
                                                      const DictionaryApplier::EvidenceWindows& windows);
};

} // namespace scrivet
