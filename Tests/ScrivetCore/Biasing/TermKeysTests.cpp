/*
 * Pins the two keys that term matching rests on, the normalized surface and the phonetic distance,
 * to exact values worked out by hand.
 */
#include "ScrivetCore/Biasing/DictionaryApplier.hpp"

#include <gtest/gtest.h>

using namespace scrivet;

namespace {

TEST(TermKeys, NormalizedSurfaceKeepsLettersAndNumbersOfEveryScript) {
    EXPECT_EQ(DictionaryApplier::normalizedSurface("Foo-Bar 2"), "foobar2");
    // The apostrophe, space and exclamation mark go, while the accent and the fraction sign stay.
    EXPECT_EQ(DictionaryApplier::normalizedSurface("Caf\u00E9's \u00BD!"), "caf\u00E9s\u00BD");
    EXPECT_EQ(DictionaryApplier::normalizedSurface("\u041C\u043E\u0441\u043A\u0432\u0430"), "\u043C\u043E\u0441\u043A\u0432\u0430");
    EXPECT_EQ(DictionaryApplier::normalizedSurface(" -- "), "");
}

TEST(TermKeys, NormalizedPhoneticDistance) {
    EXPECT_DOUBLE_EQ(DictionaryApplier::normalizedPhoneticDistance("Kestrel", "kESTREL"), 0.0);
    // No codable letters: 1 − similarity.
    EXPECT_DOUBLE_EQ(DictionaryApplier::normalizedPhoneticDistance("123", "124"), 1.0 / 3.0);
    // SMT against SMT (Smith codes SM0): keys one apart over three, similarity 4/5.
    EXPECT_DOUBLE_EQ(DictionaryApplier::normalizedPhoneticDistance("Smith", "Smyth"), 0.5 * (1.0 / 5.0));
    // One letter replaced and three characters dropped make four edits over thirteen characters;
    // only half of that counts.
    EXPECT_DOUBLE_EQ(DictionaryApplier::normalizedPhoneticDistance("cuber netties", "Kubernetes"),
                     0.5 * (4.0 / 13.0));
}

} // namespace
