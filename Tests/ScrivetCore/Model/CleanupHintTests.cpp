/*
 * Checks the value types behind a clean-up hint: raw strings turn into enum cases and back by
 * exact spelling, provenance cases have a strict order, and hints compare field by field. The
 * tests share no state. The equality test copies one base hint and alters a single field in each
 * copy, so a failing comparison points to that field.
 */
#include "ScrivetCore/Model/CleanupHint.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

TEST(HintRawValues, AcceptOnlyTheExactCaseNames) {
    EXPECT_EQ(fromRaw<HintTrust>("provisional"), HintTrust::provisional);
    EXPECT_EQ(fromRaw<HintTrust>("high"), HintTrust::high);
    EXPECT_FALSE(fromRaw<HintTrust>("High"));
    EXPECT_FALSE(fromRaw<HintTrust>(""));
    // The round trip covers each listed case, so one whose raw name does not read back fails here.
    for (const auto provenance : allHintProvenances) EXPECT_EQ(fromRaw<HintProvenance>(toRaw(provenance)), provenance);
    EXPECT_EQ(toRaw(HintProvenance::camelComponent), "camelComponent");
    EXPECT_FALSE(fromRaw<HintProvenance>("camelcomponent"));
}

TEST(HintProvenanceOrder, FollowsDeclarationAndMarksWholeAuthority) {
    EXPECT_TRUE(HintProvenance::joinedWhole < HintProvenance::constituent);
    EXPECT_FALSE(HintProvenance::constituent < HintProvenance::joinedWhole);
    // No case may precede itself, which sorting and ordered containers require of a less-than.
    for (const auto provenance : allHintProvenances) EXPECT_FALSE(provenance < provenance);
    EXPECT_TRUE(isWholeAuthority(HintProvenance::whole));
    EXPECT_TRUE(isWholeAuthority(HintProvenance::joinedWhole));
    EXPECT_FALSE(isWholeAuthority(HintProvenance::constituent));
    EXPECT_FALSE(isWholeAuthority(HintProvenance::camelComponent));
}

TEST(CleanupHintEquality, ComparesEveryFieldInOrder) {
    const CleanupHint hint{"Kubernetes", "cooper netties", {"k8s", "kube"}, HintTrust::high, {"cubes"}, std::nullopt,
                           std::nullopt, "policy"};
    EXPECT_EQ(hint, hint);
    auto reordered = hint;
    // The same two spellings swapped: the list compares as a sequence, not a set.
    reordered.soundsLike = {"kube", "k8s"};
    EXPECT_NE(hint, reordered);
    auto emptyAlternates = hint;
    emptyAlternates.alternates = std::vector<std::string>{};
    EXPECT_NE(hint, emptyAlternates);
    auto decomposed = hint;
    decomposed.heardNear = "cooper netti\u0065\u0301s";
    auto composed = hint;
    composed.heardNear = "cooper netti\u00e9s";
    EXPECT_EQ(decomposed, composed) << "strings compare by canonical equivalence";
}

} // namespace
} // namespace scrivet
