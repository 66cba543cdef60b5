/*
 * Checks how dictionary terms are matched to the words of a draft: which distances pass the gate,
 * in what order matches come out, and which details a hint may carry. Small hand-made dictionaries
 * pin down single rules first. The last test then compares the production ranking with a slow
 * model, referenceRanking, over seeded random drafts and dictionaries. The model calls the
 * production helpers for tokens, index, distance and gate, so the comparison covers the scan, the
 * choice of span, the merging of passes and the ordering, but not those helpers.
 */
#include "TermBiasFixtures.hpp"

#include "ScrivetCore/Dictionary/DictionaryApplierDetail.hpp"
#include "ScrivetCore/Dictionary/Tokenizer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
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
    // The reference is taken from the whole list before any candidate is tested, so the outcome
    // for one distance depends on the others. It may be empty, and the gate then has just the
    // ceiling of 0.55 to go by.
    const auto reference = DictionaryRanking::gateReference(mode, distances);
    std::vector<double> out;
    for (const double d : distances)
        if (DictionaryRanking::passesGate(mode, 0.55, reference, d)) out.push_back(d);
    return out;
}

// The same four distances go through three modes. With best, 0.1 sets the mark and 0.3 is already
// too far from it. With bestInexact very small distances are passed over when the mark is chosen,
// so 0.3 and 0.35 stay while 0.5 falls out, though it is under the ceiling.
TEST(RelativeGate, KeepsCandidatesNearTheReferenceAndBelowTheCeiling) {
    const std::vector<double> spread{0.1, 0.3, 0.35, 0.5};
    EXPECT_THAT(kept(Mode::best, spread), ElementsAre(0.1));
    EXPECT_THAT(kept(Mode::bestInexact, spread), ElementsAre(0.1, 0.3, 0.35));
    EXPECT_THAT(kept(Mode::ceilingOnly, spread), ElementsAre(0.1, 0.3, 0.35, 0.5));
    // Neither 0.1 nor 0.15 counts as inexact, so there is no reference, and the next check shows
    // that both are then kept.
    EXPECT_FALSE(DictionaryRanking::gateReference(Mode::bestInexact, {0.1, 0.15}));
    EXPECT_THAT(kept(Mode::bestInexact, {0.1, 0.15}), ElementsAre(0.1, 0.15));
    // A lone 0.6 does become the reference and cannot be far from itself, yet the ceiling of 0.55
    // still drops it.
    EXPECT_EQ(DictionaryRanking::gateReference(Mode::bestInexact, {0.6}), 0.6);
    EXPECT_THAT(kept(Mode::bestInexact, {0.6}), IsEmpty());
    EXPECT_FALSE(DictionaryRanking::gateReference(Mode::best, {}));
}

// --- Ranking --------------------------------------------------------------------------------------

TEST(RankedMatches, EmptyDraftsAndDictionariesGiveNothing) {
    // The sub-word and alias passes are both switched on, so this also shows that neither invents
    // a match for a draft without words. Punctuation alone counts as such a draft.
    const auto a = applier();
    const auto dict = dictionaryOf({manual("Grafana")});
    for (const auto* draft : {"", "   ", "... !!"}) {
        const auto result = a.rankedMatches(draft, dict, Mode::ceilingOnly, true, true, now);
        EXPECT_THAT(result.matches, IsEmpty());
        EXPECT_THAT(result.aliasMatches, IsEmpty());
    }
    EXPECT_THAT(a.rankedMatches("grafana", UserDictionary(), Mode::ceilingOnly, true, true, now).matches, IsEmpty());
}

// Matching ignores case, which puts GRAFANA at exactly 0, while the span and the hint keep the
// draft's own spelling.
TEST(RankedMatches, ACaseVariantOfACanonicalIsAtZeroAndNamesItsSpan) {
    const auto result = applier().rankedMatches("we moved to GRAFANA today", dictionaryOf({manual("Grafana")}),
                                                Mode::best, false, false, now);
    // The ASSERT ends the test when the count is wrong, since the indexing below would read past
    // the end.
    ASSERT_EQ(result.matches.size(), 1u);
    const auto& match = result.matches[0];
    EXPECT_EQ(match.npd, 0.0);
    EXPECT_EQ(match.span, "GRAFANA");
    EXPECT_EQ(match.provenance, HintProvenance::whole);
    EXPECT_EQ(match.coverage, 1.0);
    EXPECT_EQ(match.hint, (CleanupHint{"Grafana", "GRAFANA", {}, HintTrust::high, {}, std::nullopt, std::nullopt,
                                       std::nullopt}));
}

