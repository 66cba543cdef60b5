/*
 * Checks the fast phonetic distance between terms against a slow, plain version of its definition.
 * Random texts are turned into keys, patterns and sketches, and each shortcut must either give
 * exactly the plain result or prove that it lies beyond a bound. Separate tests cover Unicode
 * texts, where the cheap bounds do not apply, and the underlying edit counts.
 */
#include "ScrivetCore/Dictionary/DictionaryApplier.hpp"
#include "ScrivetCore/Dictionary/TermDistance.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace scrivet {
namespace {

using TermDistance::Key;
using TermDistance::Pattern;

// The distance as defined: 0 when equal ignoring case, else the text and code parts.
double defined(const std::string& a, const std::string& b) {
    if (Text::lowercased(a) == Text::lowercased(b)) return 0;
    const auto pa = Phonetics::doubleMetaphone(a).primary;
    const auto pb = Phonetics::doubleMetaphone(b).primary;
    const auto m = std::max(pa.size(), pb.size());
    const double text = 1.0 - Phonetics::similarity(a, b);
    // With no code on either side there is nothing to divide by, so the text part counts in full:
    // "123" and "124" differ in one of three characters, giving 1/3.
    if (m == 0) return text;
    // Smith and Smyth share a code and differ in one of five letters, so the result is 0.5 * 0.2 +
    // 0 = 0.1.
    return 0.5 * text + 0.5 * static_cast<double>(Phonetics::levenshtein(pa, pb)) / static_cast<double>(m);
}

std::string randomText(std::mt19937& random, std::size_t maxLength) {
    // Mixed case, blanks, marks and a digit make texts that differ only in case, or that have no
    // code, turn up among the samples.
    static const std::string alphabet = "aAbcdeEklmnoRsSt '-1";
    std::uniform_int_distribution<std::size_t> length(0, maxLength);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string text;
    const auto n = length(random);
    for (std::size_t i = 0; i < n; ++i) text += alphabet[pick(random)];
    return text;
}

TEST(NormalizedPhoneticDistance, FollowsItsDefinition) {
    EXPECT_DOUBLE_EQ(DictionaryApplier::normalizedPhoneticDistance("123", "124"), 1.0 / 3.0);
    EXPECT_EQ(DictionaryApplier::normalizedPhoneticDistance("GRAFANA", "grafana"), 0.0);
    EXPECT_DOUBLE_EQ(DictionaryApplier::normalizedPhoneticDistance("Smith", "Smyth"), 0.1);
    EXPECT_EQ(DictionaryApplier::normalizedPhoneticDistance("Caf\u00E9", "CAFE\u0301"), 0.0);
}

TEST(TermDistancePattern, GivesExactlyTheDefinedDistanceOrProvesItBeyondTheBound) {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> bounds(0.0, 0.7);
    for (int i = 0; i < 4000; ++i) {
        // Every tenth left text may run to 80 characters, past the length a TextPattern can
        // handle.
        const auto a = randomText(random, i % 10 == 0 ? 80 : 14);
        const auto b = randomText(random, 14);
        const double expected = defined(a, b);
        const Key ka(a);
        const Key kb(b);
        const Pattern pattern(ka);
        // Compared without tolerance, so even a reordering of the floating-point steps in either
        // version can break this.
        ASSERT_EQ(TermDistance::distance(ka, kb), expected) << a << " | " << b;
        // A lower bound above the true distance would discard a valid match; the bound is only
        // meaningful when both sketches are countable.
        if (const auto sa = ka.sketch(), sb = kb.sketch(); sa.countable && sb.countable) {
            ASSERT_LE(TermDistance::SketchBound::lowerBound(sa, sb), expected) << a << " | " << b;
        }
        const auto unbounded = pattern.distanceWithin(kb, kb.sketch(), std::numeric_limits<double>::infinity());
        ASSERT_TRUE(unbounded);
        ASSERT_EQ(*unbounded, expected) << a << " | " << b;
        const double bound = bounds(random);
        const auto within = pattern.distanceWithin(kb, kb.sketch(), bound);
        // An empty result is a claim that the distance exceeds the bound, so it is checked against
        // the plain value. A returned value must be exact.
        if (within) ASSERT_EQ(*within, expected);
        else ASSERT_GT(expected, bound) << a << " | " << b;
    }
}

TEST(TermDistancePattern, BoundsNothingForTextsEqualOnlyUnderUnicodeRules) {
    // The Kelvin sign lower-cases to k but codes as nothing; a decomposed accent codes its letter.
    for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{
             {"\u212Aelp", "kelp"}, {"cafe\u0301", "caf\u00E9"}, {"na\u00EFve", "naive"}}) {
        const Key ka(a);
        const Key kb(b);
        EXPECT_FALSE(ka.sketch().countable) << a;
        // Even with a bound of 0 a value is required, since an empty optional never equals a
        // double. An uncountable sketch may not be used to rule a text out.
        EXPECT_EQ(Pattern(kb).distanceWithin(ka, ka.sketch(), 0.0), TermDistance::distance(kb, ka)) << a;
        const auto sketch = ka.sketch();
        const double d = TermDistance::distance(kb, ka);
        // Infinity stands for no key within the bound, so only a distance of exactly 0 gets
        // through here.
        EXPECT_EQ(Pattern(kb).closestWithin(&ka, &sketch, 0, 1, 0.0), d == 0 ? 0.0 : std::numeric_limits<double>::infinity());
    }
}

TEST(TermDistanceEdits, BitParallelAndCountBoundsAgreeWithTheEditDistance) {
    std::mt19937 random(5);
    const std::vector<std::string> characters{"a", "b", "K", "k", "\u212A", "e\u0301", "\u00E9", "\u6771", "\u4EAC", " "};
    std::uniform_int_distribution<std::size_t> pick(0, characters.size() - 1);
    std::uniform_int_distribution<std::size_t> length(0, 12);
    const auto text = [&](bool ascii) {
        std::string out;
        for (auto n = length(random); n > 0; --n) {
            const auto& c = characters[pick(random)];
            // Longer characters are dropped, not replaced, so ASCII texts tend to be shorter and
            // are sometimes empty.
            if (!ascii || c.size() == 1) out += c;
        }
        return out;
    };
    for (int i = 0; i < 3000; ++i) {
        const auto a = text(i % 2 == 0);
        const auto b = text(i % 2 == 0);
        const int edits = Phonetics::levenshtein(a, b);
        const TermDistance::TextPattern pattern(a);
        // The bit-parallel count is only compared for a usable pattern and an ASCII text; the
        // count bound below must hold for every pair.
        if (pattern.usable() && Text::isASCII(b)) {
            ASSERT_EQ(pattern.editDistance(b), edits) << a << " | " << b;
        }
        ASSERT_LE(static_cast<int>(TermDistance::CharacterCounts::of(a).editLowerBound(TermDistance::CharacterCounts::of(b))),
                  edits)
            << a << " | " << b;
    }
    // Sixty-five characters is one more than a 64-bit word has bits, and such a pattern must
    // report itself unusable.
    EXPECT_FALSE(TermDistance::TextPattern(std::string(65, 'a')).usable());
}

} // namespace
} // namespace scrivet
