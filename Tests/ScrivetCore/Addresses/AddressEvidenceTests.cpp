/*
 * Takes a transcript in which an address is spoken and checks what becomes of the list of cleanup
 * hints. The scan finds the one span that the speaker introduces, scoring compares it with the
 * dictionary entries that have authority for an address, and a unique match is promoted into the
 * hints; when a step finds nothing, the hints come back unchanged. Scan and selection are tested
 * on their own first, and the promotion tests then run all steps on one fixture. The last test
 * holds the white-space splitter against a plain loop over characters.
 */
#include "Support/EntryFixtures.hpp"

#include "ScrivetCore/Addresses/AddressCharacters.hpp"
#include "ScrivetCore/Addresses/AddressEvidence.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace scrivet {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using AddressEvidence::Scored;
using AddressEvidence::Span;
using testing::confusion;
using testing::t0;

// --- Scan ----------------------------------------------------------------------------------------

TEST(AddressEvidenceScanTest, FindsTheOneAddressTheSpeakerIsGiving) {
    // The span text is copied from the transcript with its case and inner punctuation, as in
    // "(At)", but without punctuation at its ends; components and labels are lower-cased. Before a
    // written at sign, preceding words join the local part only if capitalised: "Alpha Beta
    // gamma@" gives three components, "alpha beta gamma@" gives one.
    const struct {
        std::string raw;
        std::optional<Span> expected;
    } cases[] = {
        {"alpha dot beta at gamma dot delta",
         Span{"alpha dot beta at gamma dot delta", "alphabeta", {"alpha", "beta"}, {"gamma", "delta"}}},
        // The first "at" finds a one-label domain; the local part stops at "at".
        {"you can reach me at alpha underscore beta at gamma dot delta",
         Span{"alpha underscore beta at gamma dot delta", "alphabeta", {"alpha", "beta"}, {"gamma", "delta"}}},
        {"reach me anytime at alpha at gamma dot delta.",
         Span{"alpha at gamma dot delta", "alpha", {"alpha"}, {"gamma", "delta"}}},
        {"send it directly to me at alpha at gamma dot delta",
         Span{"alpha at gamma dot delta", "alpha", {"alpha"}, {"gamma", "delta"}}},
        // The cue stands behind four filler words: the walk reaches it as its fifth word.
        {"email is now my new alpha at gamma dot delta",
         Span{"alpha at gamma dot delta", "alpha", {"alpha"}, {"gamma", "delta"}}},
        {"please write it to alpha at gamma dot delta",
         Span{"alpha at gamma dot delta", "alpha", {"alpha"}, {"gamma", "delta"}}},
        {"my email is alpha beta at gamma dot delta",
         Span{"alpha beta at gamma dot delta", "alphabeta", {"alpha", "beta"}, {"gamma", "delta"}}},
        {"I said no. Send it to alpha at gamma dot delta",
         Span{"alpha at gamma dot delta", "alpha", {"alpha"}, {"gamma", "delta"}}},
        {"Alpha Beta gamma@ delta dot epsilon",
         Span{"Alpha Beta gamma@ delta dot epsilon", "alphabetagamma", {"alpha", "beta", "gamma"}, {"delta", "epsilon"}}},
        {"alpha beta gamma@ delta dot epsilon",
         Span{"gamma@ delta dot epsilon", "gamma", {"gamma"}, {"delta", "epsilon"}}},
        {"ask Alpha BETA gamma@Delta.Epsilon, thanks",
         Span{"Alpha BETA gamma@Delta.Epsilon", "alphabetagamma", {"alpha", "beta", "gamma"}, {"delta", "epsilon"}}},
        {"alpha underscore beta (At) gamma dot delta",
         Span{"alpha underscore beta (At) gamma dot delta", "alphabeta", {"alpha", "beta"}, {"gamma", "delta"}}},
        {"he said \u201Chi\u201D so send it to alpha at gamma dot delta",
         Span{"alpha at gamma dot delta", "alpha", {"alpha"}, {"gamma", "delta"}}},
        {"alpha at gamma dot delta\nthanks", Span{"alpha at gamma dot delta", "alpha", {"alpha"}, {"gamma", "delta"}}},
        // A space carrying a combining mark is one white-space character: it separates whole.
        {"alpha_x \u0301at gamma dot delta",
         Span{"alpha_x \u0301at gamma dot delta", "alphax", {"alphax"}, {"gamma", "delta"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(AddressEvidence::scanSpan(c.raw), c.expected) << c.raw;
}

TEST(AddressEvidenceScanTest, RefusesAmbiguousUnintroducedQuotedNegatedOrLongFinds) {
    std::string longDomain = "alpha_x at l0";
    // The text starts with 3 tokens and each of the ten labels adds two, "dot" and the label,
    // which makes 23 before the last " dot zz". Labels such as l1 may hold a digit because they
    // are not the last one.
    for (int i = 1; i < 11; ++i) longDomain += " dot l" + std::to_string(i);
    const std::string refused[] = {
        "",
        "reach me at alpha dot beta at gamma dot delta",      // two candidates
        "alpha at gamma dot delta or beta at gamma dot delta", // two candidates
        "please write to alpha at gamma dot delta",           // "write" needs an object
        "we met at alpha at gamma dot delta",                 // nothing introduces it
        "email is now my new work alpha at gamma dot delta",  // the cue is beyond five words
        "don't send it to alpha at gamma dot delta",
        "if you send it to alpha at gamma dot delta",
        "alpha, dot beta at gamma dot delta", // a comma inside the span
        "alpha at gamma dot d", "alpha at gamma dot delta2", "alpha at gamma period delta",
        "he wrote \u201Csend it to alpha at gamma dot delta\u201D",
        "send it to \"alpha at gamma dot delta\"",
        "\u201D so send it to alpha at gamma dot delta", // a closing quotation mark with none open
        "the boys' email is alpha underscore beta at gamma dot delta", // a trailing apostrophe opens a quotation
        "alpha@beta@gamma.delta",
        longDomain + " dot zz", // 25 tokens
    };
    for (const auto& raw : refused) EXPECT_FALSE(AddressEvidence::scanSpan(raw)) << raw;
    // One label fewer: 23 tokens.
    std::string fits = "alpha_x at l0";
    // Nine labels give 3 + 18 + 2 = 23 tokens. A label always costs two, so this pattern steps
    // from 23 to 25 and never tests 24.
    for (int i = 1; i < 10; ++i) fits += " dot l" + std::to_string(i);
    EXPECT_TRUE(AddressEvidence::scanSpan(fits + " dot zz"));
}

// ASCII quotation marks open and close as the typographic ones do: straight double and single
// quotes before a word open, after it close.
TEST(AddressEvidenceScanTest, StraightQuotesCountAsTypographicOnes) {
    // {o} is replaced by an opening mark and {c} by a closing one. The templates cover quotations
    // that are closed, left open, closed without an opening, bracketed, repeated, doubled, and
    // closed inside a word.
    const char* templates[] = {
        "so {o}hi{c} send it to alpha at gamma dot delta",   "so {o}hi send it to alpha at gamma dot delta",
        "so hi{c} send it to alpha at gamma dot delta",      "so ({o}hi{c}), send it to alpha at gamma dot delta",
        "{o}so{c} {o}hi{c} send it to alpha at gamma dot delta", "so {o}{o}hi{c} send it to alpha at gamma dot delta",
        "so {o}h{c}i send it to alpha at gamma dot delta",
    };
    const std::pair<std::string, std::string> straight[] = {{"\"", "\""}, {"'", "'"}};
    const std::pair<std::string, std::string> typographic[] = {{"\u201C", "\u201D"}, {"\u2018", "\u2019"}};
    const auto filled = [](std::string text, const std::pair<std::string, std::string>& marks) {
        // Each pass replaces the first placeholder, 3 characters long, until none is left. The
        // loop ends because no mark contains a placeholder itself.
        for (std::size_t at; (at = text.find("{o}")) != std::string::npos;) text.replace(at, 3, marks.first);
        for (std::size_t at; (at = text.find("{c}")) != std::string::npos;) text.replace(at, 3, marks.second);
        return text;
    };
    // The loop only compares two results with each other, so a scan that refused every text would
    // pass it. The counts make sure that the templates produce both outcomes.
    std::size_t found = 0;
    std::size_t refused = 0;
    for (const char* t : templates)
        for (std::size_t q = 0; q < 2; ++q) {
            // The typographic form supplies the expected result; index q pairs double marks with
            // double and single with single.
            const bool expected = AddressEvidence::scanSpan(filled(t, typographic[q])).has_value();
            (expected ? found : refused) += 1;
            EXPECT_EQ(AddressEvidence::scanSpan(filled(t, straight[q])).has_value(), expected) << filled(t, straight[q]);
        }
    EXPECT_GT(found, 0u);
    EXPECT_GT(refused, 0u);
}

// --- Selection -----------------------------------------------------------------------------------

DictionaryEntry manual(std::string canonical, std::vector<std::string> variants = {}) {
    return DictionaryEntry({.canonical = std::move(canonical), .variants = std::move(variants),
                            .provenance = EntryProvenance::manual});
}

// The events are the only part that can give such an entry authority here, since the provenance is
// learned and nothing is pinned.
DictionaryEntry learned(std::string canonical, std::vector<std::string> events, std::int64_t reverts = 0) {
    return DictionaryEntry({.canonical = std::move(canonical),
                            .provenance = EntryProvenance::learned,
                            .score = 0.65,
                            .reverts = reverts,
                            .authorityEvents = std::move(events)});
}

// A spoken address with the local part "blue" and the host `host` under ".zz".
Span spokenAt(const std::string& host) { return Span{"blue at " + host + " dot zz", "blue", {"blue"}, {host, "zz"}}; }

std::string a(int n) { return std::string(static_cast<std::size_t>(n), 'a'); }
// Against a host of equal length made only of a, each b costs one edit, so the similarity in
// thousandths is the share of a: ab(12, 12) against a(24) gives 500.
std::string ab(int as, int bs) { return a(as) + std::string(static_cast<std::size_t>(bs), 'b'); }

TEST(AddressEvidenceSelectionTest, AcceptsTheBestFromTheThresholdWithAClearLead) {
    // Equal local parts: the total is 800 + host similarity / 5.
    const auto at822 = manual("blue@" + ab(1, 8) + ".zz");
    const auto at823 = manual("blue@" + ab(2, 15) + ".zz");
    // One a in nine is 111, and 111 / 5 rounds down to 22, so the total is 822: listed by
    // scoreAll, refused by uniqueMatch. Two in seventeen is 117, which adds 23 and reaches the
    // threshold of 823.
    EXPECT_THAT(AddressEvidence::scoreAll(spokenAt(a(9)), {at822}), ElementsAre(Scored{at822.canonical, 822}));
    EXPECT_FALSE(AddressEvidence::uniqueMatch(spokenAt(a(9)), {at822}));
    EXPECT_THAT(AddressEvidence::scoreAll(spokenAt(a(17)), {at823}), ElementsAre(Scored{at823.canonical, 823}));
    EXPECT_EQ(AddressEvidence::uniqueMatch(spokenAt(a(17)), {at823})->canonical, at823.canonical);

    // A lead of 59 is not enough; 60 is.
    const auto at900 = manual("blue@" + ab(12, 12) + ".zz");
    const auto at841 = manual("blue@" + ab(5, 19) + ".zz");
    // 12 of 24 is 500 and adds 100; 5 of 24 is 208 and adds 41. The entries go in with the weaker
    // one first, so the expected order also shows that the best score comes first.
    EXPECT_THAT(AddressEvidence::scoreAll(spokenAt(a(24)), {at841, at900}),
                ElementsAre(Scored{at900.canonical, 900}, Scored{at841.canonical, 841}));
    EXPECT_FALSE(AddressEvidence::uniqueMatch(spokenAt(a(24)), {at841, at900}));
    const auto lead900 = manual("blue@" + ab(10, 10) + ".zz");
    const auto lead840 = manual("blue@" + ab(4, 16) + ".zz");
    // 10 of 20 adds 100 and 4 of 20 is 200, which adds 40: 900 against 840.
    EXPECT_THAT(AddressEvidence::scoreAll(spokenAt(a(20)), {lead840, lead900}),
                ElementsAre(Scored{lead900.canonical, 900}, Scored{lead840.canonical, 840}));
    EXPECT_EQ(AddressEvidence::uniqueMatch(spokenAt(a(20)), {lead840, lead900})->canonical, lead900.canonical);
}

TEST(AddressEvidenceSelectionTest, ScoresOnlyEnrolledAddressesWithAuthority) {
    const auto span = spokenAt("lake");
    const auto scoredNames = [&](const std::vector<DictionaryEntry>& entries) {
        std::vector<std::string> names;
        for (const auto& s : AddressEvidence::scoreAll(span, entries)) names.push_back(s.canonical);
        return names;
    };
    EXPECT_THAT(scoredNames({manual("blue lake zz")}), IsEmpty()); // no at sign
    EXPECT_THAT(scoredNames({learned("blue@lake.zz", {})}), IsEmpty());
    EXPECT_THAT(scoredNames({learned("blue@lake.zz", {"edit:1"})}), IsEmpty()); // not an address event
    EXPECT_THAT(scoredNames({learned("blue@lake.zz", {"addr:T1"})}), ElementsAre("blue@lake.zz"));

    // Address events must outnumber the reverts, of which at most 6 count. Six events against
    // seven reverts is 6 to 6 and fails; the seventh event makes it 7 to 6.
    std::vector<std::string> six{"addr:1", "addr:2", "addr:3", "addr:4", "addr:5", "addr:6"};
    EXPECT_THAT(scoredNames({learned("blue@lake.zz", six, 7)}), IsEmpty()); // reverts count at most 6
    six.push_back("addr:7");
    EXPECT_THAT(scoredNames({learned("blue@lake.zz", six, 7)}), ElementsAre("blue@lake.zz"));
    // A negative revert count (a damaged entry) earns nothing.
    EXPECT_THAT(scoredNames({learned("blue@lake.zz", {}, -1)}), IsEmpty());

    // A pinned replacement gives authority without a single event.
    auto pinned = learned("blue@lake.zz", {});
    pinned.pinnedReplacement = true;
    EXPECT_TRUE(AddressEvidence::hasAddressAuthority(pinned));
    EXPECT_EQ(AddressEvidence::addressAuthorityEvents(learned("x@y.zz", {"addr:1", "edit:2", "addr:3"})), 2);

    // Two entries with one canonical score alike: never a match.
    EXPECT_FALSE(AddressEvidence::uniqueMatch(span, {manual("blue@lake.zz"), manual("blue@lake.zz")}));
    EXPECT_TRUE(AddressEvidence::uniqueMatch(span, {manual("blue@lake.zz"), manual("red@harbor.zz")}));
}

TEST(AddressEvidenceSelectionTest, FuzzyLocalMatch) {
    EXPECT_TRUE(AddressEvidence::allowsFuzzyLocal(manual("x@y.zz")));
    EXPECT_FALSE(AddressEvidence::allowsFuzzyLocal(learned("x@y.zz", {"addr:1"})));
    EXPECT_TRUE(AddressEvidence::localMatches("blue", "blue", false));
    // Two empty local parts are equal but never match, even when fuzzy matching is allowed.
    EXPECT_FALSE(AddressEvidence::localMatches("", "", true));
    // The second name lacks one u, so the two are one edit apart with 13 and 12 letters. Only the
    // flag differs between this call and the next.
    EXPECT_FALSE(AddressEvidence::localMatches("aeiouaeioubee", "aeiouaeiobee", false));
    EXPECT_TRUE(AddressEvidence::localMatches("aeiouaeioubee", "aeiouaeiobee", true));
    EXPECT_FALSE(AddressEvidence::fuzzyMetricAdmits("bluefoxhunt", "bluefoxhnt")); // shorter than 12
    EXPECT_FALSE(AddressEvidence::fuzzyMetricAdmits("bluefoxhunterjones", "bluefoxhunterjonas")); // 8-character code
    EXPECT_FALSE(AddressEvidence::fuzzyMetricAdmits("aaaaaaaaaaaaaaaaaa", "aaaaaaaaaaaa")); // 6 edits
}

// --- Promotion -----------------------------------------------------------------------------------

CleanupHint hint(std::string canonical) {
    // The hint is plain: heardNear, nearExact and alternates stay unset, which is what lets
    // promotion replace it in a full list. The filled lists reveal any change to a hint that
    // should be left alone.
    CleanupHint h;
    h.canonical = std::move(canonical);
    h.soundsLike = {"alike"};
    h.knownConfusions = {"heard"};
    return h;
}

class AddressPromotionTest : public ::testing::Test {
protected:
    const std::string raw = "my email is blue dot fox at lake dot zz";
    // This is the raw text without its cue, the part that promotion stores as heardNear.
    const std::string spoken = "blue dot fox at lake dot zz";
    DictionaryEntry address = [] {
        auto e = manual("Blue.Fox@lake.zz", {"bluefox", "blue fox", "blue-fox", "bf"});
        // The confusions are stored with the lower count first, so the order in the promoted hint
        // shows that they are sorted by count.
        e.confusions = std::vector{confusion("blue box", 2, t0), confusion("blew fox", 3, t0)};
        e.learningPolicy = "strict";
        return e;
    }();
    // Members are initialised in the order of declaration, so address has to stay above this list,
    // which copies it. It stands between a plain term and another address, and promotion has to
    // pick it out.
    std::vector<DictionaryEntry> entries{manual("Kubernetes"), address, manual("red.owl@harbor.zz")};

    static std::vector<CleanupHint> hints(int n) {
        std::vector<CleanupHint> list;
        for (int i = 0; i < n; ++i) list.push_back(hint("Term" + std::to_string(i)));
        return list;
    }
    // The canonical keeps the spelling of the entry, the first three variants are taken and "bf"
    // is not, "blew fox" with count 3 comes before "blue box" with 2, and the learning policy is
    // copied.
    CleanupHint promoted() const {
        return CleanupHint{"Blue.Fox@lake.zz", spoken, {"bluefox", "blue fox", "blue-fox"}, HintTrust::high,
                           {"blew fox", "blue box"}, std::nullopt, std::nullopt, "strict"};
    }
};

TEST_F(AddressPromotionTest, AppendsTheAddressHintWithinTheBudget) {
    auto expected = hints(11);
    expected.push_back(promoted());
    EXPECT_EQ(AddressEvidence::promote(hints(11), raw, entries, 12), expected);
    EXPECT_EQ(AddressEvidence::promote(hints(11), raw, entries, 30), expected); // the budget is at most 12
    // A budget of zero or less promotes nothing, yet the three hints already in the list are not
    // cut to fit it.
    EXPECT_EQ(AddressEvidence::promote(hints(3), raw, entries, 0), hints(3));
    EXPECT_EQ(AddressEvidence::promote(hints(3), raw, entries, -1), hints(3));
    EXPECT_EQ(AddressEvidence::promote(hints(3), "my email is pending", entries, 12), hints(3));
    // The transcript already writes the address.
    EXPECT_EQ(AddressEvidence::promote(hints(3), "write to blue.fox@lake.zz", entries, 12), hints(3));
}

TEST_F(AddressPromotionTest, ReplacesOnlyAPlainHintWhenTheListIsFull) {
    auto full = hints(12);
    // A hint with heardNear or nearExact is protected. The search runs from the end, so places 11
    // and 10 are passed over and place 9, the last plain hint, is replaced where it stands.
    full[11].heardNear = "t";
    full[10].nearExact = "t";
    auto expected = full;
    expected[9] = promoted();
    EXPECT_EQ(AddressEvidence::promote(full, raw, entries, 12), expected);

    // With no plain hint left, the list keeps its twelve hints and the address is not added.
    for (auto& h : full) h.heardNear = "t";
    EXPECT_EQ(AddressEvidence::promote(full, raw, entries, 12), full);
}

TEST_F(AddressPromotionTest, SharpensAnExistingHintInPlaceUnlessItCarriesAlternates) {
    auto list = hints(3);
    // The canonical is compared without regard to case, so this hint counts as the address. Its
    // own spelling and learning policy survive; only heardNear, trust and nearExact change.
    list.insert(list.begin() + 1, hint("blue.fox@LAKE.zz"));
    list[1].nearExact = "blue fox";
    list[1].learningPolicy = "kept";
    auto expected = list;
    expected[1].heardNear = spoken;
    expected[1].trust = HintTrust::high;
    expected[1].nearExact.reset();
    EXPECT_EQ(AddressEvidence::promote(list, raw, entries, 12), expected);

    // An empty list of alternates is still a value, and its presence alone blocks the change.
    list[1].alternates = std::vector<std::string>{};
    EXPECT_EQ(AddressEvidence::promote(list, raw, entries, 12), list);
}

TEST_F(AddressPromotionTest, EdgeTruncationQuarantineRefuses) {
    // A learned address whose confusion is the address with more at one edge, without enough events.
    auto quarantined = learned("blue.fox@lake.zz", {"addr:T1"});
    quarantined.confusions = std::vector{confusion("blue.fox@lake.zzz", 1, t0)};
    EXPECT_EQ(AddressEvidence::promote(hints(2), raw, {quarantined}, 12), hints(2));
    quarantined.reverts = -2; // a damaged revert count lowers no bar
    EXPECT_EQ(AddressEvidence::promote(hints(2), raw, {quarantined}, 12), hints(2));
    quarantined.reverts = 0;
    // One address event gives authority to be scored, but the confusion with an extra z at the end
    // raises the bar to two. The second event meets it, and the two hints become three.
    quarantined.authorityEvents->push_back("addr:T2");
    EXPECT_EQ(AddressEvidence::promote(hints(2), raw, {quarantined}, 12).size(), 3u);
}

// Pieces follow the plain rule over Text's characters (grapheme clusters): runs of characters whose
// first code point is no white space, on texts that mix ASCII with other scripts, marks on white
// space and on ASCII, CR LF beside other text and broken bytes.
TEST(WhitespacePieces, FollowThePlainRuleOverCharacters) {
    using Pieces = std::vector<std::pair<std::string_view, std::size_t>>;
    // This is the reference to compare with. A start of npos means that no piece is open, and
    // offset grows only after the test, so it is still the first byte of the current character.
    const auto plain = [](std::string_view text) {
        Pieces pieces;
        std::size_t offset = 0;
        std::size_t start = std::string_view::npos;
        for (std::string_view character : Text::graphemes(text)) {
            // Only the first code point decides, so a space with a combining mark separates as a
            // whole. A character without a readable code point counts as U+FFFD, which is not
            // white space, and stays inside a piece.
            const bool white = Text::isWhiteSpace(Text::firstCodePoint(character).value_or(U'\uFFFD'));
            if (white && start != std::string_view::npos) {
                pieces.emplace_back(text.substr(start, offset - start), start);
                start = std::string_view::npos;
            } else if (!white && start == std::string_view::npos) {
                start = offset;
            }
            offset += character.size();
        }
        // A piece that reaches the end of the text meets no white space to close it, so it is
        // added here.
        if (start != std::string_view::npos) pieces.emplace_back(text.substr(start), start);
        return pieces;
    };
    const std::vector<std::string> fragments{"a", "@", ".", " ", "\r", "\n", "\r\n", "\u00E9", "e\u0301", " \u0301",
                                             "\u0301", "\u00A0", "\u3000", "\u6771", "\U0001F469\u200D\U0001F4BB",
                                             "\xff", "\xc3", "\u2028", "\t", "\r\u0301"};
    std::vector<std::string> texts{"mail j\u00F6rg at example dot com\r\nthanks", ""};
    // Twenty fragments in every order of three give 8000 texts. Neighbours can merge into one
    // character, as "\r" before "\n" or "a" before a combining mark, so characters also form
    // across the seams.
    for (const auto& x : fragments)
        for (const auto& y : fragments)
            for (const auto& z : fragments) texts.push_back(x + y + z);
    for (const std::string& text : texts) {
        Pieces pieces;
        // Text and start offset are both compared, so a piece with the right words at the wrong
        // position fails. The views point into text, which outlives them in this loop.
        for (const auto& piece : AddressCharacters::whitespacePieces(text)) pieces.emplace_back(piece.text, piece.begin);
        EXPECT_EQ(pieces, plain(text)) << text;
    }
}

} // namespace
} // namespace scrivet