// The windows "blue", "blue harbor" and "blue harbor and" all start at the first word. In the
// rules modelled by referenceRanking a later window must be strictly closer to replace an earlier
// one, which leaves the single word as the span.
TEST(RankedMatches, AmongEquallyCloseWindowsTheEarliestAndShortestWins) {
    const auto dict = dictionaryOf({manual("Blue")});
    const auto result = applier().rankedMatches("blue harbor and blue", dict, Mode::ceilingOnly, false, false, now);
    ASSERT_EQ(result.matches.size(), 1u);
    EXPECT_EQ(result.matches[0].span, "blue");
}

// The entries are given in unsorted order. Grafana and Loki both sit at 0, so the canonical breaks
// their tie, and the misspelt terms, which ceilingOnly lets through, come after them.
TEST(RankedMatches, SortsByDistanceThenCanonical) {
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
    // Which of the two terms is closer is left open: the test takes the winner from this first run
    // and holds the second run against it.
    ASSERT_EQ(without.matches.size(), 1u);
    const auto kept = without.matches[0];
    EXPECT_EQ(kept.span, "DataGrid");
    EXPECT_GT(kept.npd, 0.2);

    // Its sub-words then find the other term exactly; the kept one is not listed again.
    const auto with = a.rankedMatches("open DataGrid now", dict, Mode::best, true, false, now);
    ASSERT_EQ(with.matches.size(), 2u);
    // The whole-token match stays first although the sub-word match behind it is closer, because
    // the later pass appends its finds without sorting the list again. The kept term also keeps
    // its old span, even though its own sub-word would be exact.
    EXPECT_EQ(with.matches[0].hint.canonical, kept.hint.canonical);
    EXPECT_EQ(with.matches[0].span, "DataGrid");
    EXPECT_NE(with.matches[1].hint.canonical, kept.hint.canonical);
    // The sub-words keep the capitals of the token, so span and canonical agree letter for letter.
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
    // A span equal to the canonical is evidence enough for a heard span, and nearExact is then
    // left empty.
    EXPECT_EQ(exact.matches[0].hint.heardNear, "Grafana");
    EXPECT_FALSE(exact.matches[0].hint.nearExact);
    EXPECT_THAT(exact.matches[0].hint.soundsLike, ElementsAre("graph on a", "grafna"));

    // Near-exact (Smyth is 0.1 from Smith) without evidence: a near-exact spelling, no heard span.
    auto near = a.rankedMatches("call Smyth", dictionaryOf({manual("Smith")}), Mode::best, false, false, now);
    ASSERT_EQ(near.matches.size(), 1u);
    EXPECT_DOUBLE_EQ(near.matches[0].npd, 0.1);
    // Closeness alone does not show that the term was meant. Nothing recorded links Smyth to
    // Smith, so the span goes to nearExact instead of heardNear.
    EXPECT_FALSE(near.matches[0].hint.heardNear);
    EXPECT_EQ(near.matches[0].hint.nearExact, "Smyth");
}

