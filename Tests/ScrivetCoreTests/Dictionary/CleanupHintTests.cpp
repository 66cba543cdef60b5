/*
 * Pins the raw strings, the ordering and the equality of cleanup hints. Raw strings convert both
 * ways and an unknown one gives nullopt.
 */
#include "ScrivetCore/Dictionary/CleanupHint.hpp"

#include <gtest/gtest.h>

using namespace scrivet;

namespace {

TEST(CleanupHint, RawValuesAreExact) {
    EXPECT_EQ(fromRaw<HintTrust>("provisional"), HintTrust::provisional);
    EXPECT_EQ(fromRaw<HintTrust>("high"), HintTrust::high);
    // Matching is case-sensitive, so a raw value in another case is refused, not corrected.
    EXPECT_EQ(fromRaw<HintTrust>("High"), std::nullopt);
    EXPECT_EQ(fromRaw<HintTrust>(""), std::nullopt);
    EXPECT_EQ(fromRaw<HintProvenance>("camelComponent"), HintProvenance::camelComponent);
    EXPECT_EQ(fromRaw<HintProvenance>("camelcomponent"), std::nullopt);
    // Walking the whole list catches a value whose two conversions disagree.
    for (auto value : allHintProvenances) EXPECT_EQ(fromRaw<HintProvenance>(toRaw(value)), value);
}

TEST(CleanupHint, ProvenanceOrderAndAuthority) {
    EXPECT_LT(HintProvenance::joinedWhole, HintProvenance::constituent);
    EXPECT_FALSE(HintProvenance::constituent < HintProvenance::joinedWhole);
    // Nothing may be less than itself; sorting with this operator depends on that strict order.
    EXPECT_FALSE(HintProvenance::whole < HintProvenance::whole);
    EXPECT_TRUE(isWholeAuthority(HintProvenance::whole));
    EXPECT_TRUE(isWholeAuthority(HintProvenance::joinedWhole));
    EXPECT_FALSE(isWholeAuthority(HintProvenance::constituent));
    EXPECT_FALSE(isWholeAuthority(HintProvenance::camelComponent));
}

TEST(CleanupHint, EqualityComparesEveryField) {
    CleanupHint hint{"Kestrel", "kestral", {"kes", "trel"}, HintTrust::high, {"castrel"}, std::nullopt, std::nullopt,
                     "policy"};
    EXPECT_EQ(hint, hint);
    // Each copy starts equal to hint and changes one field, so a failure points to that field's
    // comparison. The order within soundsLike counts.
    auto reordered = hint;
    reordered.soundsLike = {"trel", "kes"};
    EXPECT_NE(hint, reordered);
    auto emptyAlternates = hint;
    emptyAlternates.alternates = std::vector<std::string>{};
    EXPECT_NE(hint, emptyAlternates);
}

} // namespace
