/*
 * Computes the identity of a second-pass plan and converts the plan and its anchors to and from
 * JSON. The raw names of the evidence classes serve both the JSON and the fingerprint, so renaming
 * one makes stored plans unreadable and also changes the fingerprints of plans that use it. The
 * fingerprint is built from the fields directly and not from the JSON, so a new JSON key does not
 * alter it.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxFingerprint.hpp"

#include "ScrivetCore/Support/Hashing.hpp"

#include <nlohmann/json.hpp>

namespace scrivet {

std::string SonioxFingerprint::hex(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::uint64_t h = Fnv1a64::of(text);
    std::string out(16, '0');
    // Fills from the right, lowest four bits first, so small hashes keep their leading zeros: 0x2a
    // puts 'a' at index 15, '2' at 14 and leaves fourteen zeros. The index is signed because the
    // loop ends at -1.
    for (int i = 15; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = digits[h & 0xf];
        h >>= 4;
    }
    return out;
}

std::string_view toRaw(SonioxBackfillEvidenceClass value) {
    switch (value) {
    case SonioxBackfillEvidenceClass::dictionaryConfusion: return "dictionaryConfusion";
    case SonioxBackfillEvidenceClass::speculative: return "speculative";
    case SonioxBackfillEvidenceClass::address: return "address";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "dictionaryConfusion";
}

template <> std::optional<SonioxBackfillEvidenceClass> fromRaw<SonioxBackfillEvidenceClass>(std::string_view raw) {
    // Matches against toRaw, so the two directions cannot disagree. A new enumerator must be added
    // to this list too, or its written name will not read back.
    for (auto value : {SonioxBackfillEvidenceClass::dictionaryConfusion, SonioxBackfillEvidenceClass::speculative,
                       SonioxBackfillEvidenceClass::address}) {
        if (toRaw(value) == raw) return value;
    }
    return std::nullopt;
}

// Cap 5, the term "foo" and a speculative anchor "Bar" with surfaces "bar" and "baa" join, with |
// for the separator, to v1|5|t:foo|a:speculative:Bar:bar,baa. Lists are taken in their given
// order, so the same terms in another order give a different text to hash.
std::string SonioxBackfillPlan::fingerprint() const {
    constexpr char separator = '\x01';
    std::string joined = "v1";
    joined += separator;
    joined += std::to_string(capUsed);
    for (const auto& term : terms) {
        joined += separator;
        joined += "t:";
        joined += term;
    }
    for (const auto& anchor : anchors) {
        joined += separator;
        joined += "a:";
        joined += toRaw(anchor.evidenceClass);
        joined += ':';
        joined += anchor.canonical;
        joined += ':';
        for (std::size_t i = 0; i < anchor.referenceSurfaces.size(); ++i) {
            if (i > 0) joined += ',';
            joined += anchor.referenceSurfaces[i];
        }
    }
    return SonioxFingerprint::hex(joined);
}

void to_json(Json& j, const SonioxBackfillAnchor& anchor) {
    j = Json::object();
    j["canonical"] = anchor.canonical;
    j["evidenceClass"] = std::string(toRaw(anchor.evidenceClass));
    j["referenceSurfaces"] = anchor.referenceSurfaces;
    if (anchor.addressCanonical) j["addressCanonical"] = *anchor.addressCanonical;
    if (anchor.addressLocalSkeleton) j["addressLocalSkeleton"] = *anchor.addressLocalSkeleton;
    if (anchor.addressDomain) j["addressDomain"] = *anchor.addressDomain;
}

void from_json(const Json& j, SonioxBackfillAnchor& anchor) {
    JsonField::requireObject(j, "SonioxBackfillAnchor");
    anchor.canonical = JsonField::string(j, "canonical");
    decodeRaw(JsonField::require(j, "evidenceClass"), anchor.evidenceClass, "evidenceClass");
    anchor.referenceSurfaces = JsonField::strings(j, "referenceSurfaces");
    anchor.addressCanonical = JsonField::optionalString(j, "addressCanonical");
    anchor.addressLocalSkeleton = JsonField::optionalString(j, "addressLocalSkeleton");
    anchor.addressDomain = JsonField::optionalString(j, "addressDomain");
}

void to_json(Json& j, const SonioxBackfillPlan& plan) {
    j = Json::object();
    j["terms"] = plan.terms;
    j["anchors"] = plan.anchors;
    j["capUsed"] = plan.capUsed;
}

void from_json(const Json& j, SonioxBackfillPlan& plan) {
    JsonField::requireObject(j, "SonioxBackfillPlan");
    plan.terms = JsonField::strings(j, "terms");
    const Json& anchors = JsonField::require(j, "anchors");
    if (!anchors.is_array()) throw ScrivetError::decoding("anchors: expected an array");
    // Reading into a plan already in use must replace its anchors, not append to them.
    plan.anchors.clear();
    for (const auto& element : anchors) plan.anchors.push_back(element.get<SonioxBackfillAnchor>());
    plan.capUsed = JsonField::integer(j, "capUsed");
}

} // namespace scrivet
