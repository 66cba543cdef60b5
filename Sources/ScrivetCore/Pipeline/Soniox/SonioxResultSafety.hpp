#pragma once
// Whether a stream's final evidence may be delivered: accept, or the first reason to reject it.

#include "ScrivetCore/Pipeline/Soniox/SonioxTransportMachine.hpp"
#include "ScrivetCore/Support/RawValue.hpp"

#include <optional>
#include <string_view>
#include <variant>

namespace scrivet {

namespace SonioxResultSafety {

inline constexpr double timestampOverrunSlackSeconds = 2;
inline constexpr double procCoverageSlackSeconds = 3;
inline constexpr double tailCoverageShortfallSeconds = 5;
inline constexpr double tailProcMatchSeconds = 2;
inline constexpr std::size_t faintMinWords = 4;
inline constexpr double faintMeanConfidence = 0.3;

enum class Reason {
    emptyResult,
    nonMonotonicTimestamps,
    timestampOutOfRange,
    procCoverageImplausible,
    truncatedTail,
    lowConfidenceFaint,
    cannedArtifact,
    languageEscapedSet,
    contextInsertion, // never returned by evaluate
};

struct Verdict {
    std::optional<Reason> rejection; // nothing means accept
    static Verdict accept() { return {}; }
    static Verdict reject(Reason reason) { return {reason}; }
    bool isAccept() const { return !rejection.has_value(); }
    bool operator==(const Verdict&) const = default;
};

Verdict evaluate(const SonioxFinalEvidence& evidence);

} // namespace SonioxResultSafety

std::string_view toRaw(SonioxResultSafety::Reason reason);
template <> std::optional<SonioxResultSafety::Reason> fromRaw<SonioxResultSafety::Reason>(std::string_view raw);

} // namespace scrivet
