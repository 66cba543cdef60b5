/*
 * Checks which dictionary terms rankedMatches finds through only a part of them, and how it
 * reports them in aliasMatches beside the ordinary word-window matches. Each test builds a small
 * dictionary, ranks one short draft, mostly through hintRanking, and compares the two lists. The
 * tests share no changing state and can run in any order.
 */
#include "TermBiasFixtures.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace scrivet {
namespace {

using namespace testing::bias;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Mode = DictionaryApplier::RelativeGateMode;

// "graph on a" is 0.25 from Grafana: the reference that gates Blue Harbor (0.39 from "harbor") out of
// the word-window matches, so that it can only be found through its parts.
const char* const mentionsHarbor = "the graph on a harbor";

DictionaryApplier::RankedResult hintRanking(std::string_view draft, const UserDictionary& dict) {
    // The last flag asks for the alias matches; RunsOnlyWhenAskedAndWhenTheIndexHasForms passes
    // false there and gets none.
    return applier().rankedMatches(draft, dict, Mode::bestInexact, true, true, now);
}

TEST(AliasMatching, FindsAMultiWordTermThroughOneOfItsWords) {
    const auto dict = dictionaryOf({manual("Blue Harbor", {"blue harbour"}), manual("Grafana")});
    const auto result = hintRanking(mentionsHarbor, dict);
    EXPECT_THAT(canonicalsOf(result.matches), ElementsAre("Grafana"));
    ASSERT_EQ(result.aliasMatches.size(), 1u);
    const auto& match = result.aliasMatches[0];
    EXPECT_EQ(match.span, "harbor");
    EXPECT_EQ(match.provenance, HintProvenance::constituent);
    // The distance is taken to the matched part, not to the whole term, so an exactly heard
    // "harbor" gives 0. Coverage tells how much of the term that was: one word of two, 0.5.
    EXPECT_EQ(match.npd, 0.0);
    EXPECT_EQ(match.coverage, 0.5);
    EXPECT_EQ(match.hint, (CleanupHint{"Blue Harbor", std::nullopt, {"blue harbour"}, HintTrust::high, {}, std::nullopt,
                                       std::nullopt, std::nullopt}));
}

TEST(AliasMatching, CoverageCountsEveryPartAnyWindowHit) {
    const auto dict = dictionaryOf({manual("Blue Harbor"), manual("Grafana")});
    // The added words bring in "blue", so both parts are hit and coverage is 2/2. Both hits are at
    // distance 0, and the span stays with the first.
    const auto result = hintRanking(std::string(mentionsHarbor) + " near blue water", dict);
    ASSERT_EQ(result.aliasMatches.size(), 1u);
    EXPECT_EQ(result.aliasMatches[0].coverage, 1.0);
    EXPECT_EQ(result.aliasMatches[0].span, "harbor") << "an equally close later hit of the same kind does not replace";
}

TEST(AliasMatching, LeavesOutTermsTheWordWindowsKept) {
    // "bluharbor" is near-exact to Blue Harbor itself; its joined form would be closer still.
    const auto dict = dictionaryOf({manual("Blue Harbor"), manual("Grafana")});
    const auto result = hintRanking("the graph on a bluharbor", dict);
    EXPECT_THAT(canonicalsOf(result.matches), ::testing::Contains("Blue Harbor"));
    // A term is reported in one list or the other: once the word windows keep it, no alias match
    // repeats it.
    EXPECT_THAT(canonicalsOf(result.aliasMatches), ::testing::Not(::testing::Contains("Blue Harbor")));
}

TEST(AliasMatching, DropsRiskyAutomaticLearnings) {
    auto risky = learned("Blue Harbor", 0.7);
    EXPECT_THAT(canonicalsOf(hintRanking(mentionsHarbor, dictionaryOf({risky, manual("Grafana")})).aliasMatches),
                ElementsAre("Blue Harbor"));
    // Only the policy differs from the entry found just above, so it alone must account for the
    // empty result.
    risky.learningPolicy = "contextual";
    ASSERT_TRUE(risky.isRiskyVersionedAutomaticEntry());
    EXPECT_THAT(hintRanking(mentionsHarbor, dictionaryOf({risky, manual("Grafana")})).aliasMatches, IsEmpty());
}

TEST(AliasMatching, RunsOnlyWhenAskedAndWhenTheIndexHasForms) {
    const auto dict = dictionaryOf({manual("Blue Harbor"), manual("Grafana")});
    EXPECT_THAT(applier().rankedMatches(mentionsHarbor, dict, Mode::bestInexact, true, false, now).aliasMatches, IsEmpty());
    // Both terms are single words with no inner capitals, so they have no parts to index, and
    // "harbor" gives no alias match for Harbour although the flag is set.
    EXPECT_THAT(hintRanking("the graph on a harbor", dictionaryOf({manual("Grafana"), manual("Harbour")})).aliasMatches,
                IsEmpty());
}

TEST(AliasMatching, FindsMixedCaseTermsThroughTheirComponents) {
    const auto dict = dictionaryOf({manual("DataGrid"), manual("Grafana")});
    const auto result = hintRanking("the graph on a grid", dict);
    ASSERT_EQ(result.aliasMatches.size(), 1u);
    EXPECT_EQ(result.aliasMatches[0].provenance, HintProvenance::camelComponent);
    EXPECT_EQ(result.aliasMatches[0].span, "grid");
    // "grid" is one of the two components of DataGrid, hence 1/2.
    EXPECT_EQ(result.aliasMatches[0].coverage, 0.5);
}

} // namespace
} // namespace scrivet
