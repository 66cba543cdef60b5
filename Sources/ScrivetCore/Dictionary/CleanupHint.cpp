// Raw values of the clean-up hint enumerations.

#include "ScrivetCore/Dictionary/CleanupHint.hpp"

namespace scrivet {

std::string_view toRaw(HintTrust value) { return value == HintTrust::high ? "high" : "provisional"; }

std::string_view toRaw(HintProvenance value) {
    switch (value) {
    case HintProvenance::whole: return "whole";
    case HintProvenance::joinedWhole: return "joinedWhole";
    case HintProvenance::constituent: return "constituent";
    case HintProvenance::camelComponent: return "camelComponent";
    }
    // Reached only by a value outside the four enumerators, such as one cast from an integer.
    return "whole";
}

template <> std::optional<HintTrust> fromRaw<HintTrust>(std::string_view raw) {
    // Comparing with toRaw keeps both directions in step. The match is exact, so "High" gives
    // nothing.
    for (auto value : {HintTrust::high, HintTrust::provisional})
        if (toRaw(value) == raw) return value;
    return std::nullopt;
}

template <> std::optional<HintProvenance> fromRaw<HintProvenance>(std::string_view raw) {
    // A new enumerator must be added to allHintProvenances as well as to the switch in toRaw, or
    // its raw value won't be read back.
    for (auto value : allHintProvenances)
        if (toRaw(value) == raw) return value;
    return std::nullopt;
}

bool isWholeAuthority(HintProvenance value) {
    return value == HintProvenance::whole || value == HintProvenance::joinedWhole;
}

} // namespace scrivet