TEST(MatchBuilder, ConfusionsHeardAsCommonWordsNeedTwoObservationsAndTrust) {
    const auto a = applier();
    // Runs one entry against the draft "the" and copies the match out, because the result it sits
    // in ends with the lambda. No match gives an empty optional, which the ASSERT_TRUE checks
    // catch before it is dereferenced.
    const auto matchFor = [&](const DictionaryEntry& entry) {
        const auto result = a.rankedMatches("the", dictionaryOf({entry}), Mode::ceilingOnly, false, false, now);
        return result.matches.empty() ? std::nullopt : std::optional(result.matches[0]);
    };
    // A score of 0.4 leaves the entry unenforced. Three observations clear the count, but
    // heardNear needs trust as well, so it stays empty while the confusion is still listed.
    const auto provisional = matchFor(learned("Thea", 0.4, {{"the", 3}}));
    ASSERT_TRUE(provisional);
    EXPECT_EQ(provisional->hint.trust, HintTrust::provisional);
    EXPECT_FALSE(provisional->hint.heardNear) << "a span of common words is no evidence for an unenforced entry";
    EXPECT_THAT(provisional->hint.knownConfusions, ElementsAre("the"));

    // For a common word the count decides: two observations are enough, one is not.
    EXPECT_TRUE(DictionaryApplier::hasDirectionalEvidence("the", learned("Thea", 0.4, {{"the", 2}})));
    EXPECT_FALSE(DictionaryApplier::hasDirectionalEvidence("the", learned("Thea", 0.4, {{"the", 1}})));
    // A span that is not made of common words alone needs just one observation. The comparison
    // overlooks case and the hyphen, so "thea x" meets "Thea-X".
    EXPECT_TRUE(DictionaryApplier::hasDirectionalEvidence("thea x", learned("Thea", 0.4, {{"Thea-X", 1}})));
    // Same confusion and count as the provisional entry; only the score differs, so the new trust
    // and the heard span come from it.
    const auto enforced = matchFor(learned("Thea", 0.7, {{"the", 3}}));
    ASSERT_TRUE(enforced);
    EXPECT_EQ(enforced->hint.heardNear, "the");
    EXPECT_EQ(enforced->hint.trust, HintTrust::high);
}

TEST(MatchBuilder, AQuarantinedEntryGivesABareProvisionalHint) {
    // Learned "Grafan" heard as "Grafana": the canonical is the heard form cut at its end.
    auto entry = learned("Grafan", 0.9, {{"Grafana", 3}}, {"grafan x"});
    // Set to show that the policy survives: it is the one extra detail the bare hint still
    // carries.
    entry.learningPolicy = "keep";
    // Without this precondition, a change to the quarantine rule would quietly turn the test into
    // one about an ordinary entry.
    ASSERT_TRUE(entry.isEdgeTruncationQuarantinedEntry());
    const auto result = applier().rankedMatches("Grafan", dictionaryOf({entry}), Mode::best, false, false, now);
    ASSERT_EQ(result.matches.size(), 1u);
    // Variants, confusions and the heard span are withheld although the draft says "Grafan"
    // exactly, and trust stays provisional in spite of the 0.9 score.
    EXPECT_EQ(result.matches[0].hint, (CleanupHint{"Grafan", std::nullopt, {}, HintTrust::provisional, {}, std::nullopt,
                                                   std::nullopt, "keep"}));
}

TEST(MatchBuilder, EntriesSharingACanonicalCompeteAsOneThroughTheFirst) {
    const auto dict = dictionaryOf({learned("Grafana", 0.3), manual("Grafana", {"graph on a"})});
    const auto entries = dict.all();
    const auto result = applier().rankedMatches("grafana", dict, Mode::best, false, false, now);
    ASSERT_EQ(result.matches.size(), 1u);
    // The expected trust is read from the first entry, so the test does not depend on how all()
    // orders the learned and the manual one.
    EXPECT_EQ(result.matches[0].hint.trust, entries[0].isEnforced() ? HintTrust::high : HintTrust::provisional);
    // The map holds pointers into the vector it was given, so that vector has to outlive it.
    EXPECT_EQ(DictionaryApplier::firstEntryByCanonical(entries).at("Grafana"), &entries[0]);
}

// --- The pruned scan ranks exactly as the plain rules do -------------------------------------------

struct Found {
    double npd = 0;
    std::string span;
    // The direct scans fill in distance and span alone and rely on this default; the alias pass
    // sets it from the form that matched.
    HintProvenance provenance = HintProvenance::whole;
    // Normalized surfaces of the alias parts heard so far. Being a set, it counts a part once
    // however many windows hit it, so repeats do not raise the coverage.
    std::set<std::string> components;
};

