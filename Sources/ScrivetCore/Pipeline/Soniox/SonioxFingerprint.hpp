#pragma once
// The realtime route's one text fingerprint, and the plan of a contextual second pass that it
// identifies.

#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/RawValue.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

namespace SonioxFingerprint {
// FNV-1a 64 over the UTF-8 bytes exactly as given, as 16 lower-case hexadecimal digits.
std::string hex(std::string_view text);
} // namespace SonioxFingerprint

enum class SonioxBackfillEvidenceClass { dictionaryConfusion, speculative, address };
std::string_view toRaw(SonioxBackfillEvidenceClass value);
template <> std::optional<SonioxBackfillEvidenceClass> fromRaw<SonioxBackfillEvidenceClass>(std::string_view raw);

struct SonioxBackfillAnchor {
    std::string canonical;
    SonioxBackfillEvidenceClass evidenceClass = SonioxBackfillEvidenceClass::dictionaryConfusion;
    std::vector<std::string> referenceSurfaces;
    std::optional<std::string> addressCanonical;
    std::optional<std::string> addressLocalSkeleton;
    std::optional<std::string> addressDomain;
    bool operator==(const SonioxBackfillAnchor&) const = default;
};

struct SonioxBackfillPlan {
    std::vector<std::string> terms;
    std::vector<SonioxBackfillAnchor> anchors;
    std::int64_t capUsed = 0;

    static SonioxBackfillPlan empty() { return {}; }
    bool isEmpty() const { return terms.empty(); }
    // Cap, terms and anchors (without their address fields), versioned and joined by U+0001.
    std::string fingerprint() const;
    bool operator==(const SonioxBackfillPlan&) const = default;
};

void to_json(Json& j, const SonioxBackfillAnchor& anchor);
void from_json(const Json& j, SonioxBackfillAnchor& anchor);
void to_json(Json& j, const SonioxBackfillPlan& plan);
void from_json(const Json& j, SonioxBackfillPlan& plan);

} // namespace scrivet
