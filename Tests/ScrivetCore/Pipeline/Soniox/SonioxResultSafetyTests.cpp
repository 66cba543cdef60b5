/*
 * Checks the verdict on a finished transcript: accepted, or rejected for one named reason. Rows
 * start from evidence that passes every check and change only the fields that matter, which ties a
 * rejection to that change. Limits are tested on both sides, and one row breaks several rules at
 * once to show which reason is reported. The names of the reasons are checked by converting them
 * to text and back.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxResultSafety.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using SafetyReason = SonioxResultSafety::Reason;
using SonioxResultSafety::Verdict;

// The defaults must stay acceptable, because the "plain" row and the changes made through with()
// rest on them. Duration is in seconds while the other times are in milliseconds: 10 s of audio,
// processed up to 9000 ms.
struct Evidence {
    std::string text = "send the report to the team today";
    double duration = 10;
    std::optional<std::int64_t> proc = 9000;
    std::optional<std::int64_t> start = 0;
    std::optional<std::int64_t> end = 9000;
    bool violated = false;
    double confidenceSum = 0;
    std::int64_t confidenceCount = 0;
    std::map<std::string, std::int64_t> languages;
    std::vector<std::string> admitted = {"en"};

    SonioxFinalEvidence build() const {
        SonioxFinalEvidence e;
        e.text = text;
        e.finalAudioProcMs = proc;
        e.audioDurationSeconds = duration;
        e.aggregates.minStartMs = start;
        e.aggregates.maxEndMs = end;
        e.aggregates.monotonicityViolated = violated;
        e.aggregates.confidenceSum = confidenceSum;
        e.aggregates.confidenceCount = confidenceCount;
        e.aggregates.languageTokenCounts = languages;
        e.admittedLanguages = admitted;
        return e;
    }
};

// Builds a new Evidence for each call, so a change made for one row cannot leak into another.
template <class F> Evidence with(F change) {
    Evidence e;
    change(e);
    return e;
}

TEST(SonioxResultSafetyTest, BoundariesAndOrder) {
    struct Case {
        const char* name;
        Evidence evidence;
        Verdict expected;
    };
    const auto accept = Verdict::accept();
    const auto reject = [](SafetyReason reason) { return Verdict::reject(reason); };
    // With 10 s of audio, tokens may end up to 2 s past the duration (12000 ms) and processing may
    // reach 3 s past it (13000 ms), both inclusive; a duration of 0 turns these limits off. A tail
    // is truncated when processing stops more than 5 s short and the last token lies close to that
    // stop: 20 s against 14000 ms is 6 s short, and a token ending at 13000 ms is rejected while
    // one at 11000 ms is not.
    const std::vector<Case> cases = {
        {"plain", {}, accept},
        {"blank text wins over everything", with([](Evidence& e) {
             e.text = " \n\t ";
             e.violated = true;
             e.start = -5;
         }),
         reject(SafetyReason::emptyResult)},
        {"non-monotonic", with([](Evidence& e) { e.violated = true; }), reject(SafetyReason::nonMonotonicTimestamps)},
        {"start at -1 ms", with([](Evidence& e) { e.start = -1; }), reject(SafetyReason::timestampOutOfRange)},
        {"end at 12000 ms", with([](Evidence& e) { e.end = 12000; }), accept},
        {"end at 12001 ms", with([](Evidence& e) { e.end = 12001; }), reject(SafetyReason::timestampOutOfRange)},
        {"proc 13000", with([](Evidence& e) { e.proc = 13000; }), accept},
        {"proc 13001", with([](Evidence& e) { e.proc = 13001; }), reject(SafetyReason::procCoverageImplausible)},
        {"no duration skips range and tail", with([](Evidence& e) {
             e.duration = 0;
             e.end = 90000;
             e.proc = 99000;
         }),
         accept},
        {"truncated tail", with([](Evidence& e) {
             e.duration = 20;
             e.proc = 14000;
             e.end = 13000;
         }),
         reject(SafetyReason::truncatedTail)},
        {"tail token far from proc", with([](Evidence& e) {
             e.duration = 20;
             e.proc = 14000;
             e.end = 11000;
         }),
         accept},
        {"exactly five seconds short", with([](Evidence& e) {
             e.duration = 19;
             e.proc = 14000;
             e.end = 13000;
         }),
         accept},
        {"canned phrase", with([](Evidence& e) { e.text = "  Thanks, for WATCHING!! "; }), reject(SafetyReason::cannedArtifact)},
        {"four faint words", with([](Evidence& e) {
             e.text = "one two three four";
             e.confidenceSum = 0.29 * 4;
             e.confidenceCount = 4;
         }),
         reject(SafetyReason::lowConfidenceFaint)},
        {"three faint words", with([](Evidence& e) {
             e.text = "one two three";
             e.confidenceSum = 0.3;
             e.confidenceCount = 3;
         }),
         accept},
        {"four words without confidences", with([](Evidence& e) { e.text = "one two three four"; }), accept},
        {"mostly en-US under en", with([](Evidence& e) { e.languages = {{"en-US", 5}, {"de", 1}}; }), accept},
        {"de and fr tie under en", with([](Evidence& e) { e.languages = {{"de", 2}, {"fr", 2}}; }),
         reject(SafetyReason::languageEscapedSet)},
        {"en-US admitted, tokens en", with([](Evidence& e) {
             e.admitted = {"en-US"};
             e.languages = {{"en", 3}};
         }),
         accept},
        {"nothing admitted", with([](Evidence& e) {
             e.admitted = {};
             e.languages = {{"de", 3}};
         }),
         accept},
        {"no token languages", with([](Evidence& e) { e.languages = {}; }), accept},
    };
    // The faint check needs both enough words and a low mean confidence: four words at 0.29 fail,
    // while three at 0.1 pass, as do four with no confidences. Languages match on their base, so
    // "en" and "en-US" admit each other. An empty admitted list or an empty token count skips the
    // language check.
    for (const auto& c : cases) EXPECT_EQ(SonioxResultSafety::evaluate(c.evidence.build()), c.expected) << c.name;
}

TEST(SonioxResultSafetyTest, ReasonsHaveTheirNames) {
    // Relies on the reasons being numbered without gaps from 0 and on contextInsertion being the
    // last; a reason added after it would not be covered until this bound moves.
    for (int i = 0; i <= int(SafetyReason::contextInsertion); ++i) {
        const auto reason = SafetyReason(i);
        EXPECT_EQ(fromRaw<SafetyReason>(toRaw(reason)), reason);
    }
    EXPECT_EQ(toRaw(SafetyReason::languageEscapedSet), "languageEscapedSet");
    EXPECT_FALSE(fromRaw<SafetyReason>("accept"));
}

} // namespace
} // namespace scrivet
