/*
 * Halves a score for every 21 days without a sighting.
 */
#include "ScrivetCore/Dictionary/Scoring.hpp"

#include <cmath>

namespace scrivet::Scoring {

double decayed(double score, double daysSinceLastSeen) {
    // The negated test also catches NaN.
    if (!(daysSinceLastSeen > 0)) return score;
    return score * std::exp2(-daysSinceLastSeen / decayHalfLifeDays);
}

} // namespace scrivet::Scoring
