/*
 * Checks how the applier turns a draft and a dictionary into ranked hints: the distance gate, the
 * order of matches, the sub-word pass, the fields of a hint and the draft windows beneath them.
 * The first tests pin single rules with a few chosen terms. The pruning tests instead generate
 * dictionaries and drafts from fixed seeds and demand the same matches as referenceRanking, which
 * is given dict.all() so that both sides work from the same entry order. plainWindows plays that
 * part for the windows, as a slow but plain statement of the rule.
 */
#include "PlainRanking.hpp"
#include "TermBiasFixtures.hpp"

#include "ScrivetCore/Biasing/DictionaryApplierDetail.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>

namespace scrivet {
namespace {

using namespace testing::bias;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Mode = DictionaryApplier::RelativeGateMode;

// --- Gate -------------------------------------------------------------------------------------------

std::vector<double> kept(Mode mode, const std::vector<double>& distances) {
    // The reference is taken from the whole list before any candidate is judged, so the gate does
    // not depend on which candidates were kept earlier in the loop.
    const auto reference = DictionaryRanking::gateReference(mode, distances);
    std::vector<double> out;
    for (const double d : distances)
        if (DictionaryRanking::passesGate(mode, 0.55, reference, d)) out.push_back(d);
    return out;
}

TEST(RelativeGate, KeepsCandidatesNearTheReferenceAndBelowTheCeiling) {
    // All four lie below the 0.55 ceiling, so whatever is dropped here is dropped by the relative
    // rule. With best, 0.3 is already too far from 0.1. With bestInexact, 0.1 sets no reference,
    // so 0.35 is still near enough to the closest inexact candidate, 0.3, while 0.5 is not.
    const std::vector<double> spread{0.1, 0.3, 0.35, 0.5};
    EXPECT_THAT(kept(Mode::best, spread), ElementsAre(0.1));
    EXPECT_THAT(kept(Mode::bestInexact, spread), ElementsAre(0.1, 0.3, 0.35));
    EXPECT_THAT(kept(Mode::ceilingOnly, spread), ElementsAre(0.1, 0.3, 0.35, 0.5));
    // Candidates this close give no reference at all in this mode. The gate then has only its
    // ceiling to apply, and both stay.
    EXPECT_FALSE(DictionaryRanking::gateReference(Mode::bestInexact, {0.1, 0.15}));
    EXPECT_THAT(kept(Mode::bestInexact, {0.1, 0.15}), ElementsAre(0.1, 0.15));
    // A candidate above the ceiling can still be the reference. The ceiling is tested separately,
    // so 0.6 is dropped although it is at distance zero from its own reference.
    EXPECT_EQ(DictionaryRanking::gateReference(Mode::bestInexact, {0.6}), 0.6);
    EXPECT_THAT(kept(Mode::bestInexact, {0.6}), IsEmpty());
    EXPECT_FALSE(DictionaryRanking::gateReference(Mode::best, {}));
}

// --- Ranking --------------------------------------------------------------------------------------

TEST(RankedMatches, EmptyDraftsAndDictionariesGiveNothing) {
    const auto a = applier();
    const auto dict = dictionaryOf({manual("Grafana")});
    // Punctuation alone has to behave like an empty draft, even with both optional passes switched
    // on.
    for (const auto* draft : {"", "   ", "... !!"}) {
        const auto result = a.rankedMatches(draft, dict, Mode::ceilingOnly, true, true, now);
        EXPECT_THAT(result.matches, IsEmpty());
        EXPECT_THAT(result.aliasMatches, IsEmpty());
    }
    // The other way round: a draft that would match, against a dictionary without entries.
    EXPECT_THAT(a.rankedMatches("grafana", UserDictionary(), Mode::ceilingOnly, true, true, now).matches, IsEmpty());
}

TEST(RankedMatches, ACaseVariantOfACanonicalIsAtZeroAndNamesItsSpan) {
    const auto result = applier().rankedMatches("we moved to GRAFANA today", dictionaryOf({manual("Grafana")}),
                                                Mode::best, false, false, now);
    ASSERT_EQ(result.matches.size(), 1u);
    const auto& match = result.matches[0];
    EXPECT_EQ(match.npd, 0.0);
    EXPECT_EQ(match.span, "GRAFANA");
    EXPECT_EQ(match.provenance, HintProvenance::whole);
    EXPECT_EQ(match.coverage, 1.0);
    // The hint shows both spellings: the canonical as the dictionary writes it and the heard span
    // as the draft does. Nothing is reported as near-exact, because a difference in case alone
    // counts as equal.
    EXPECT_EQ(match.hint, (CleanupHint{"Grafana", "GRAFANA", {}, HintTrust::high, {}, std::nullopt, std::nullopt,
                                       std::nullopt}));
}

TEST(RankedMatches, AmongEquallyCloseWindowsTheEarliestAndShortestWins) {
    const auto dict = dictionaryOf({manual("Blue")});
    // Both occurrences of blue are at distance zero, and longer windows such as "blue harbor" are
    // farther away. The span reported must therefore be the single word.
    const auto result = applier().rankedMatches("blue harbor and blue", dict, Mode::ceilingOnly, false, false, now);
    ASSERT_EQ(result.matches.size(), 1u);
    EXPECT_EQ(result.matches[0].span, "blue");
}

TEST(RankedMatches, SortsByDistanceThenCanonical) {
    // Grafana and Loki both match at 0.0, so only the canonical can order them. The misspelt
    // neighbours are there to come after them, which is why the ceiling-only mode is used: it does
    // not drop candidates for being farther than the best one.
    const auto dict = dictionaryOf({manual("Lokie"), manual("Loki"), manual("Grafanna"), manual("Grafana")});
    const auto result = applier().rankedMatches("grafana loki", dict, Mode::ceilingOnly, false, false, now);
    ASSERT_GE(result.matches.size(), 4u);
    EXPECT_THAT(std::vector(result.matches.begin(), result.matches.begin() + 2),
                ::testing::Each(::testing::Field(&DictionaryApplier::RankedMatch::npd, 0.0)));
    EXPECT_EQ(result.matches[0].hint.canonical, "Grafana");
    EXPECT_EQ(result.matches[1].hint.canonical, "Loki");
    for (std::size_t i = 1; i < result.matches.size(); ++i)
        EXPECT_LE(result.matches[i - 1].npd, result.matches[i].npd);
}

TEST(RankedMatches, SubWordsOfFusedTokensAddOnlyTermsTheWholeTokensDidNotKeep) {
    const auto dict = dictionaryOf({manual("Grid"), manual("Data")});
    const auto a = applier();
    // The whole token DataGrid is near both terms; the closer is kept, the other gated out.
    const auto without = a.rankedMatches("open DataGrid now", dict, Mode::best, false, false, now);
    ASSERT_EQ(without.matches.size(), 1u);
    const auto kept = without.matches[0];
    EXPECT_EQ(kept.span, "DataGrid");
    // Makes sure the first ranking did not find an exact match, so that the 0.0 further down can
    // only come from the sub-word pass.
    EXPECT_GT(kept.npd, 0.2);

    // Its sub-words then find the other term exactly; the kept one is not listed again.
    const auto with = a.rankedMatches("open DataGrid now", dict, Mode::best, true, false, now);
    ASSERT_EQ(with.matches.size(), 2u);
    // The match of the whole token stays in front although the added one is closer, above 0.2
    // against 0.0. Matches from sub-words are appended after the others and not sorted in among
    // them, so the order by distance holds within each pass only.
    EXPECT_EQ(with.matches[0].hint.canonical, kept.hint.canonical);
    EXPECT_EQ(with.matches[0].span, "DataGrid");
    EXPECT_NE(with.matches[1].hint.canonical, kept.hint.canonical);
    EXPECT_EQ(with.matches[1].span, with.matches[1].hint.canonical);
    EXPECT_EQ(with.matches[1].npd, 0.0);
}

// --- Match builder -----------------------------------------------------------------------------------

TEST(MatchBuilder, NamesHeardSpansOnlyWithDirectionalEvidence) {
    const auto a = applier();
    // A manual entry whose canonical is the span: heard there.
    auto exact = a.rankedMatches("ship it to Grafana", dictionaryOf({manual("Grafana", {"graph on a", "grafna"})}),
                                 Mode::best, false, false, now);
    ASSERT_EQ(exact.matches.size(), 1u);
    EXPECT_EQ(exact.matches[0].hint.heardNear, "Grafana");
    EXPECT_FALSE(exact.matches[0].hint.nearExact);
    // The variants of the entry reach the hint in the order they were given, whether or not the
    // draft contains them.
    EXPECT_THAT(exact.matches[0].hint.soundsLike, ElementsAre("graph on a", "grafna"));

    // Near-exact (Smyth is 0.1 from Smith) without evidence: a near-exact spelling, no heard span.
    auto near = a.rankedMatches("call Smyth", dictionaryOf({manual("Smith")}), Mode::best, false, false, now);
    ASSERT_EQ(near.matches.size(), 1u);
    // One letter of five differs and the codes agree, so the distance is half of 1/5.
    EXPECT_DOUBLE_EQ(near.matches[0].npd, 0.1);
    // Smyth is neither the canonical nor a listed variant or confusion of the entry. Closeness
    // alone is not enough to claim that the term was heard there.
    EXPECT_FALSE(near.matches[0].hint.heardNear);
    EXPECT_EQ(near.matches[0].hint.nearExact, "Smyth");
}

TEST(MatchBuilder, ConfusionsHeardAsCommonWordsNeedTwoObservationsAndTrust) {
    const auto a = applier();
    // Gives an empty optional when nothing ranks, so that a missing match fails at ASSERT_TRUE
    // instead of reading the first element of an empty vector.
    const auto matchFor = [&](const DictionaryEntry& entry) {
        const auto result = a.rankedMatches("the", dictionaryOf({entry}), Mode::ceilingOnly, false, false, now);
        return result.matches.empty() ? std::nullopt : std::optional(result.matches[0]);
    };
    // Three observations satisfy the count, yet score 0.4 leaves the entry unenforced, so the
    // heard span is withheld. The confusion itself is still listed in the hint.
    const auto provisional = matchFor(learned("Thea", 0.4, {{"the", 3}}));
    ASSERT_TRUE(provisional);
    EXPECT_EQ(provisional->hint.trust, HintTrust::provisional);
    EXPECT_FALSE(provisional->hint.heardNear) << "a span of common words is no evidence for an unenforced entry";
    EXPECT_THAT(provisional->hint.knownConfusions, ElementsAre("the"));

    // The count is a separate condition from trust: the same unenforced entry has evidence at two
    // observations and none at one. The last case shows that the higher count is asked of common
    // words only. Thea-X was heard once, and "thea x" matches it in spite of case and hyphen.
    EXPECT_TRUE(DictionaryApplier::hasDirectionalEvidence("the", learned("Thea", 0.4, {{"the", 2}})));
    EXPECT_FALSE(DictionaryApplier::hasDirectionalEvidence("the", learned("Thea", 0.4, {{"the", 1}})));
    EXPECT_TRUE(DictionaryApplier::hasDirectionalEvidence("thea x", learned("Thea", 0.4, {{"Thea-X", 1}})));
    // The same confusion and count as in the provisional case, with only the score raised to 0.7.
    // That alone makes the entry enforced and lets the heard span through.
    const auto enforced = matchFor(learned("Thea", 0.7, {{"the", 3}}));
    ASSERT_TRUE(enforced);
    EXPECT_EQ(enforced->hint.heardNear, "the");
    EXPECT_EQ(enforced->hint.trust, HintTrust::high);
}

TEST(MatchBuilder, AQuarantinedEntryGivesABareProvisionalHint) {
    // Learned "Grafan" heard as "Grafana": the canonical is the heard form cut at its end.
    auto entry = learned("Grafan", 0.9, {{"Grafana", 3}}, {"grafan x"});
    entry.learningPolicy = "keep";
    // A precondition of the test: if the entry were not quarantined, the bare hint expected below
    // would not apply to it.
    ASSERT_TRUE(entry.isEdgeTruncationQuarantinedEntry());
    const auto result = applier().rankedMatches("Grafan", dictionaryOf({entry}), Mode::best, false, false, now);
    ASSERT_EQ(result.matches.size(), 1u);
    // Neither the score of 0.9 nor the exact span helps. The heard span, the variant and the
    // confusion are all held back, and only the canonical and the learning policy come through.
    EXPECT_EQ(result.matches[0].hint, (CleanupHint{"Grafan", std::nullopt, {}, HintTrust::provisional, {}, std::nullopt,
                                                   std::nullopt, "keep"}));
}

TEST(MatchBuilder, OneApplierTellsEachDictionarysQuarantineApart) {
    // The same canonical at the same place of two dictionaries, quarantined in one only, ranked by
    // one applier (which keeps what it learnt of the entries) in turn.
    auto quarantined = learned("Grafan", 0.9, {{"Grafana", 3}}, {"grafan x"});
    quarantined.learningPolicy = "keep";
    ASSERT_TRUE(quarantined.isEdgeTruncationQuarantinedEntry());
    const auto a = applier();
    const auto withQuarantine = dictionaryOf({quarantined});
    const auto without = dictionaryOf({manual("Grafan")});
    // Each dictionary is ranked twice, in alternation, so that each is also ranked right after the
    // other. An answer remembered by canonical or by position alone would carry the wrong trust
    // over in one direction or the other.
    for (const auto* dict : {&withQuarantine, &without, &withQuarantine, &without}) {
        const auto result = a.rankedMatches("Grafan", *dict, Mode::best, false, false, now);
        ASSERT_EQ(result.matches.size(), 1u);
        EXPECT_EQ(result.matches[0].hint.trust, dict == &withQuarantine ? HintTrust::provisional : HintTrust::high);
    }
}

TEST(MatchBuilder, EntriesSharingACanonicalCompeteAsOneThroughTheFirst) {
    const auto dict = dictionaryOf({learned("Grafana", 0.3), manual("Grafana", {"graph on a"})});
    // The order that counts is that of all(), not the order in which the entries were written
    // above. The expected trust is therefore read from its first element instead of being assumed.
    const auto entries = dict.all();
    const auto result = applier().rankedMatches("grafana", dict, Mode::best, false, false, now);
    ASSERT_EQ(result.matches.size(), 1u);
    EXPECT_EQ(result.matches[0].hint.trust, entries[0].isEnforced() ? HintTrust::high : HintTrust::provisional);
    // The map holds pointers into the vector it was given, so entries must outlive it.
    EXPECT_EQ(DictionaryApplier::firstEntryByCanonical(entries).at("Grafana"), &entries[0]);
}

// --- Draft windows -----------------------------------------------------------------------------------

// The windows as the rule states them: the runs of one to three tokens by start and then length,
// those of whole words first, each unless a canonically equal one is listed already.
std::vector<std::string> plainWindows(const std::vector<std::string>& words,
                                      const std::optional<std::vector<std::string>>& subWords) {
    std::vector<std::string> out;
    const auto add = [&](const std::vector<std::string>& tokens) {
        // For the words a, b, c, d this gives a, "a b", "a b c", b, "b c", "b c d", c, "c d" and
        // d. Near the end of the list the longer runs are left out, not shortened.
        for (std::size_t start = 0; start < tokens.size(); ++start)
            for (std::size_t length = 1; length <= 3 && start + length <= tokens.size(); ++length) {
                auto span = DictionaryRanking::joinedWords(tokens, start, length);
                // Canonical equality makes the composed and decomposed forms of an accented letter
                // one span, and the spelling met first is the one kept. The search is linear over
                // all spans so far, which is fine for short test lists.
                if (std::none_of(out.begin(), out.end(), [&](const auto& s) { return Text::canonicalEquals(s, span); }))
                    out.push_back(std::move(span));
            }
    };
    // Whole words go first, so their windows form an unbroken front part of the list whatever the
    // sub-words add.
    add(words);
    if (subWords) add(*subWords);
    return out;
}

std::vector<std::string> spansOf(const DictionaryRanking::DraftWindows& draft) {
    std::vector<std::string> out;
    for (const auto& window : draft.windows) out.push_back(window.span());
    return out;
}

TEST(DraftWindows, ListEachDistinctSpanOnceAsThePlainRuleDoes) {
    std::vector<std::string> many;
    // The forty words repeat after 29, so their 117 runs hold only 87 distinct spans: 29 each of
    // one, two and three words. That is many spans and many repeats in the same list.
    for (int i = 0; i < 40; ++i) many.push_back("w" + std::to_string(i % 29));
    // An absent subWords means that pass does not happen, while an empty list means it happens and
    // adds nothing. Both must give the same windows as the plain rule.
    struct Row {
        const char* what;
        std::vector<std::string> words;
        std::optional<std::vector<std::string>> subWords;
    };
    const std::vector<Row> rows = {
        {"composed and decomposed", {"caf\u00E9", "cafe\u0301", "caf\u00E9", "cafe\u0301"}, std::nullopt},
        {"the Kelvin sign is K", {"\u212A", "K", "k", "\u212A", "K"}, std::vector<std::string>{"K", "\u212A"}},
        {"repeated phrases", {"the", "cat", "the", "cat", "the", "cat"}, std::nullopt},
        {"other scripts", {"\u6771\u4EAC", "tokyo", "\u6771\u4EAC", "stra\u00DFe", "strasse"}, std::nullopt},
        {"sub-words already listed", {"dataGrid", "data", "grid"}, std::vector<std::string>{"data", "Grid", "data", "grid"}},
        {"no sub-words", {"dataGrid"}, std::vector<std::string>{}},
        {"nothing", {}, std::nullopt},
        {"more spans than a small table holds", many, many},
        {"spans in NFC and spans that are not",
         {"e\u0301", "x", "\u00E9", "x", "\u212A", "x", "K", "x", "\u0301x", "\u0301x", "n\u00E9", "x"},
         std::vector<std::string>{"\u00E9", "x", "K", "x", "ne\u0301", "x"}},
        // Pieces of fused words next to words they equal, and sub-words that are no expansion of the words.
        {"pieces equal to the words around them", {"bar", "foo-bar", "bar", "baz", "dataGrid", "Grid", "data"},
         DictionaryApplier::subWordExpandedTokens({"bar", "foo-bar", "bar", "baz", "dataGrid", "Grid", "data"})},
        {"fused words side by side", {"a", "fooBar", "BarBaz", "b", "c", "d"},
         DictionaryApplier::subWordExpandedTokens({"a", "fooBar", "BarBaz", "b", "c", "d"})},
        {"a fused word first and last", {"fooBar", "x", "y", "bazQux"},
         DictionaryApplier::subWordExpandedTokens({"fooBar", "x", "y", "bazQux"})},
        {"sub-words with a word inserted", {"a", "b", "c", "a", "b"}, std::vector<std::string>{"a", "x", "b", "c", "a", "b"}},
        {"sub-words with a word left out", {"a", "b", "c", "d"}, std::vector<std::string>{"a", "c", "d", "b", "c"}},
        {"sub-words in another order", {"a", "b", "c"}, std::vector<std::string>{"c", "b", "a", "b", "c"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto expected = plainWindows(row.words, row.subWords);
        // The windows are made in three ways: in one go, with the sub-words added later, and with
        // the original words passed along as well. All three must list the same spans in the same
        // order.
        const DictionaryRanking::DraftWindows draft(row.words, row.subWords);
        EXPECT_EQ(spansOf(draft), expected);
        // wholeCount marks where the windows of whole words end, so it must not change when
        // sub-words follow.
        EXPECT_EQ(draft.wholeCount, plainWindows(row.words, std::nullopt).size());
        // Made without the sub-words, which are added later (as a ranking that needs them does).
        DictionaryRanking::DraftWindows later(row.words, std::nullopt);
        if (row.subWords) later.addSubWords(*row.subWords);
        EXPECT_EQ(spansOf(later), expected);
        // The same, told which words the windows were made of.
        DictionaryRanking::DraftWindows told(row.words, std::nullopt);
        if (row.subWords) told.addSubWords(row.words, *row.subWords);
        EXPECT_EQ(spansOf(told), expected);
        // The casts give the three pointers one type, which a braced list in a range-based for
        // needs: draft is const, while the other two are not.
        for (const DictionaryRanking::DraftWindows* made : {&draft, static_cast<const DictionaryRanking::DraftWindows*>(&later),
                                                            static_cast<const DictionaryRanking::DraftWindows*>(&told)}) {
            // These arrays run parallel to windows and are read with the same index. A difference
            // in size has to stop the test here, before the loop below reads past an end.
            ASSERT_EQ(made->sketches.size(), made->windows.size());
            ASSERT_EQ(made->codes.size(), made->windows.size());
            ASSERT_EQ(made->fast.size(), made->windows.size());
            ASSERT_EQ(made->counts.size(), made->windows.size());
            for (std::size_t w = 0; w < made->windows.size(); ++w) {
                const auto& window = made->windows[w];
                EXPECT_EQ(made->fast[w] != 0, window.fast()) << window.span();
                EXPECT_EQ(made->sketches[w].text, window.sketch.text) << window.span();
                EXPECT_EQ(made->sketches[w].code, window.sketch.code) << window.span();
                // A window without a code must have an empty list of symbols at its place, so that
                // the positions after it do not shift.
                EXPECT_EQ(made->codes[w].symbols, window.code.value_or(TermDistance::CodeSymbols{}).symbols) << window.span();
                EXPECT_EQ(made->counts[w].has_value(), TermDistance::symbolCounts(window.key).has_value()) << window.span();
            }
        }
    }
}

// --- The pruned scan ranks exactly as the plain rules do -------------------------------------------

TEST(RankedMatchesPruning, RanksExactlyAsThePlainRules) {
    static const std::vector<std::string> pool{"grafana", "loki", "tempo", "harbor", "blue", "data", "grid",
                                               "cooper", "nettles", "smith", "kuber", "netes", "ops", "the",
                                               "and", "prometheus", "zeta", "alpha", "ship", "it"};
    // A fixed seed repeats the same cases on each run. The distributions may still draw
    // differently in another standard library, so no expected value here may rest on a particular
    // draw.
    std::mt19937 random(17);
    std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
    std::uniform_int_distribution<int> shape(0, 3);
    const auto a = applier();
    for (int round = 0; round < 40; ++round) {
        std::vector<DictionaryEntry> entries;
        for (int i = 0; i < 25; ++i) {
            auto word = mutated(random, pool[pick(random)]);
            word[0] = static_cast<char>(word[0] >= 'a' ? word[0] - 'a' + 'A' : word[0]);
            // Half of the entries are single words. A quarter have two words, and a quarter are
            // fused with Grid and carry a variant.
            switch (shape(random)) {
            case 0: entries.push_back(manual(word + " " + mutated(random, pool[pick(random)]))); break;
            case 1: entries.push_back(manual(word + "Grid", {mutated(random, pool[pick(random)])})); break;
            default: entries.push_back(manual(word)); break;
            }
        }
        std::string draft;
        for (int i = 0; i < 30; ++i) {
            auto word = mutated(random, pool[pick(random)]);
            // The words at 3, 10, 17 and 24 become fused tokens, which gives the sub-word pass
            // something to split.
            if (i % 7 == 3) word += "Data";
            draft += (draft.empty() ? "" : " ") + word;
        }
        const auto dict = dictionaryOf(entries);
        // The reference ranks a plain list, so it gets the entries in the dictionary's own order.
        // Ties and shared canonicals are settled by that order, and another one could make correct
        // rankings differ.
        const auto sorted = dict.all();
        for (const auto mode : {Mode::best, Mode::bestInexact, Mode::ceilingOnly}) {
            for (const bool everyPass : {false, true}) {
                const auto actual = a.rankedMatches(draft, dict, mode, everyPass, everyPass, now);
                const auto expected = referenceRanking(draft, sorted, mode, everyPass, everyPass, AliasPrefilter::buckets);
                // The label carries the round, the mode and the whole draft, enough to find the
                // failing case again.
                const auto same = [&](const auto& x, const auto& y, const char* what) {
                    expectSameMatches(x, y, std::string(what) + " round " + std::to_string(round) + " mode " +
                                                std::to_string(static_cast<int>(mode)) + " in " + draft);
                };
                same(actual.matches, expected.matches, "matches");
                same(actual.aliasMatches, expected.aliasMatches, "alias matches");
                // The other two prefilters run in every fourth round and one mode only, to limit
                // the time. Each is compared with a reference using the same prefilter, since
                // different prefilters are not required to agree with one another.
                if (mode == Mode::bestInexact && everyPass && round % 4 == 0) {
                    for (const auto prefilter : {AliasPrefilter::blockPredicateScan, AliasPrefilter::fullScan}) {
                        const DictionaryApplier other(12, 12, 0.55, true, 12, prefilter);
                        same(other.rankedMatches(draft, dict, mode, true, true, now).aliasMatches,
                             referenceRanking(draft, sorted, mode, true, true, prefilter).aliasMatches, "prefiltered");
                    }
                }
                // Stops at the first difference, as the remaining rounds would bury it under
                // similar output.
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

TEST(RankedMatchesPruning, RanksExactlyAsThePlainRulesAcrossShapesAndCeilings) {
    // Short and long words, letters outside ASCII, digits, apostrophes and hyphens, words that code alike.
    static const std::vector<std::string> pool{
        "grafana", "loki", "tempo", "harbor", "blue", "data", "grid", "cooper", "nettles", "smith", "smyth",
        "kuber", "netes", "ops", "the", "and", "prometheus", "zeta", "alpha", "ship", "it", "caf\u00E9",
        "stra\u00DFe", "na\u00EFve", "\u6771\u4EAC", "o'brien", "x-ray", "v2", "internationalization",
        "thomas", "tom", "ab", "a", "schmidt", "richard", "characteristically", "photograph", "fotograf",
        // Longer than the quick paths take, and a carriage return inside a word.
        "pneumonoultramicroscopicsilicovolcanoconiosisandsupercalifragilisticexpialidocious", "line\r\nbreak"};
    const auto a = applier();
    for (int seed = 0; seed < comparisonSeeds(1); ++seed) {
        // Each seed starts its own generator, so a failing one can be run again without those
        // before it.
        std::mt19937 random(static_cast<std::mt19937::result_type>(1000 + seed));
        std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
        std::uniform_int_distribution<int> shape(0, 5);
        const auto word = [&] { return mutated(random, pool[pick(random)]); };
        std::vector<DictionaryEntry> entries;
        // Between 40 and 139 entries.
        const int size = 40 + static_cast<int>(random() % 100);
        for (int i = 0; i < size; ++i) {
            switch (shape(random)) {
            case 0: entries.push_back(manual(word() + " " + word())); break;
            // The empty variant stands between two real ones on purpose: it must neither match
            // anything nor disturb its neighbours.
            case 1: entries.push_back(manual(word() + "Grid", {word(), "", word()})); break;
            case 2: entries.push_back(manual(word() + " " + word() + " " + word() + " " + word())); break;
            case 3: entries.push_back(learned(word(), 0.4, {{word(), 2}})); break;
            // Repeats a canonical already in the list, so that entries sharing a name compete as
            // one. The first entry has nothing to repeat and takes a new word.
            case 4: entries.push_back(manual(entries.empty() ? word() : entries[random() % entries.size()].canonical)); break;
            default: entries.push_back(manual(word(), {word()})); break;
            }
        }
        std::string draft;
        for (int i = 0; i < 40; ++i) {
            auto w = word();
            // Below 40 these three conditions never meet at the same index, so a word gets at most
            // one of the changes: a fused ending, capitals or a full stop.
            if (i % 9 == 4) w += "Data";
            if (i % 11 == 5) w = Text::uppercased(w);
            if (i % 13 == 6) w += ".";
            draft += (draft.empty() ? "" : " ") + w;
        }
        const auto dict = dictionaryOf(entries);
        const auto sorted = dict.all();
        for (const double cleanupCeiling : {0.15, 0.3, 0.55, 0.9}) {
            // The ceiling is fixed when an applier is built, so each value needs its own, and the
            // reference must be given the same value. A low ceiling lets pruning discard much, and
            // 0.9 leaves it little to discard.
            const DictionaryApplier ranker(12, 12, cleanupCeiling, true, 12, AliasPrefilter::buckets);
            for (const auto mode : {Mode::best, Mode::bestInexact, Mode::ceilingOnly}) {
                for (const bool everyPass : {false, true}) {
                    const auto actual = ranker.rankedMatches(draft, dict, mode, everyPass, everyPass, now);
                    const auto expected =
                        referenceRanking(draft, sorted, mode, everyPass, everyPass, AliasPrefilter::buckets, cleanupCeiling);
                    const auto context = "seed " + std::to_string(seed) + " mode " + std::to_string(static_cast<int>(mode)) +
                                         " ceiling " + std::to_string(cleanupCeiling) + " in " + draft;
                    expectSameMatches(actual.matches, expected.matches, "matches " + context);
                    expectSameMatches(actual.aliasMatches, expected.aliasMatches, "alias matches " + context);
                    if (::testing::Test::HasFailure()) return;
                }
            }
        }
        // A second ranking of the same draft is served by the cached index and gives the same.
        const auto again = a.rankedMatches(draft, dict, Mode::ceilingOnly, true, true, now);
        EXPECT_EQ(canonicalsOf(again.matches), canonicalsOf(a.rankedMatches(draft, dict, Mode::ceilingOnly, true, true, now).matches));
    }
}

TEST(RankedMatchesPruning, AliasMatchesHonourTheLimitOfFormsPerWindow) {
    // Hundreds of two-word terms sharing a word and its grams: windows with that word list more
    // than 256 alias forms, and only the first 256 are compared.
    std::mt19937 random(41);
    static const std::vector<std::string> tails{"harbor", "grid", "loki", "tempo", "smith", "cooper", "nettles", "zeta"};
    std::uniform_int_distribution<std::size_t> pick(0, tails.size() - 1);
    std::vector<DictionaryEntry> entries;
    for (int i = 0; i < 700; ++i) {
        auto tail = mutated(random, tails[pick(random)]);
        tail[0] = static_cast<char>(tail[0] >= 'a' && tail[0] <= 'z' ? tail[0] - 'a' + 'A' : tail[0]);
        // A third of the 700 terms begin with Data and the rest with Dater. The number at the end
        // keeps many of the mutated tails apart.
        entries.push_back(manual((i % 3 == 0 ? "Data " : "Dater ") + tail + std::to_string(i % 50)));
    }
    const auto dict = dictionaryOf(entries);
    const auto sorted = dict.all();
    // Checks that the limit is really reached. With fewer forms nothing would be cut off, and the
    // comparisons below would pass without testing which 256 are chosen.
    ASSERT_EQ(PhoneticIndex::build(sorted, 0)
                  .aliasCandidates(Phonetics::doubleMetaphone("data"), DictionaryApplier::grams("data", 3))
                  .size(),
              PhoneticIndex::maxAliasCandidates)
        << "the window data lists as many forms as it may";
    for (int round = 0; round < 6; ++round) {
        std::string draft;
        // Every other word is a mutation of data, so windows around the crowded word turn up
        // throughout the draft.
        for (int i = 0; i < 20; ++i) draft += (draft.empty() ? "" : " ") + mutated(random, i % 2 == 0 ? "data" : tails[pick(random)]);
        for (const auto mode : {Mode::best, Mode::bestInexact, Mode::ceilingOnly}) {
            // Which forms fall within the limit depends on the order they are listed in, so
            // agreement here means that the pruned scan also keeps the order of the plain rules.
            expectSameMatches(applier().rankedMatches(draft, dict, mode, true, true, now).aliasMatches,
                              referenceRanking(draft, sorted, mode, true, true, AliasPrefilter::buckets).aliasMatches,
                              "alias matches in " + draft);
        }
    }
}

TEST(RankedMatchesPruning, AliasLimitOfFormsPerWindowHoldsForCodeHitsAndAccentedForms) {
    // More than 256 forms under the code of data (then only code hits are listed for it), and
    // accented and non-Latin forms sharing its grams, in dictionaries of two shapes.
    std::mt19937 random(43);
    static const std::vector<std::string> tails{"harbor", "grid", "loki", "tempo", "smith", "cooper"};
    static const std::vector<std::string> foreign{"Caf\u00E9", "Stra\u00DFe", "\u6771\u4EAC"};
    static const std::vector<std::string> heads{"Data ", "Dater ", "D\u00E1ta ", "Datum ", "\u00C9data "};
    std::uniform_int_distribution<std::size_t> pick(0, tails.size() - 1);
    // With share 2, every second entry begins with Data, 300 of the 600 and so more than 256. With
    // share 5 it is only 120, and the other four heads have 120 each.
    for (const int dataShare : {2, 5}) {
        std::vector<DictionaryEntry> entries;
        for (int i = 0; i < 600; ++i) {
            auto tail = i % 4 == 0 ? foreign[static_cast<std::size_t>(i) % foreign.size()] : mutated(random, tails[pick(random)]);
            // Only a plain a to z is raised. The first byte of a tail such as the Japanese one
            // belongs to a longer UTF-8 sequence, and changing it would break the text.
            tail[0] = static_cast<char>(tail[0] >= 'a' && tail[0] <= 'z' ? tail[0] - 'a' + 'A' : tail[0]);
            const auto& head = i % dataShare == 0 ? heads[0] : heads[1 + static_cast<std::size_t>(i) % (heads.size() - 1)];
            entries.push_back(manual(head + tail + std::to_string(i % 60)));
        }
        const auto dict = dictionaryOf(entries);
        const auto sorted = dict.all();
        for (int round = 0; round < 2; ++round) {
            static const std::vector<std::string> spoken{"data", "d\u00E1ta", "daten", "\u00E9data", "caf\u00E9", "stra\u00DFe"};
            std::string draft;
            for (int i = 0; i < 16; ++i) {
                // The eight even places step through the six spoken words, so each draft contains
                // them all; the round shifts where the sequence starts. The odd places hold
                // mutated tails.
                const auto word = i % 2 == 0 ? spoken[static_cast<std::size_t>(i / 2 + round) % spoken.size()] : mutated(random, tails[pick(random)]);
                draft += (draft.empty() ? "" : " ") + word;
            }
            for (const auto mode : {Mode::best, Mode::bestInexact, Mode::ceilingOnly}) {
                // A new applier for each mode starts without anything kept from an earlier
                // ranking, so each comparison stands on its own.
                expectSameMatches(applier().rankedMatches(draft, dict, mode, true, true, now).aliasMatches,
                                  referenceRanking(draft, sorted, mode, true, true, AliasPrefilter::buckets).aliasMatches,
                                  "alias matches with data share " + std::to_string(dataShare) + " in " + draft);
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

} // namespace
} // namespace scrivet
