/*
 * Converts term proposals to and from JSON and arbiter verdicts to and from their text, using the
 * shared field helpers for type checks.
 */
#include "ScrivetCore/Model/TermProposer.hpp"

#include <nlohmann/json.hpp>

namespace scrivet {

void to_json(Json& j, const TermProposal& proposal) {
    j = Json{{"misheard", proposal.misheard},
             {"correct", proposal.correct},
             {"confidence", requireFinite(proposal.confidence, "confidence")}};
    if (proposal.learningPolicy) j["learningPolicy"] = *proposal.learningPolicy;
}

void from_json(const Json& j, TermProposal& proposal) {
    JsonField::requireObject(j, "term proposal");
    // The whole value is built before the assignment, so a throwing field leaves `proposal`
    // unchanged. Braces evaluate left to right, so the first bad field is the one reported.
    proposal = TermProposal{JsonField::string(j, "misheard"), JsonField::string(j, "correct"),
                            JsonField::number(j, "confidence"), JsonField::optionalString(j, "learningPolicy")};
}

std::string_view toRaw(ProposerVerdict verdict) {
    switch (verdict) {
    case ProposerVerdict::accepted: return "accepted";
    case ProposerVerdict::deny: return "deny";
    case ProposerVerdict::silence: return "silence";
    }
    return "silence";
}

// Matching is case-sensitive, so "Deny" gives none rather than falling back to silence.
template <> std::optional<ProposerVerdict> fromRaw<ProposerVerdict>(std::string_view raw) {
    if (raw == "accepted") return ProposerVerdict::accepted;
    if (raw == "deny") return ProposerVerdict::deny;
    if (raw == "silence") return ProposerVerdict::silence;
    return std::nullopt;
}

} // namespace scrivet
