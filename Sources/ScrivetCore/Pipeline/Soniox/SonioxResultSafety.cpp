/*
 * Runs a fixed series of checks over the text, timestamps, confidence and languages of a finished
 * stream and returns at the first one that fails, so their order decides which reason is reported.
 * Checks on the timing come before those that judge the wording. Nothing is kept between calls.
 * Reasons turn into names and back through one table indexed by the enum value.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxResultSafety.hpp"

#include "ScrivetCore/Pipeline/HallucinationFilter.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Support/WhiteSpaceWords.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

namespace scrivet {

namespace {

using Reason = SonioxResultSafety::Reason;

// The position is the numeric value of the Reason, so a change to the enum's order needs the same
// change here, or toRaw returns another reason's name.
constexpr std::array<std::string_view, 9> reasonNames = {
    "emptyResult",   "nonMonotonicTimestamps", "timestampOutOfRange", "procCoverageImplausible", "truncatedTail",
    "lowConfidenceFaint", "cannedArtifact",    "languageEscapedSet",  "contextInsertion"};

// An empty admitted list or an unknown dominant language restricts nothing. Both sides are cut to
// the base code, so an admitted "en-US" covers a dominant "en".
bool languageEscapesAdmittedSet(const SonioxFinalEvidence& evidence) {
    if (evidence.admittedLanguages.empty()) return false;
    const auto dominant = evidence.aggregates.dominantLanguage();
    if (!dominant) return false;
    std::set<std::string> admitted;
    for (const auto& code : evidence.admittedLanguages) admitted.insert(SonioxTokenAggregates::baseLanguageCode(code));
    return !admitted.contains(SonioxTokenAggregates::baseLanguageCode(*dominant));
}

} // namespace

std::string_view toRaw(SonioxResultSafety::Reason reason) { return reasonNames[std::size_t(reason)]; }

template <> std::optional<SonioxResultSafety::Reason> fromRaw<SonioxResultSafety::Reason>(std::string_view raw) {
    for (std::size_t i = 0; i < reasonNames.size(); ++i)
        if (reasonNames[i] == raw) return Reason(i);
    return std::nullopt;
}

SonioxResultSafety::Verdict SonioxResultSafety::evaluate(const SonioxFinalEvidence& evidence) {
    const std::string_view text = Text::trimmedView(evidence.text);
    if (text.empty()) return Verdict::reject(Reason::emptyResult);
    const auto& aggregates = evidence.aggregates;
    if (aggregates.monotonicityViolated) return Verdict::reject(Reason::nonMonotonicTimestamps);
    if (aggregates.minStartMs && *aggregates.minStartMs < 0) return Verdict::reject(Reason::timestampOutOfRange);

    const double duration = evidence.audioDurationSeconds;
    const auto& proc = evidence.finalAudioProcMs;
    const auto& end = aggregates.maxEndMs;
    // Without a positive duration there is nothing to measure against, so the coverage checks are
    // skipped.
    if (duration > 0) {
        const double durationMs = duration * 1000;
        // For 10 s of audio the limit is 12000 ms: an end of 12000 passes, 12001 is rejected.
        if (end && double(*end) > durationMs + timestampOverrunSlackSeconds * 1000)
            return Verdict::reject(Reason::timestampOutOfRange);
        if (proc && double(*proc) > durationMs + procCoverageSlackSeconds * 1000)
            return Verdict::reject(Reason::procCoverageImplausible);
        if (proc && end) {
            const double procSeconds = double(*proc) / 1000;
            // With 20 s of audio, 14 s processed and a last token ending at 13 s, 6 s are left
            // over and the marks lie 1 s apart, so the tail counts as cut off. A last token ending
            // at 11 s would pass, being 3 s from the processed mark.
            if (duration - procSeconds > tailCoverageShortfallSeconds &&
                std::abs(procSeconds - double(*end) / 1000) <= tailProcMatchSeconds)
                return Verdict::reject(Reason::truncatedTail);
        }
    }

    const auto normalized = HallucinationFilter::normalize(text);
    if (!normalized.empty() &&
        (HallucinationFilter::cannedArtifacts().contains(normalized) || HallucinationFilter::isCannedOutroRemix(normalized)))
        return Verdict::reject(Reason::cannedArtifact);

    // The count test also guards the division below.
    if (Text::whiteSpaceWordCount(text) >= faintMinWords && aggregates.confidenceCount >= 1 &&
        aggregates.confidenceSum / double(aggregates.confidenceCount) < faintMeanConfidence)
        return Verdict::reject(Reason::lowConfidenceFaint);

    if (languageEscapesAdmittedSet(evidence)) return Verdict::reject(Reason::languageEscapedSet);
    return Verdict::accept();
}

} // namespace scrivet
