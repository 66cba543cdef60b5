/*
 * Covers two guards on dictionary entries: one for names made of an anchor, a version and a
 * suffix, and one for canonicals that are just the start or end of a longer heard word. The text
 * functions are checked on tables, and the entry methods on top of them add conditions such as
 * provenance, pin and earned authority. The first guard leads to a lower score, the second to a
 * quarantine that enough authority events lift.
 */
#include "Support/EntryFixtures.hpp"

#include "ScrivetCore/Dictionary/DictionaryEntry.hpp"
#include "ScrivetCore/Dictionary/EntryGuards.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using EntryGuards::VersionedTriple;
using testing::confusion;
using testing::learnedEntry;
using testing::t0;

TEST(VersionedNameGuard, ReadsTriplesOfAnchorVersionAndSuffix) {
    struct Case {
        std::string text;
        std::optional<VersionedTriple> triple;
    };
    // Any run of white space separates, including the no-break space U+00A0. A joined token such
    // as "atlas-2" supplies both anchor and version, so two tokens can be enough, and the original
    // case is kept. The combining accent after a space merges with it into one character that is
    // no longer white space, so that text does not split into three tokens.
    const Case cases[] = {
        {"Atlas 2 Pro", VersionedTriple{"Atlas", "2", "Pro"}},
        {"atlas-2 pro", VersionedTriple{"atlas", "2", "pro"}},
        {"Atlas v2.1 Max", VersionedTriple{"Atlas", "v2.1", "Max"}},
        {"Atlas\u00a02\u00a0Pro", VersionedTriple{"Atlas", "2", "Pro"}},
        {"  Atlas   2\t\nPro ", VersionedTriple{"Atlas", "2", "Pro"}},
        {"atlas-pro-2 o'clock", VersionedTriple{"atlas-pro", "2", "o'clock"}},
        {"Atlas 2", std::nullopt},
        {"Atlas 2 Pro Max", std::nullopt},
        {"Atlas 2 Pro2", std::nullopt},
        {"2 Atlas Pro", std::nullopt},
        {"atlas-two pro", std::nullopt},
        {"Atlas 2 \u0301Pro", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(EntryGuards::versionedTriple(c.text), c.triple) << c.text;
}

TEST(VersionedNameGuard, TokenClassesAcceptOnlyTheirAsciiShapes) {
    struct Case {
        // A plain function pointer lets one loop run all three token checks.
        bool (*test)(std::string_view);
        std::vector<std::string> pass;
        std::vector<std::string> fail;
    };
    // An anchor starts with an ASCII letter and may contain digits and joiners later, so "Atlas_2"
    // is valid as a whole. A version is digit groups with single dots between them and at most one
    // leading v. A suffix takes no digits, and the curly apostrophe U+2019 is refused while the
    // ASCII one passes.
    const Case cases[] = {
        {EntryGuards::isVersionedAnchor, {"Atlas", "atlas-pro", "Atlas_2", "a+b", "atlas.io"},
         {"2atlas", "-atlas", "atl\u00e1s", "at las", ""}},
        {EntryGuards::isVersionToken, {"2", "10", "3.5", "v2", "V1.0.12"}, {"v", "vv2", "2a", "3.", ".5", "1..2", "two", ""}},
        {EntryGuards::isVersionedSuffix, {"Pro", "max", "o'clock", "mini-x"}, {"Pro2", "2x", "Pro+", "Plus\u2019", ""}},
    };
    for (const auto& c : cases) {
        for (const auto& token : c.pass) EXPECT_TRUE(c.test(token)) << token;
        for (const auto& token : c.fail) EXPECT_FALSE(c.test(token)) << token;
    }
}

TEST(VersionedNameGuard, BridgedTokensSplitAtTheRightmostWorkingJoiner) {
    struct Case {
        std::string token;
        std::optional<EntryGuards::AnchorVersion> split;
    };
    // The split is taken from the right: "atlas-2-3" gives "atlas-2" and "3", not "atlas" with a
    // rest. Both halves must be valid, so "atlas-two" and "-2" give nothing.
    const Case cases[] = {
        {"atlas-2", EntryGuards::AnchorVersion{"atlas", "2"}},
        {"ATLAS_v2.1", EntryGuards::AnchorVersion{"ATLAS", "v2.1"}},
        {"atlas/3", EntryGuards::AnchorVersion{"atlas", "3"}},
        {"atlas-pro-2", EntryGuards::AnchorVersion{"atlas-pro", "2"}},
        {"atlas-2-3", EntryGuards::AnchorVersion{"atlas-2", "3"}},
        {"atlas-", std::nullopt},
        {"-2", std::nullopt},
        {"atlas-two", std::nullopt},
        {"v2-atlas", std::nullopt},
        {"a", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(EntryGuards::splitBridgedAnchorVersion(c.token), c.split) << c.token;
}

TEST(VersionedNameGuard, SeparatorCharactersAreAllWhiteSpace) {
    EXPECT_TRUE(EntryGuards::isContextualVersionedWhitespace(" "));
    // The argument is one user-visible character, which may be several code points: CR LF counts
    // as white space, but a space carrying an accent does not. U+200B is not white space in
    // Unicode despite its name.
    EXPECT_TRUE(EntryGuards::isContextualVersionedWhitespace("\r\n"));
    EXPECT_TRUE(EntryGuards::isContextualVersionedWhitespace("\u3000"));
    EXPECT_FALSE(EntryGuards::isContextualVersionedWhitespace(" \u0301"));
    EXPECT_FALSE(EntryGuards::isContextualVersionedWhitespace("\u200b"));
    // Empty text must be false, although "every code point is white space" would hold for it
    // trivially.
    EXPECT_FALSE(EntryGuards::isContextualVersionedWhitespace(""));
}

TEST(VersionedNameGuard, RiskyPairsShareAnchorAndVersionButNotSuffix) {
    struct Case {
        std::string canonical;
        std::string heard;
        bool risky;
    };
    // Anchors and suffixes are compared ignoring case, so "PRO" is the same suffix and not risky.
    // Versions are compared as text: "2" differs from both "v2" and "2.0", and those pairs are not
    // risky either.
    const Case cases[] = {
        {"Atlas 2 Pro", "atlas 2 max", true},   {"Atlas 2 Pro", "Atlas 3 Pro", false}, {"Atlas 2 Pro", "atlas-2 PRO", false},
        {"Atlas 2 Pro", "Atlas v2 Max", false}, {"Atlas 2 Pro", "Atlas 2", false},     {"atlas-2 pro", "Atlas 2 Max", true},
        {"Atlas 2.0 Pro", "Atlas 2 Max", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DictionaryEntry::riskyVersionedPair(c.canonical, c.heard), c.risky) << c.canonical << " / " << c.heard;
}

TEST(VersionedNameGuard, OnlyUnpinnedLearnedEntriesAreRiskyAndGetCapped) {
    struct Case {
        std::string name;
        EntryProvenance provenance;
        bool pinned;
        bool withConfusion;
        std::optional<std::string> policy;
        double score;
        bool risky;
        double cappedScore;
    };
    // The cap of 0.59 lies just below the 0.6 at which a learned entry becomes enforced, so a
    // risky entry cannot be enforced by score alone. It only lowers: 0.4 stays 0.4. A learning
    // policy that is set makes an unpinned learned entry risky even without a versioned confusion.
    const Case cases[] = {
        {"learned with versioned confusion", EntryProvenance::learned, false, true, std::nullopt, 0.8, true, 0.59},
        {"score under the cap stays", EntryProvenance::learned, false, true, std::nullopt, 0.4, true, 0.4},
        {"pinned", EntryProvenance::learned, true, true, std::nullopt, 0.8, false, 0.8},
        {"manual", EntryProvenance::manual, false, true, std::nullopt, 0.8, false, 0.8},
        {"imported", EntryProvenance::imported, false, true, std::nullopt, 0.8, false, 0.8},
        {"any learning policy", EntryProvenance::learned, false, false, std::string(), 0.8, true, 0.59},
        {"plain learned", EntryProvenance::learned, false, false, std::nullopt, 0.8, false, 0.8},
    };
    for (const auto& c : cases) {
        auto entry = learnedEntry("Atlas 2 Pro", c.score);
        entry.provenance = c.provenance;
        entry.pinnedReplacement = c.pinned;
        entry.learningPolicy = c.policy;
        if (c.withConfusion) entry.confusions = std::vector{confusion("Atlas 2 Max", 1, t0)};
        EXPECT_EQ(entry.isRiskyVersionedAutomaticEntry(), c.risky) << c.name;
        const auto capped = entry.clampedForContextualVersionedLearning();
        EXPECT_EQ(capped.score, c.cappedScore) << c.name;
        auto expected = entry;
        expected.score = c.cappedScore;
        EXPECT_EQ(capped, expected) << c.name; // nothing but the score changes
    }
}

TEST(EdgeTruncationGuard, PairsWhereTheCanonicalIsAnEdgeOfTheHeardForm) {
    struct Case {
        std::string canonical;
        std::string heard;
        bool pair;
    };
    // The canonical must be a proper prefix or suffix of the heard form, ignoring case and outer
    // white space: "art" lies inside "cartwheel" and does not count, nor do equal words. White
    // space within either text rules the pair out, and so does a blank canonical.
    const Case cases[] = {
        {"cart", "cartwheel", true},   {"wheel", "cartwheel", true},   {"Cart", "CARTWHEEL", true},
        {"cart", "cartwheel\n", true}, {"cartwheel", "cart", false},   {"art", "cartwheel", false},
        {"cart", "cart", false},       {"cart", "CART", false},        {"new york", "new yorker", false},
        {"cart", "cart wheel", false}, {"", "cartwheel", false},       {" ", "cartwheel", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DictionaryEntry::edgeTruncationPair(c.canonical, c.heard), c.pair) << c.canonical << " / " << c.heard;
    EXPECT_EQ(EntryGuards::edgeTruncationScalars(" Ab\t"), (std::vector<char32_t>{U'a', U'b'}));
    // Inner white space gives an empty result, the same as having no usable word, and that is what
    // keeps phrases from forming a pair.
    EXPECT_TRUE(EntryGuards::edgeTruncationScalars("a b").empty());
}

TEST(EdgeTruncationGuard, QuarantineHoldsUntilAuthorityIsEarned) {
    struct Case {
        std::int64_t reverts;
        std::size_t events;
        bool quarantined;
    };
    // The boundary is reverts plus two events: with none, 1 event holds the quarantine and 2 lift
    // it; with three reverts, 4 hold it and 5 lift it.
    const Case cases[] = {{0, 1, true}, {0, 2, false}, {3, 4, true}, {3, 5, false}};
    for (const auto& c : cases) {
        auto entry = learnedEntry("cart", 0.5);
        entry.confusions = std::vector{confusion("cartwheel", 1, t0)};
        entry.reverts = c.reverts;
        std::vector<std::string> events;
        for (std::size_t i = 0; i < c.events; ++i) events.push_back("e" + std::to_string(i));
        entry.authorityEvents = events;
        EXPECT_EQ(entry.isEdgeTruncationQuarantinedEntry(), c.quarantined) << c.reverts << " " << c.events;
    }
    // Has the same confusion and no events at all, so only the pin can keep it out of quarantine.
    auto pinned = learnedEntry("cart", 0.5);
    pinned.confusions = std::vector{confusion("cartwheel", 1, t0)};
    pinned.pinnedReplacement = true;
    EXPECT_FALSE(pinned.isEdgeTruncationQuarantinedEntry());
    // Without a heard form there is no pair to judge, so missing authority alone does not
    // quarantine.
    EXPECT_FALSE(learnedEntry("cart", 0.5).isEdgeTruncationQuarantinedEntry());
}

} // namespace
} // namespace scrivet
