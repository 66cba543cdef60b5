#pragma once
// One dictionary term handed to the language-model clean-up: the spelling to use, where it was
// heard, what it sounds like, how firmly to apply it and how it has been misheard before.

#include "ScrivetCore/Support/RawValue.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

// How firmly the clean-up may apply a term.
enum class HintTrust { high, provisional };

// Which kind of draft span matched a term. Ordered by declaration: whole < joinedWhole <
// constituent < camelComponent (the ranker breaks ties between alias hits in this order).
enum class HintProvenance { whole, joinedWhole, constituent, camelComponent };

inline constexpr std::array<HintProvenance, 4> allHintProvenances{
    HintProvenance::whole, HintProvenance::joinedWhole, HintProvenance::constituent, HintProvenance::camelComponent};

// Raw values: "high", "provisional"; the provenance case names. Exact, case-sensitive matches only.
std::string_view toRaw(HintTrust value);
std::string_view toRaw(HintProvenance value);
template <> std::optional<HintTrust> fromRaw<HintTrust>(std::string_view raw);
template <> std::optional<HintProvenance> fromRaw<HintProvenance>(std::string_view raw);

// A match that speaks for the entire term (whole, joinedWhole) rather than a part of it.
bool isWholeAuthority(HintProvenance value);

struct CleanupHint {
    std::string canonical;
    // The draft text in which the term was heard, when the draft holds directional evidence.
    std::optional<std::string> heardNear;
    // Other forms the term takes.
    std::vector<std::string> soundsLike;
    HintTrust trust = HintTrust::provisional;
    // Heard forms recorded for the entry.
    std::vector<std::string> knownConfusions;
    // Other canonicals competing for the same span; set only when hints are merged.
    std::optional<std::vector<std::string>> alternates;
    // Draft text that is a near-exact spelling of the term.
    std::optional<std::string> nearExact;
    std::optional<std::string> learningPolicy;

    // Field by field; strings by canonical equivalence, lists in order, an absent optional equals
    // only an absent one.
    bool operator==(const CleanupHint& other) const;
};

} // namespace scrivet
