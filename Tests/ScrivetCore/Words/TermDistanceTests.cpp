/*
 * Checks the fast ways of comparing two terms against slower rules written out in the tests or
 * against a plain edit distance. Texts, random or picked for awkward Unicode, become keys, and
 * from the keys come the sketches, patterns, counts and code symbols that the bounds and batches
 * work on. Two kinds of promise are tested: a returned distance equals the defined one exactly,
 * and a bound may let a far pair through but may not refuse a pair within the limit. The random
 * tests seed their own engine with a constant, so they share no state and need no order between
 * them.
 */
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Words/TermDistance.hpp"
#include "ScrivetCore/Words/TermDistanceBounds.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>

#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace scrivet {
namespace {

using TermDistance::Key;
using TermDistance::Pattern;

// The distance as defined: 0 when equal ignoring case, else the text and code parts.
double defined(const std::string& a, const std::string& b) {
    // Both callers pass text from randomText, which is plain ASCII, so comparing the lowered
    // strings with == is enough. Accented texts need canonical equality, as the PreparedKeys test
    // uses.
    if (Text::lowercased(a) == Text::lowercased(b)) return 0;
    const auto pa = Phonetics::doubleMetaphone(a).primary;
    const auto pb = Phonetics::doubleMetaphone(b).primary;
    const auto m = std::max(pa.size(), pb.size());
    const double text = 1.0 - Phonetics::similarity(a, b);
    // Texts made only of digits or signs can have empty codes on both sides. Returning here avoids
    // dividing by zero and gives the text part its full weight instead of half: "123" against
    // "124" is 1/3, not 1/6.
    if (m == 0) return text;
    // For "Smith" and "Smyth" one letter of five differs, so text is 0.2. The codes are equal and
    // add nothing, which leaves 0.5 * 0.2 = 0.1.
    return 0.5 * text + 0.5 * static_cast<double>(Phonetics::levenshtein(pa, pb)) / static_cast<double>(m);
}

std::string randomText(std::mt19937& random, std::size_t maxLength) {
    // Letters in both cases, with a space, an apostrophe, a hyphen and a digit, and ASCII
    // throughout. With so few characters, short texts often share letters, so distances fall on
    // both sides of the bounds used below.
    static const std::string alphabet = "aAbcdeEklmnoRsSt '-1";
    std::uniform_int_distribution<std::size_t> length(0, maxLength);
    // The distribution includes both its ends, so the last index has to be size() - 1. The length
    // above includes 0, so empty texts occur too.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string text;
    // Drawn once, before the loop. A draw in the loop condition would pick a new length at every
    // step.
    const auto n = length(random);
    for (std::size_t i = 0; i < n; ++i) text += alphabet[pick(random)];
    return text;
}

TEST(NormalizedPhoneticDistance, FollowsItsDefinition) {
    EXPECT_DOUBLE_EQ(TermDistance::normalizedPhoneticDistance("123", "124"), 1.0 / 3.0);
    EXPECT_EQ(TermDistance::normalizedPhoneticDistance("GRAFANA", "grafana"), 0.0);
    EXPECT_DOUBLE_EQ(TermDistance::normalizedPhoneticDistance("Smith", "Smyth"), 0.1);
    // One side has the accented letter as a single code point, the other as a capital E with a
    // combining accent. They are canonically equal once lowered, so the distance is exactly 0.
    EXPECT_EQ(TermDistance::normalizedPhoneticDistance("Caf\u00E9", "CAFE\u0301"), 0.0);
}

TEST(TermDistancePattern, GivesExactlyTheDefinedDistanceOrProvesItBeyondTheBound) {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> bounds(0.0, 0.7);
    for (int i = 0; i < 4000; ++i) {
        // Every tenth first text may reach 80 characters. That goes past the 64 bits of a machine
        // word, so long texts are compared as well; TextPattern is shown below to refuse 65
        // characters.
        const auto a = randomText(random, i % 10 == 0 ? 80 : 14);
        const auto b = randomText(random, 14);
        const double expected = defined(a, b);
        const Key ka(a);
        const Key kb(b);
        const Pattern pattern(ka);
        // The doubles are compared exactly, not nearly. The library therefore has to round as
        // defined() does, and reordering its arithmetic can fail here even when the result is
        // mathematically the same.
        ASSERT_EQ(TermDistance::distance(ka, kb), expected) << a << " | " << b;
        // The same with the longer text second (the distance is symmetric).
        ASSERT_EQ(TermDistance::distance(kb, ka), expected) << b << " | " << a;
        // The lower bound is checked only when both sketches are countable. It may fall short of
        // the distance but must not exceed it, or a search would drop a pair that belongs in its
        // results.
        if (const auto sa = ka.sketch(), sb = kb.sketch(); sa.countable && sb.countable) {
            ASSERT_LE(TermDistance::SketchBound::lowerBound(sa, sb), expected) << a << " | " << b;
        }
        // With no limit there is no ground for giving up, so an empty result is a failure here.
        const auto unbounded = pattern.distanceWithin(kb, kb.sketch(), std::numeric_limits<double>::infinity());
        ASSERT_TRUE(unbounded);
        ASSERT_EQ(*unbounded, expected) << a << " | " << b;
        const double bound = bounds(random);
        const auto within = pattern.distanceWithin(kb, kb.sketch(), bound);
        // A returned value must be the true distance, but it may lie above the bound. Only an
        // empty result makes a claim about the bound: that the distance is strictly greater.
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
        const auto sketch = ka.sketch();
        const double d = TermDistance::distance(kb, ka);
        // Exact within a limit at the distance itself; above the limit, nothing or the distance.
        EXPECT_EQ(Pattern(kb).distanceWithin(ka, sketch, d), d) << a;
        const auto within = Pattern(kb).distanceWithin(ka, sketch, 0.0);
        // An empty optional does not equal 0.0, so when d is 0 the call must really return a
        // value. For "naïve" and "naive", where d is above 0, either an empty result or the exact
        // distance passes.
        EXPECT_TRUE(d == 0 ? within == 0.0 : !within || *within == d) << a;
        // The addresses of one key and one sketch serve as arrays of length one, searched from 0
        // up to but not including 1. Infinity is the answer when no key in the range is within the
        // limit.
        EXPECT_EQ(Pattern(kb).closestWithin(&ka, &sketch, 0, 1, 0.0), d == 0 ? 0.0 : std::numeric_limits<double>::infinity());
    }
}

TEST(TermDistanceEdits, BitParallelAndCountBoundsAgreeWithTheEditDistance) {
    std::mt19937 random(5);
    // Includes k in both cases and the Kelvin sign, and é both composed and decomposed, so that
    // pairs can differ in bytes while matching under Unicode rules.
    const std::vector<std::string> characters{"a", "b", "K", "k", "\u212A", "e\u0301", "\u00E9", "\u6771", "\u4EAC", " "};
    std::uniform_int_distribution<std::size_t> pick(0, characters.size() - 1);
    std::uniform_int_distribution<std::size_t> length(0, 12);
    const auto text = [&](bool ascii) {
        std::string out;
        for (auto n = length(random); n > 0; --n) {
            // In ASCII mode a pick of more than one byte is dropped, not drawn again, so the text
            // can come out shorter than the length drawn.
            const auto& c = characters[pick(random)];
            if (!ascii || c.size() == 1) out += c;
        }
        return out;
    };
    for (int i = 0; i < 3000; ++i) {
        // Even rounds make both texts ASCII, which gives the bit-parallel branch below pairs to
        // run on. Odd rounds mix in the longer characters.
        const auto a = text(i % 2 == 0);
        const auto b = text(i % 2 == 0);
        const int edits = Phonetics::levenshtein(a, b);
        const TermDistance::TextPattern pattern(a);
        if (pattern.usable() && Text::isASCII(b)) {
            ASSERT_EQ(pattern.editDistance(b), edits) << a << " | " << b;
        }
        // Counts ignore order, so they can only underestimate: "ab" and "ba" have equal counts but
        // are two edits apart. The test therefore asks for at most, not equal.
        ASSERT_LE(static_cast<int>(TermDistance::CharacterCounts::of(a).editLowerBound(TermDistance::CharacterCounts::of(b))),
                  edits)
            << a << " | " << b;
        // The same over shared symbols, in full, bounded and bit-parallel.
        const auto sa = Phonetics::sharedSymbols(a);
        const auto sb = Phonetics::sharedSymbols(b);
        ASSERT_TRUE(sa && sb);
        ASSERT_EQ(Phonetics::symbolEditDistance(*sa, *sb), edits) << a << " | " << b;
        const Phonetics::SymbolPattern symbols(*sa);
        ASSERT_TRUE(symbols.usable());
        // ASCII texts here have at most 12 characters, so their edit distance cannot pass 12 and
        // the last limit does not cut them off. The limit 0 admits equal texts only.
        for (const int most : {0, 1, 3, 12}) {
            const auto bounded = Phonetics::symbolEditDistanceWithin(*sa, *sb, most);
            const auto parallel = symbols.editDistanceWithin(*sb, most);
            if (edits <= most) {
                ASSERT_EQ(bounded, edits) << a << " | " << b << " within " << most;
                ASSERT_EQ(parallel, edits) << a << " | " << b << " within " << most;
            } else {
                // Past the limit the functions may stop early, so their result only has to be
                // greater than the limit. Callers must not read it as the edit distance.
                ASSERT_GT(bounded, most) << a << " | " << b;
                ASSERT_GT(parallel, most) << a << " | " << b;
            }
        }
    }
    // 65 is one more than a 64-bit word has bits. Callers have to ask usable() before
    // editDistance, as the loop above does.
    EXPECT_FALSE(TermDistance::TextPattern(std::string(65, 'a')).usable());
    EXPECT_FALSE(Phonetics::SymbolPattern(std::vector<std::uint32_t>(65, 1)).usable());
}

// Keys of texts beyond plain ASCII carry what their comparisons need: the distance from them is the
// one the texts give when compared afresh.
TEST(TermDistanceKeys, PreparedKeysGiveTheDistancesOfTheirTexts) {
    std::mt19937 random(8);
    const std::vector<std::string> words{"caf\u00E9", "cafe\u0301", "cafe", "\u212Aelp", "kelp", "stra\u00DFe",
                                         "strasse", "\u6771\u4EAC", "s\u00F8ren", "soren", "line\r\nbreak",
                                         "linebreak", "Zo\u00EB", "ZOE", "x"};
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    for (int i = 0; i < 400; ++i) {
        const auto a = words[pick(random)] + (i % 3 == 0 ? " " + words[pick(random)] : "");
        const auto b = words[pick(random)];
        const Key ka(a);
        const Key kb(b);
        const double fresh = TermDistance::normalizedPhoneticDistance(a, b);
        const double text = 1.0 - Phonetics::similarity(a, b);
        const auto longest = std::max(ka.primary.size(), kb.primary.size());
        // Equality is judged on the lowered texts by canonicalEquals and comes before the codes
        // are looked at. Texts that are equal this way can still have different codes, which would
        // otherwise give them a distance above 0.
        const double expected =
            Text::canonicalEquals(ka.lowered, kb.lowered) ? 0.0
            : longest == 0 ? text
                           : 0.5 * text + 0.5 * static_cast<double>(Phonetics::levenshtein(ka.primary, kb.primary)) /
                                              static_cast<double>(longest);
        ASSERT_EQ(fresh, expected) << a << " | " << b;
        ASSERT_EQ(TermDistance::distance(ka, kb), expected) << a << " | " << b;
        // The expected distance is itself one of the limits, so the comparison must include its
        // end: a pair exactly at the limit has to be returned.
        for (const double limit : {0.0, 0.2, expected, 0.55}) {
            const auto within = Pattern(ka).distanceWithin(kb, kb.sketch(), limit);
            if (expected <= limit) ASSERT_EQ(within, expected) << a << " | " << b << " within " << limit;
            else ASSERT_TRUE(!within || *within == expected) << a << " | " << b << " within " << limit;
        }
    }
}

} // namespace
} // namespace scrivet