// The ranking written straight from its rules, scoring every retrieved pair exactly.
DictionaryApplier::RankedResult referenceRanking(const std::string& draft, const std::vector<DictionaryEntry>& entries,
                                                 Mode mode, bool expand, bool aliases, AliasPrefilter prefilter) {
    // Up to three passes run in a fixed order: whole tokens, sub-words, aliases. The reference
    // left by the first two gates the third, and canonicals they matched are closed to aliases.
    DictionaryApplier::RankedResult result;
    const auto words = Tokenizer::words(draft);
    if (words.empty() || entries.empty()) return result;
    const auto index = PhoneticIndex::build(entries, 0);
    const double ceiling = 0.55;
    // Shared by both direct scans, so a sub-word window whose text was already scored as a
    // whole-token window is not scored again.
    std::set<std::string> seen;
    // Keeps the best window for each canonical, over one to three neighbouring tokens. Tokens a,
    // b, c are visited as a, a b, a b c, b, b c, c. Replacement needs a smaller distance, so this
    // order is what lets the earliest and then shortest window win a tie.
    const auto scan = [&](const std::vector<std::string>& tokens, std::map<std::string, Found>& table,
                          const std::map<std::string, Found>* floor) {
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            for (std::size_t length = 1; length <= 3 && i + length <= tokens.size(); ++length) {
                const auto span = DictionaryRanking::joinedWords(tokens, i, length);
                if (!seen.insert(span).second) continue;
                const auto key = Phonetics::doubleMetaphone(span);
                for (const auto p : PhoneticIndex::lookup(key, DictionaryApplier::grams(span, 3), index.keyBuckets,
                                                          index.gramBuckets)) {
                    // Starts above the ceiling of 0.55, so an entry without surfaces could not
                    // pass the gate.
                    double d = 2;
                    for (const auto& surface : index.surfaces[p])
                        d = std::min(d, DictionaryApplier::normalizedPhoneticDistance(span, surface));
                    // The key is the canonical and not the entry's position, so entries that share
                    // one compete for a single slot.
                    const auto& k = index.canonicals[p];
                    if (const auto it = table.find(k); it != table.end()) {
                        if (d < it->second.npd) it->second = {d, span};
                    } else if (floor && floor->count(k)) {
                        // The floor is the whole-token table before gating. Against a whole-token
                        // distance of 0.3, a sub-word at 0.3 is ignored and one at 0.2 is entered,
                        // even if the gate dropped the whole-token candidate.
                        if (d < floor->at(k).npd) table[k] = {d, span};
                    } else {
                        table[k] = {d, span};
                    }
                }
            }
        }
    };
    const auto distances = [](const std::map<std::string, Found>& table) {
        std::vector<double> out;
        for (const auto& [k, f] : table) out.push_back(f.npd);
        return out;
    };
    const auto survivors = [&](const std::map<std::string, Found>& table, std::optional<double> r,
                               const std::set<std::string>& excluded) {
        std::vector<std::pair<std::string, Found>> out;
        // The map yields canonicals in order and the stable sort below keeps that order among
        // equal distances, which gives the tie-break by name.
        for (const auto& [k, f] : table)
            if (!excluded.count(k) && DictionaryRanking::passesGate(mode, ceiling, r, f.npd)) out.emplace_back(k, f);
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second.npd < b.second.npd; });
        return out;
    };
    std::map<std::string, Found> whole;
    scan(words, whole, nullptr);
    auto r = DictionaryRanking::gateReference(mode, distances(whole));
    // Gated before the sub-words are looked at and not gated again, so a lower reference found
    // later removes no whole-token match.
    auto kept = survivors(whole, r, {});
    const auto subWords = expand ? DictionaryApplier::subWordExpandedTokens(words) : std::nullopt;
    if (subWords) {
        std::map<std::string, Found> parts;
        scan(*subWords, parts, &whole);
        if (!parts.empty()) {
            const auto r2 = DictionaryRanking::gateReference(mode, distances(parts));
            // The reference can be set or lowered here, not raised. If whole tokens gave 0.3 and
            // sub-words give 0, the sub-words are gated against 0; if they give 0.4, then 0.3
            // stays.
            if (!r || (r2 && *r2 < *r)) r = r2;
        }
        std::set<std::string> inWhole;
        for (const auto& [k, f] : kept) inWhole.insert(k);
        const auto more = survivors(parts, r, inWhole);
        // Appended as a block, so the list is sorted by distance within each block and not across
        // the two.
        kept.insert(kept.end(), more.begin(), more.end());
    }
    std::set<std::string> taken;
    for (const auto& [k, f] : kept) {
        taken.insert(k);
        // The hint holds just the canonical, because the comparison below reads nothing else from
        // it.
        result.matches.push_back({CleanupHint{k}, f.span, HintProvenance::whole, f.npd, 1.0});
    }
    if (!aliases || index.allAliasRefs.empty()) return result;

    std::map<std::string, Found> hits;
    // Kept apart from the set used by the direct scans: the alias pass must look at the same spans
    // again, against other forms.
    std::set<std::string> aliasSeen;
    for (const auto* tokens : {&words, subWords ? &*subWords : nullptr}) {
        if (!tokens) continue;
        for (std::size_t i = 0; i < tokens->size(); ++i) {
            for (std::size_t length = 1; length <= 3 && i + length <= tokens->size(); ++length) {
                const auto span = DictionaryRanking::joinedWords(*tokens, i, length);
                if (!aliasSeen.insert(span).second) continue;
                for (const auto* form : aliasCandidates(prefilter, index, Phonetics::doubleMetaphone(span),
                                                        DictionaryApplier::grams(span, 3))) {
                    const auto& k = index.canonicals[form->entry];
                    if (taken.count(k)) continue;
                    const double d = DictionaryApplier::normalizedPhoneticDistance(span, form->surface);
                    // Forms are gated one by one before they are counted, so a part that was
                    // matched too loosely adds nothing to the coverage.
                    if (!DictionaryRanking::passesGate(mode, ceiling, r, d)) continue;
                    auto [it, inserted] = hits.try_emplace(k, Found{d, span, form->provenance, {}});
                    // At equal distance the provenance that comes first in the enum wins. The
                    // replacement takes over the components collected so far, or parts already
                    // heard would drop out of the coverage.
                    if (!inserted && (d < it->second.npd || (d == it->second.npd && form->provenance < it->second.provenance)))
                        it->second = {d, span, form->provenance, std::move(it->second.components)};
                    if (!isWholeAuthority(form->provenance))
                        it->second.components.insert(DictionaryApplier::normalizedSurface(form->surface));
                }
            }
        }
    }
    std::vector<std::pair<std::string, Found>> ordered(hits.begin(), hits.end());
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.second.npd < b.second.npd; });
    for (const auto& [k, f] : ordered) {
        const auto p = index.firstIndexByCanonical.at(k);
        // A joined whole is full coverage by itself. Otherwise two distinct parts out of four give
        // 0.5, and the lower bound of 1 prevents a division by zero when no parts are counted.
        const double coverage = f.provenance == HintProvenance::joinedWhole
                                    ? 1.0
                                    : static_cast<double>(f.components.size()) /
                                          static_cast<double>(std::max<std::size_t>(1, index.aliasComponentCounts[p]));
        result.aliasMatches.push_back({CleanupHint{k}, f.span, f.provenance, f.npd, coverage});
    }
    return result;
}

