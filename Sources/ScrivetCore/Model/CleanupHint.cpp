/*
 * Converts the hint enums to and from their raw strings and compares two hints. Parsing tries each
 * value and compares its toRaw text, so every spelling is written once and both directions stay in
 * step. Text comparison goes through Text::canonicalEquals, not byte equality.
 */
#include "ScrivetCore/Model/CleanupHint.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>

namespace scrivet {

std::string_view toRaw(HintTrust value) {
    switch (value) {
    case HintTrust::high: return "high";
    case HintTrust::provisional: return "provisional";
    }
    // Reached only by a value outside the enumerators, which then counts as the weaker trust.
    return "provisional";
}

std::string_view toRaw(HintProvenance value) {
    switch (value) {
    case HintProvenance::whole: return "whole";
    case HintProvenance::joinedWhole: return "joinedWhole";
    case HintProvenance::constituent: return "constituent";
    case HintProvenance::camelComponent: return "camelComponent";
    }
    return "whole";
}

template <> std::optional<HintTrust> fromRaw<HintTrust>(std::string_view raw) {
    for (const auto value : {HintTrust::high, HintTrust::provisional})
        if (toRaw(value) == raw) return value;
    return std::nullopt;
}

template <> std::optional<HintProvenance> fromRaw<HintProvenance>(std::string_view raw) {
    // A new provenance must also be added to allHintProvenances, or its raw string parses to
    // nullopt.
    for (const auto value : allHintProvenances)
        if (toRaw(value) == raw) return value;
    return std::nullopt;
}

bool isWholeAuthority(HintProvenance value) {
    return value == HintProvenance::whole || value == HintProvenance::joinedWhole;
}

namespace {

bool equalLists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // The four-iterator form returns false for lists of different length instead of reading past
    // the shorter one.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const std::string& x, const std::string& y) { return Text::canonicalEquals(x, y); });
}

bool equalOptionals(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // Two absent values are equal, but an absent value differs from an empty string.
    if (!a || !b) return !a && !b;
    return Text::canonicalEquals(*a, *b);
}

} // namespace

bool CleanupHint::operator==(const CleanupHint& other) const {
    // Must come first: past this line both lists are present or both absent, so the dereference of
    // other.alternates is valid.
    if (alternates.has_value() != other.alternates.has_value()) return false;
    if (alternates && !equalLists(*alternates, *other.alternates)) return false;
    return Text::canonicalEquals(canonical, other.canonical) && equalOptionals(heardNear, other.heardNear) &&
           equalLists(soundsLike, other.soundsLike) && trust == other.trust &&
           equalLists(knownConfusions, other.knownConfusions) && equalOptionals(nearExact, other.nearExact) &&
           equalOptionals(learningPolicy, other.learningPolicy);
}

} // namespace scrivet
