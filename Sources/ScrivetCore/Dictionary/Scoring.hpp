#pragma once
// The one scale on which the dictionary judges how far an entry is trusted, and the decay of a
// score over time.

namespace scrivet::Scoring {

inline constexpr double manualBaseScore = 1.0;
inline constexpr double learnedBaseScore = 0.35;
// From this score on (inclusive) an entry is enforced.
inline constexpr double enforcementThreshold = 0.6;
// Cap of a risky versioned automatic learning: just below enforcement.
inline constexpr double contextualVersionedMaxScore = 0.59;
// Least score of an unpinned, non-manual entry once it has earned authority.
inline constexpr double graduationFloor = 0.65;
inline constexpr double confirmationGain = 0.2;
inline constexpr double proposalActivationConfidence = 0.85;
// Weight of a revert, in confirmation gains.
inline constexpr double revertPenaltyMultiplier = 4.0;
inline constexpr double decayHalfLifeDays = 21.0;
inline constexpr double maxScore = 1.5;
// Below this decayed score an unpinned automatic entry is forgotten.
inline constexpr double minScoreBeforeForget = 0.05;

// score × 2^(−days / 21); unchanged when days is not above 0 (a last-seen time in the future included).
double decayed(double score, double daysSinceLastSeen);

} // namespace scrivet::Scoring