// Makes at most one small edit. Draws 4 and 5 fall to the default, so about a third of the words
// stay as they are. The word must not be empty, or the upper bound of the position would wrap
// around, and it must start with a lower-case letter for case 3 to produce a capital.
std::string mutated(std::mt19937& random, std::string word) {
    std::uniform_int_distribution<int> what(0, 5);
    std::uniform_int_distribution<std::size_t> at(0, word.size() - 1);
    switch (what(random)) {
    case 0: word[at(random)] = 'e'; break;
    case 1: word.erase(at(random), 1); break;
    case 2: word.insert(at(random), "h"); break;
    case 3: word[0] = static_cast<char>(word[0] - 'a' + 'A'); break;
    default: break;
    }
    // Erasing can empty a one-letter word, and the caller may go on to index the first letter.
    return word.empty() ? "x" : word;
}

TEST(RankedMatchesPruning, RanksExactlyAsThePlainRules) {
    static const std::vector<std::string> pool{"grafana", "loki", "tempo", "harbor", "blue", "data", "grid",
                                               "cooper", "nettles", "smith", "kuber", "netes", "ops", "the",
                                               "and", "prometheus", "zeta", "alpha", "ship", "it"};
    // The fixed seed repeats the same raw numbers on each run. The distributions may map them
    // differently from one standard library to another, so a failing round can be repeated within
    // one toolchain.
    std::mt19937 random(17);
    std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
    std::uniform_int_distribution<int> shape(0, 3);
    const auto a = applier();
    for (int round = 0; round < 40; ++round) {
        std::vector<DictionaryEntry> entries;
        for (int i = 0; i < 25; ++i) {
            auto word = mutated(random, pool[pick(random)]);
            // The edit may already have made the first letter a capital, hence the test: "loki"
            // becomes "Loki", and "Loki" stays.
            word[0] = static_cast<char>(word[0] >= 'a' ? word[0] - 'a' + 'A' : word[0]);
            switch (shape(random)) {
            case 0: entries.push_back(manual(word + " " + mutated(random, pool[pick(random)]))); break;
            // A fused canonical such as LokiGrid, with a variant beside it. Shapes 2 and 3 both
            // fall to the default, so about half the entries are single plain words.
            case 1: entries.push_back(manual(word + "Grid", {mutated(random, pool[pick(random)])})); break;
            default: entries.push_back(manual(word)); break;
            }
        }
        std::string draft;
        for (int i = 0; i < 30; ++i) {
            auto word = mutated(random, pool[pick(random)]);
            // True for i = 3, 10, 17 and 24, so each draft has four tokens ending in Data, such as
            // lokiData, for the expansion to work on.
            if (i % 7 == 3) word += "Data";
            draft += (draft.empty() ? "" : " ") + word;
        }
        const auto dict = dictionaryOf(entries);
        // The model gets the entries in the dictionary's own order, because the first entry of a
        // canonical is the one that counts.
        const auto sorted = dict.all();
        for (const auto mode : {Mode::best, Mode::bestInexact, Mode::ceilingOnly}) {
            // One flag drives the sub-word and alias passes together. Three modes by two settings
            // make six comparisons a round, 240 over the 40 rounds.
            for (const bool everyPass : {false, true}) {
                const auto actual = a.rankedMatches(draft, dict, mode, everyPass, everyPass, now);
                const auto expected = referenceRanking(draft, sorted, mode, everyPass, everyPass, AliasPrefilter::buckets);
                // A failed ASSERT leaves only this lambda and not the test, which is enough to
                // keep the loop from indexing past the shorter list.
                const auto same = [&](const auto& x, const auto& y, const char* what) {
                    ASSERT_EQ(x.size(), y.size()) << what << " round " << round << " mode " << static_cast<int>(mode);
                    for (std::size_t i = 0; i < x.size(); ++i) {
                        EXPECT_EQ(x[i].hint.canonical, y[i].hint.canonical) << what << " " << i << " in " << draft;
                        EXPECT_EQ(x[i].span, y[i].span) << what << " " << i;
                        // Exact equality on doubles: both sides should have scored the same pair
                        // with the same calculation, and a tolerance could hide a different
                        // choice.
                        EXPECT_EQ(x[i].npd, y[i].npd) << what << " " << i;
                        EXPECT_EQ(x[i].provenance, y[i].provenance) << what << " " << i;
                        EXPECT_EQ(x[i].coverage, y[i].coverage) << what << " " << i;
                    }
                };
                same(actual.matches, expected.matches, "matches");
                same(actual.aliasMatches, expected.aliasMatches, "alias matches");
                // Holds in rounds 0, 4 and so on up to 36, ten in all. In the model the prefilter
                // matters to the alias pass alone, so just the alias lists are compared.
                if (mode == Mode::bestInexact && everyPass && round % 4 == 0) {
                    for (const auto prefilter : {AliasPrefilter::blockPredicateScan, AliasPrefilter::fullScan}) {
                        const DictionaryApplier other(12, 12, 0.55, true, 12, prefilter);
                        same(other.rankedMatches(draft, dict, mode, true, true, now).aliasMatches,
                             referenceRanking(draft, sorted, mode, true, true, prefilter).aliasMatches, "prefiltered");
                    }
                }
                // Stops at the first combination that fails, so the output shows one draft instead
                // of a flood of follow-on failures.
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

} // namespace
} // namespace scrivet
