/*
 * Turns a take's sample counts into one of four verdicts by testing thresholds from worst to best,
 * and converts verdicts to and from text.
 */
#include "ScrivetCore/Audio/DropoutVerdict.hpp"

namespace scrivet {

DropoutVerdict::Verdict DropoutVerdict::classify(std::int64_t patchedPositiveSamples, std::int64_t unrepairedPositiveSamples,
                                                 std::int64_t largestPositiveOutageSamples,
                                                 DropoutEscalation::Cause regionSwitchCause) {
    // Order matters, since 20,000 unrepaired samples would also pass the degraded test below.
    // Likewise 4,000 unrepaired with 5,000 patched is degraded, not repaired.
    if (unrepairedPositiveSamples >= lostCumulativeSamples || largestPositiveOutageSamples >= lostSingleOutageSamples ||
        regionSwitchCause == DropoutEscalation::Cause::singleHole)
        return Verdict::speechLost;
    if (unrepairedPositiveSamples >= degradedFloorSamples) return Verdict::degraded;
    if (patchedPositiveSamples >= repairedFloorSamples) return Verdict::repaired;
    return Verdict::clean;
}

std::string_view toRaw(DropoutVerdict::Verdict verdict) {
    switch (verdict) {
    case DropoutVerdict::Verdict::clean: return "CLEAN";
    case DropoutVerdict::Verdict::repaired: return "REPAIRED";
    case DropoutVerdict::Verdict::degraded: return "DEGRADED";
    case DropoutVerdict::Verdict::speechLost: return "SPEECH_LOST";
    }
    return "CLEAN";
}

template <> std::optional<DropoutVerdict::Verdict> fromRaw<DropoutVerdict::Verdict>(std::string_view raw) {
    using Verdict = DropoutVerdict::Verdict;
    // Matches against toRaw's own text, exactly and with case, so the spellings live in one place.
    // A new verdict must join this list to be readable.
    for (const Verdict v : {Verdict::clean, Verdict::repaired, Verdict::degraded, Verdict::speechLost})
        if (toRaw(v) == raw) return v;
    return std::nullopt;
}

} // namespace scrivet