namespace scrivet {
namespace {

std::string randomCode(std::mt19937& random) {
    static const std::string symbols = "0AFHJKLMNPRSTX";
    std::uniform_int_distribution<std::size_t> length(0, 8);
    std::uniform_int_distribution<std::size_t> pick(0, 3); // few symbols, so that codes share some
    std::string code;
    // The picks 0 to 3 become the indexes 1, 4, 7 and 10, that is A, J, M and R. A wider range of
    // picks must keep pick * 3 + 1 below the 14 symbols.
    for (auto n = length(random); n > 0; --n) code += symbols[pick(random) * 3 + 1];
    return code;
}

// The batch's distances, together and one by one, are the Levenshtein distances of the pairs
// added, and nothing is written past them.
void expectLevenshteinOf(const TermDistance::CodePairs& pairs, const std::vector<std::pair<std::string, std::string>>& added,
                         int round) {
    // Both arrays start as zeros. The last check of this function relies on that to notice a
    // distance written beyond the pairs added.
    std::uint8_t together[16]{};
    std::uint8_t alone[16]{};
    pairs.distances(together);
    pairs.distancesOneByOne(alone);
    for (std::size_t i = 0; i < added.size(); ++i) {
        const auto expected = Phonetics::levenshtein(added[i].first, added[i].second);
        ASSERT_EQ(together[i], expected) << round << ": " << added[i].first << " | " << added[i].second;
        ASSERT_EQ(alone[i], expected) << round << ": " << added[i].first << " | " << added[i].second;
    }
    for (std::size_t i = added.size(); i < 16; ++i) ASSERT_EQ(together[i], 0) << "written past the pairs added";
}

TEST(TermDistanceCodes, SixteenAtOnceGiveEachPairsEditDistance) {
    std::mt19937 random(9);
    for (int round = 0; round < 400; ++round) {
        TermDistance::CodePairs pairs;
        std::vector<std::pair<std::string, std::string>> added;
        // Batch sizes run from 1 to capacity and then start again, so partly filled batches are
        // tested as well as full ones. Round 0 has one pair.
        const auto count = 1 + static_cast<std::size_t>(round) % TermDistance::CodePairs::capacity;
        for (std::size_t i = 0; i < count; ++i) {
            added.emplace_back(randomCode(random), randomCode(random));
            // The codes are read back from the stored pair, so the batch and the expected values
            // work on the same strings. Dereferencing the result of of() is valid because
            // randomCode makes at most eight symbols, all of them from the accepted set.
            pairs.add(*TermDistance::CodeSymbols::of(added.back().first), *TermDistance::CodeSymbols::of(added.back().second));
        }
        // A failed ASSERT inside the helper only returns from the helper. This wrapper makes the
        // failure end the test too, instead of letting hundreds of further rounds run.
        ASSERT_NO_FATAL_FAILURE(expectLevenshteinOf(pairs, added, round));
    }
    EXPECT_FALSE(TermDistance::CodeSymbols::of("KRTKRTKRT")) << "longer than any primary code";
    // B is not among the code symbols, so the whole code is refused, though K alone would be
    // accepted.
    EXPECT_FALSE(TermDistance::CodeSymbols::of("KB"));
}

// One set of pairs cleared and filled again, as a queue uses it: each batch, of any size, after
// batches of longer or shorter codes, gives the edit distances of its own pairs only.
TEST(TermDistanceCodes, ABatchAfterAnotherGivesOnlyItsOwnPairsDistances) {
    std::mt19937 random(21);
    TermDistance::CodePairs pairs;
    for (int round = 0; round < 400; ++round) {
        pairs.clear();
        std::vector<std::pair<std::string, std::string>> added;
        // Every third batch full of the longest codes, the others short and of varying sizes.
        const bool full = round % 3 == 0;
        const auto count = full ? TermDistance::CodePairs::capacity
                                : 1 + static_cast<std::size_t>(round) % TermDistance::CodePairs::capacity;
        for (std::size_t i = 0; i < count; ++i) {
            // The two long codes hold the same eight letters in different orders, so their
            // distances are well above 0. Anything left over from such a batch would show in the
            // short one that follows.
            auto first = full ? std::string("KRTSNMPL") : randomCode(random).substr(0, 3);
            auto second = full ? std::string("TSKRLMNP") : randomCode(random).substr(0, 2);
            // The symbols have to be made before the next line moves the strings away.
            pairs.add(*TermDistance::CodeSymbols::of(first), *TermDistance::CodeSymbols::of(second));
            added.emplace_back(std::move(first), std::move(second));
        }
        ASSERT_EQ(pairs.size(), count);
        ASSERT_NO_FATAL_FAILURE(expectLevenshteinOf(pairs, added, round));
    }
}

// The threshold's table against its rule worked out plainly (class surpluses over the longer
// lengths, the allowed sum floored), for sketches of every length up to the countable most and
// bounds that put the allowed sums on and beside whole numbers.
TEST(TermDistanceBounds, ThresholdAdmitsExactlyThePairsItsRuleAdmits) {
    using TermDistance::Sketch;
    std::mt19937 random(17);
    const auto randomSketch = [&] {
        Sketch sketch;
        sketch.countable = true;
        const auto textLength = std::uniform_int_distribution<std::uint32_t>(0, Sketch::maxCountable)(random);
        const auto codeLength = std::uniform_int_distribution<std::uint32_t>(0, 8)(random);
        // Few classes, so that pairs share some.
        std::uniform_int_distribution<std::size_t> textClass(0, 5);
        std::uniform_int_distribution<std::size_t> codeClass(0, 3);
        // Each character raises exactly one class, so the class counts add up to the length set
        // below. The surplus arithmetic depends on that sum.
        for (std::uint32_t i = 0; i < textLength; ++i) ++sketch.text[textClass(random)];
        for (std::uint32_t i = 0; i < codeLength; ++i) ++sketch.code[codeClass(random)];
        sketch.textLength = textLength;
        sketch.codeLength = codeLength;
        return sketch;
    };
    const auto surplus = [](const auto& a, const auto& b, std::uint32_t lengthA, std::uint32_t longest) {
        unsigned excess = 0;
        for (std::size_t c = 0; c < a.size(); ++c) excess += a[c] > b[c] ? a[c] - b[c] : 0;
        // Adding the difference in length turns the surplus of a over b into the larger of the two
        // surpluses. With counts {2, 0} and {1, 3} the excess is 1 and the lengths are 2 and 4, so
        // the result is 1 + 4 - 2 = 3, which is also the surplus of b over a.
        return excess + longest - lengthA;
    };
    // The first bound is below any distance and the last is above any, so both ends of the
    // clamping are covered along with the usual limits.
    for (const double bound : {-0.1, 0.0, 0.1, 0.2, 0.25, 1.0 / 3.0, 0.5, 0.55, 0.75, 1.0, 3.0}) {
        const TermDistance::SketchBound::Threshold threshold(bound);
        for (int i = 0; i < 3000; ++i) {
            const auto a = randomSketch();
            const auto b = randomSketch();
            const auto ml = std::max(a.textLength, b.textLength);
            const auto mc = std::max(a.codeLength, b.codeLength);
            const auto ts = surplus(a.text, b.text, a.textLength, ml);
            const auto cs = surplus(a.code, b.code, a.codeLength, mc);
            // Multiplying half the text share plus half the code share by 2 * ml * mc leaves whole
            // numbers to compare. Without codes the text share counts in full, so ml alone is the
            // scale.
            const double scale = mc == 0 ? static_cast<double>(ml) : 2.0 * static_cast<double>(ml) * static_cast<double>(mc);
            // The slack is added before rounding down, so a product that should be whole but came
            // out a hair too small does not lose a unit.
            const double floored = std::floor((bound + TermDistance::SketchBound::slack) * scale);
            // A negative sum becomes 0, so even the bound -0.1 admits a pair with no surplus at
            // all.
            const double allowed = floored < 0 ? 0.0 : std::min(floored, static_cast<double>(1U << 30));
            // Take lengths 5 and 2, one text surplus and no code surplus: the left side is 1 * 2 +
            // 0 = 2. The distance 0.1 times the scale 20 is also 2, so the bound 0.1 just admits
            // the pair. max(mc, 1) keeps the text surplus from vanishing when both codes are
            // empty.
            const bool expected = static_cast<double>(ts * std::max(mc, 1U) + cs * ml) <= allowed;
            ASSERT_EQ(threshold.admits(a, b), expected) << "bound " << bound << ", lengths " << a.textLength << "/"
                                                         << a.codeLength << " and " << b.textLength << "/" << b.codeLength;
        }
    }
}

TEST(TermDistanceBounds, ThresholdsAndEarlyExitsNeverLoseAPairWithinTheBound) {
    std::mt19937 random(13);
    std::uniform_real_distribution<double> bounds(0.0, 0.7);
    for (int i = 0; i < 4000; ++i) {
        const auto a = randomText(random, 14);
        const auto b = randomText(random, 14);
        const Key ka(a);
        const Key kb(b);
        const auto sa = ka.sketch();
        const auto sb = kb.sketch();
        if (!sa.countable || !sb.countable) continue;
        const double expected = defined(a, b);
        const double bound = bounds(random);
        // Tested in one direction only. The threshold may admit a pair beyond the bound, which
        // then costs an exact comparison, but refusing one within it would lose a result.
        if (expected <= bound) {
            ASSERT_TRUE(TermDistance::SketchBound::Threshold(bound).admits(sa, sb)) << a << " | " << b;
        }
        const auto ca = TermDistance::CodeSymbols::of(ka.primary);
        const auto cb = TermDistance::CodeSymbols::of(kb.primary);
        ASSERT_TRUE(ca && cb);
        const auto codeEdits = static_cast<unsigned>(Phonetics::levenshtein(ka.primary, kb.primary));
        if (expected <= bound) {
            ASSERT_TRUE(TermDistance::mayBeWithinGivenCodes(sa, sb, codeEdits, bound)) << a << " | " << b;
        }
        const TermDistance::TextPattern pattern(ka.lowered);
        // Stricter than Pattern::distanceWithin: beyond the bound this must return nothing, never
        // the larger distance. The pattern is built on the lowered text, so case does not count as
        // an edit.
        const auto exact = TermDistance::distanceWithinGivenCodes(pattern, sa, kb, sb, codeEdits, bound);
        if (expected <= bound) {
            ASSERT_EQ(exact, expected) << a << " | " << b;
        } else {
            ASSERT_FALSE(exact) << a << " | " << b;
        }
        const int edits = Phonetics::levenshtein(ka.lowered, kb.lowered);
        // Limits from 0 to 7 against texts of up to 14 characters make both outcomes below
        // possible.
        const int most = static_cast<int>(random() % 8);
        const int within = pattern.editDistanceWithin(kb.lowered, most);
        if (edits <= most) {
            ASSERT_EQ(within, edits) << a << " | " << b;
        } else {
            ASSERT_GT(within, most) << a << " | " << b;
        }
    }
}

TEST(TermDistanceBounds, CountsOfSymbolsNeverRefuseAPairWithinTheBound) {
    // Plain texts, accented and non-Latin ones, and a carriage return, against each other.
    static const std::vector<std::string> extras{"caf\u00E9", "stra\u00DFe", "\u6771\u4EAC", "na\u00EFve", "a\r\nb"};
    std::mt19937 random(29);
    std::uniform_real_distribution<double> bounds(0.0, 0.7);
    const auto text = [&] {
        auto t = randomText(random, 12);
        // The + 1 allows insertion at the end and avoids a modulo by zero when the text is empty.
        // The text is still plain ASCII at this point, so no byte position can split a character.
        if (random() % 3 == 0) t.insert(random() % (t.size() + 1), extras[random() % extras.size()]);
        return t;
    };
    for (int i = 0; i < 3000; ++i) {
        const auto a = text();
        const auto b = text();
        const Key ka(a);
        const Key kb(b);
        const double bound = bounds(random);
        const auto counts = TermDistance::symbolCounts(ka);
        // Some keys have no symbol counts. There is then no bound to test, so the pair is skipped.
        if (!counts) continue;
        if (TermDistance::distance(ka, kb) <= bound) {
            ASSERT_TRUE(TermDistance::countsMayBeWithin(ka, *counts, kb, bound)) << a << " | " << b << " | " << bound;
        }
    }
}

TEST(TermDistanceForms, PrepareEachTextAsItsKeySketchAndCodeSymbolsDo) {
    // Every ASCII byte (CR apart, and with it), capitals and the bytes beside them at every place of
    // an eight-byte word, texts past the countable length, texts beyond ASCII; codes of every length
    // up to past eight symbols, with and without bytes that are not code symbols.
    std::string everyByte;
    for (int c = 1; c < 128; ++c)
        if (c != '\r') everyByte += static_cast<char>(c);
    // The signs @, [, ` and { stand directly beside A, Z, a and z in ASCII, so a range test that
    // is off by one would change them. The runs of 127 and 128 letters lie on either side of the
    // countable length.
    std::vector<std::string> texts{"", "A", "Z", "@AZ[`az{", "Blue Harbor", everyByte, everyByte + "\r\n",
                                   std::string(127, 'Q'), std::string(128, 'Q'), "Zo\u00EB M\u00FCller", "\u212Aelvin"};
    for (std::size_t offset = 0; offset < 9; ++offset) texts.push_back(std::string(offset, 'x') + "AZ@[MixedCASE`{");
    // A CR or a byte beyond ASCII at every place of an eight-byte word and of the bytes after the
    // last whole word.
    for (std::size_t offset = 0; offset < 17; ++offset)
        for (const std::string odd : {"\r", "\r\n", "\u00C9", "\x7F", "\x80"}) {
            texts.push_back(std::string(offset, 'X') + odd);
            texts.push_back(std::string(offset, 'X') + odd + "Ab");
        }
    const std::vector<std::string> primaries{"", "0", "X", "PLHRPR", "AFHJKLMN", "AFHJKLMNP", "KB", "a", "0AFHJKLMNPRSTX"};
    TermDistance::Forms forms;
    for (const auto& text : texts)
        for (const auto& primary : primaries) forms.add(text, primary);
    // The sizes are asserted before the loop because it reads all four arrays with the same index.
    ASSERT_EQ(forms.size(), texts.size() * primaries.size());
    ASSERT_EQ(forms.sketches.size(), forms.size());
    ASSERT_EQ(forms.codes.size(), forms.size());
    ASSERT_EQ(forms.fast.size(), forms.size());
    for (std::size_t i = 0; i < forms.size(); ++i) {
        // The forms were added with the primaries as the inner loop, so division gives the text
        // and the remainder the primary. With nine primaries, form 11 is text 1, "A", with primary
        // 2, "X". Changing the order of the loops above would break this.
        const auto& text = texts[i / primaries.size()];
        const auto& primary = primaries[i % primaries.size()];
        const Key alone(text, primary);
        const auto& key = forms.keys[i];
        EXPECT_EQ(std::tie(key.text, key.lowered, key.primary), std::tie(alone.text, alone.lowered, alone.primary))
            << text << " / " << primary;
        EXPECT_EQ(key.plain(), alone.plain()) << text;
        const auto sketch = TermDistance::Sketch::of(text, primary);
        const auto& made = forms.sketches[i];
        EXPECT_EQ(std::tie(made.text, made.code, made.textLength, made.codeLength, made.countable),
                  std::tie(sketch.text, sketch.code, sketch.textLength, sketch.codeLength, sketch.countable))
            << text << " / " << primary;
        const auto code = TermDistance::CodeSymbols::of(primary);
        // A refused code still takes up an entry, left at its default value, so that codes stays
        // in step with keys and sketches.
        const auto expected = code.value_or(TermDistance::CodeSymbols{});
        EXPECT_EQ(std::tie(forms.codes[i].symbols, forms.codes[i].asPattern, forms.codes[i].length),
                  std::tie(expected.symbols, expected.asPattern, expected.length))
            << primary;
        // The mark needs both a countable text and a code that turns into symbols. A text paired
        // with "KB" is therefore marked 0 however short it is.
        EXPECT_EQ(forms.fast[i], sketch.countable && code ? 1 : 0) << text << " / " << primary;
    }
}

TEST(TermDistanceCounts, AsciiTextsAreCountedCharacterByCharacter) {
    // The counts by the canonical hash of each character, as for any text.
    for (const std::string text : {"", "a", "Grafana Loki", "x-ray 2.0", "tab\there", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "line\r\nbreak"}) {
        TermDistance::CharacterCounts expected;
        // Unicode treats a carriage return and line feed as one grapheme, so "line\r\nbreak" has
        // 10 characters in 11 bytes. Counting bytes would give a wrong length.
        for (const auto character : Text::graphemes(text)) {
            ++expected.length;
            auto& count = expected.counts[Text::canonicalHash(character) % expected.counts.size()];
            // A count stops at 255 instead of wrapping to 0, while length goes on growing. For
            // very long texts the counts may therefore add up to less than the length.
            if (count < 255) ++count;
        }
        const auto counted = TermDistance::CharacterCounts::of(text);
        EXPECT_EQ(counted.length, expected.length) << text;
        EXPECT_EQ(counted.counts, expected.counts) << text;
    }
}

} // namespace
} // namespace scrivet

