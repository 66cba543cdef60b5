/*
 * Checks the integer scoring that compares a spoken address with an enrolled one, on a scale from
 * 0 to 1000. Text similarity and phonetic agreement are tested first, then the domain parts, and
 * last the weighted score that combines them. Gates can force the total to 0, while the
 * compositional figure is computed from the same parts without them.
 */
#include "ScrivetCore/Addresses/AddressMatch.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using AddressMatch::Address;
using AddressMatch::Breakdown;

// Wraps plain lists into the local part and the domain, which keeps the score table below
// readable.
Address address(std::vector<std::string> components, std::vector<std::string> labels) {
    return Address{{std::move(components)}, {std::move(labels)}};
}

TEST(AddressMatchTest, SimilarityAndPhoneticAgreement) {
    // One edit over the longer length of 9 gives 1000 × 8 / 9 = 888.9, rounded to 889. The total
    // further down is truncated instead, so the two must not share one rounding rule.
    EXPECT_EQ(AddressMatch::similarity("alphabeta", "alphabet"), 889);
    EXPECT_EQ(AddressMatch::similarity("alpha", "alpha"), 1000);
    // Two empty texts have no length to divide by and count as equal.
    EXPECT_EQ(AddressMatch::similarity("", ""), 1000);
    EXPECT_EQ(AddressMatch::similarity("alpha", ""), 0);
    EXPECT_EQ(AddressMatch::similarity("abc", "xyz"), 0);
    EXPECT_EQ(AddressMatch::similarity("mail.gamma", "mail.gamba"), 900);

    EXPECT_EQ(AddressMatch::metaphoneAgreement("smith", "smyth"), 1000);
    EXPECT_EQ(AddressMatch::metaphoneAgreement("alpha", "beta"), 0);
    EXPECT_EQ(AddressMatch::metaphoneAgreement("123", "123"), 0); // no code at all
}

TEST(AddressMatchTest, DomainPartsOfTheAddress) {
    const AddressMatch::Domain domain{{"mail", "gamma", "delta"}};
    EXPECT_EQ(domain.tld(), "delta");
    EXPECT_EQ(domain.host(), "mail.gamma");
    // An empty domain has no last label to return, so the result is empty text; a single label is
    // all top-level and leaves the host empty.
    EXPECT_EQ(AddressMatch::Domain{}.tld(), "");
    EXPECT_EQ(AddressMatch::Domain{{"delta"}}.host(), "");
    // Components are joined without a separator, so where an address was split into parts does not
    // affect the comparison.
    EXPECT_EQ((AddressMatch::Local{{"alpha", "beta"}}.joined()), "alphabeta");
}

TEST(AddressMatchTest, ScoresGatesAndComponents) {
    const struct {
        const char* name;
        Address spoken;
        Address enrolled;
        Breakdown expected;
    } cases[] = {
        {"identical", address({"alpha", "beta"}, {"gamma", "delta"}), address({"alpha", "beta"}, {"gamma", "delta"}),
         {1000, 1000, 1000, 1000, 1000, 1000}},
        {"other top-level domain", address({"alpha"}, {"gamma", "delta"}), address({"alpha"}, {"gamma", "epsilon"}),
         {0, 0, 0, 0, 1000, 0}},
        {"other label count", address({"alpha"}, {"gamma", "delta"}), address({"alpha"}, {"mail", "gamma", "delta"}),
         {0, 0, 0, 1000, 0, 0}},
        {"no labels on either side", address({"alpha"}, {}), address({"alpha"}, {}),
         {1000, 1000, 1000, 1000, 1000, 1000}},
        // Digits only: no phonetic code, but equal local parts escape the veto.
        {"digits", address({"12345"}, {"gamma", "delta"}), address({"12345"}, {"gamma", "delta"}),
         {1000, 0, 1000, 1000, 1000, 850}},
        // Different local parts with different codes: vetoed, parts still reported.
        {"phonetic veto", address({"alpha"}, {"gamma", "delta"}), address({"alpine"}, {"gamma", "delta"}),
         {500, 0, 1000, 1000, 1000, 0}},
        {"one host letter off", address({"alpha"}, {"mail", "gamma", "delta"}),
         address({"alpha"}, {"mail", "gamba", "delta"}), {1000, 1000, 900, 1000, 1000, 980}},
        // 500 × 889 + 150 000 + 200 000 + 150 000 = 944 500 → 944 (truncated, not rounded).
        {"truncated", address({"alpha", "beta"}, {"gamma", "delta"}), address({"alphabet"}, {"gamma", "delta"}),
         {889, 1000, 1000, 1000, 1000, 944}},
    };
    // The weights can be read from the table: half for the local part, 150 for the phonetic code,
    // 200 for the domain, and 150 left over. One wrong letter in the ten of "mail.gamma" gives 900
    // for the domain and 500 + 150 + 180 + 150 = 980 in total. A different top-level domain or
    // label count zeroes the total and the similarity figures too.
    for (const auto& c : cases) {
        const auto b = AddressMatch::score(c.spoken, c.enrolled);
        EXPECT_EQ(b, c.expected) << c.name << ": " << b.joinedLocal << " " << b.joinedMetaphone << " " << b.domain
                                 << " " << b.tldExact << " " << b.labelCount << " " << b.total;
    }
}

TEST(AddressMatchTest, CompositionalIgnoresTheGates) {
    const auto vetoed = AddressMatch::score(address({"alpha"}, {"gamma", "delta"}), address({"alpine"}, {"gamma", "delta"}));
    EXPECT_EQ(vetoed.total, 0);
    EXPECT_EQ(vetoed.compositional(), 600); // 250 from the local part, 350 from the domain
    // Here the phonetic code agrees and adds its 150: 429 + 150 + 350 = 929, although the stored
    // total is 0.
    const Breakdown figures{858, 1000, 1000, 1000, 1000, 0};
    EXPECT_EQ(figures.compositional(), 929);
    // The acceptance threshold 823 is reached at a local similarity of 646, not at 645.
    EXPECT_EQ((Breakdown{646, 1000, 1000, 1000, 1000, 0}.compositional()), 823);
    // 322.5 + 500 = 822.5 is cut to 822. Rounding up would let this one through at the threshold.
    EXPECT_EQ((Breakdown{645, 1000, 1000, 1000, 1000, 0}.compositional()), 822);
}

} // namespace
} // namespace scrivet
