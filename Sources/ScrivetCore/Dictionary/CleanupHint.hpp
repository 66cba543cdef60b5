#pragma once
// One dictionary term handed to the clean-up model, with how firmly it may be applied.

#include "ScrivetCore/Support/CoreTypes.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

enum class HintTrust { high, provisional };

// Which kind of draft span produced a match; ordered as declared.
enum class HintProvenance { whole, joinedWhole, constituent, camelComponent };

inline constexpr std::array<HintProvenance, 4> allHintProvenances{
    HintProvenance::whole, HintProvenance::joinedWhole, HintProvenance::constituent, HintProvenance::camelComponent};

std::string_view toRaw(HintTrust value);
std::string_view toRaw(HintProvenance value);
template <> std::optional<HintTrust> fromRaw<HintTrust>(std::string_view raw);
template <> std::optional<HintProvenance> fromRaw<HintProvenance>(std::string_view raw);

// A match that speaks for the entire term (whole or joinedWhole).
bool isWholeAuthority(HintProvenance value);

struct CleanupHint {
    std::string canonical;                         // the spelling the cleaned text should use
    std::optional<std::string> heardNear;          // draft text in which the term was heard
    std::vector<std::string> soundsLike;           // other forms the term takes
    HintTrust trust = HintTrust::provisional;
    std::vector<std::string> knownConfusions;      // heard forms recorded for the entry
    std::optional<std::vector<std::string>> alternates; // competing canonicals, set when hints are merged
    std::optional<std::string> nearExact;          // a near-exact spelling found in the draft
    std::optional<std::string> learningPolicy;

    bool operator==(const CleanupHint&) const = default;
};

} // namespace scrivet