namespace scrivet {
namespace {

// Pairs off the fast path are bounded by their counts and code symbols, and compared with the edit
// distance of their codes found in a batch: neither may change a distance within the limit, and texts
// equal under Unicode rules stay at 0 whatever their codes.
TEST(TermDistanceGivenCodes, BoundsAndDistancesAgreeWithTheComparisonOfTheTexts) {
    std::vector<std::string> words{"caf\u00E9", "cafe\u0301", "CAFE", "\u212Aelp", "kelp", "stra\u00DFe", "strasse",
                                   "\u6771\u4EAC", "\u6771\u4EAC\u5927\u5B66", "s\u00F8ren", "soren", "line\r\nbreak",
                                   "linebreak", "Zo\u00EB", "ZOE", "zoe", "Dvo\u0159\u00E1k", "dvorak", "x", "",
                                   "Ng\u00F4 B\u1EA3o", "thomas", "tom", "schmidt", "smith", "fotograf", "photograph"};
    std::mt19937 random(31);
    for (int i = 0; i < 40; ++i) words.push_back(randomText(random, 14));
    std::size_t byCodes = 0;
    std::size_t byCounts = 0;
    for (const auto& a : words) {
        // Pairs are taken in both orders and each word also meets itself, so symmetry and the
        // distance 0 are covered too.
        for (const auto& b : words) {
            const Key ka(a);
            const Key kb(b);
            const auto sa = ka.sketch();
            const auto sb = kb.sketch();
            const double d = TermDistance::distance(ka, kb);
            // The plain edit distance of the codes takes the place of the batch result, so a
            // failure here points to the use of the number and not to the batch.
            const auto codeEdits = static_cast<unsigned>(Phonetics::levenshtein(ka.primary, kb.primary));
            const auto ca = TermDistance::symbolCounts(ka);
            const auto cb = TermDistance::symbolCounts(kb);
            for (const double limit : {0.0, 0.1, 0.2, 0.35, 0.55, 0.8}) {
                const auto context = a + " | " + b + " within " + std::to_string(limit);
                const auto given = Pattern(ka).distanceWithinGivenCodes(kb, sb, codeEdits, limit);
                if (d <= limit) ASSERT_EQ(given, d) << context;
                else ASSERT_TRUE(!given || *given == d) << context;
                // True is a proof that the distance is above the limit. The Kelvin sign pair shows
                // the danger: its codes differ while its distance is 0, so judging by codes alone
                // would refuse an equal pair.
                if (TermDistance::codesExceed(ka, kb, codeEdits, limit)) {
                    ++byCodes;
                    ASSERT_GT(d, limit) << context;
                }
                // Both keys need counts, since the bound compares one set with the other.
                if (ca && cb && TermDistance::countsExceed(ka, *ca, sa, kb, *cb, sb, limit)) {
                    ++byCounts;
                    ASSERT_GT(d, limit) << context;
                }
            }
        }
    }
    // The checks on the two bounds run only when a bound refuses a pair. Without these totals the
    // test would still pass if neither ever refused anything.
    EXPECT_GT(byCodes, 0u);
    EXPECT_GT(byCounts, 0u);
}

} // namespace
} // namespace scrivet
