/*
 * Ranks dictionary entries against a draft by brute force, and supplies what a randomized test
 * needs to compare that ranking with another. The reference pass scores runs of one to three
 * words, gates the best distance per canonical, then repeats this over sub-word tokens and finally
 * over alias forms. Each pass depends on the one before: the gate reference carries forward, and a
 * canonical accepted earlier is not reported again. The remaining helpers perturb words, choose
 * the number of seeds and compare two match lists field by field.
 */
#pragma once
// The term ranking written straight from its rules, scoring every retrieved pair exactly: what the
// pruned ranker must agree with. And random changes to words, for randomized comparisons.

#include "TermBiasFixtures.hpp"

#include <gtest/gtest.h>

#include "ScrivetCore/Biasing/DictionaryApplierDetail.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace scrivet::testing::bias {

using Mode = DictionaryApplier::RelativeGateMode;

// Best pairing so far for one canonical. Member order matters, because the ranking fills it by
// position as {distance, span, ...}; `components` is filled only in the alias pass.
struct Found {
    double npd = 0;
    std::string span;
    HintProvenance provenance = HintProvenance::whole;
    std::set<std::string> components;
};

// The ranking written straight from its rules, scoring every retrieved pair exactly.
inline DictionaryApplier::RankedResult referenceRanking(const std::string& draft, const std::vector<DictionaryEntry>& entries,
                                                 Mode mode, bool expand, bool aliases, AliasPrefilter prefilter,
                                                 double cleanupCeiling = 0.55) {
    DictionaryApplier::RankedResult result;
    const auto words = Tokenizer::words(draft);
    if (words.empty() || entries.empty()) return result;
    const auto index = PhoneticIndex::build(entries, 0);
    // `cleanupCeiling` has an effect only in `bestInexact` mode; other modes use the fixed
    // absolute ceiling.
    const double ceiling = mode == Mode::bestInexact ? cleanupCeiling : DictionaryApplier::absoluteCeiling;
    // Shared by both scans, so a span already scored from the whole words is skipped when the
    // sub-word tokens produce it again.
    std::set<std::string> seen;
    const auto scan = [&](const std::vector<std::string>& tokens, std::map<std::string, Found>& table,
                          const std::map<std::string, Found>* floor) {
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            for (std::size_t length = 1; length <= 3 && i + length <= tokens.size(); ++length) {
                const auto span = DictionaryRanking::joinedWords(tokens, i, length);
                if (!seen.insert(span).second) continue;
                const auto key = Phonetics::doubleMetaphone(span);
                for (const auto p : PhoneticIndex::lookup(key, DictionaryApplier::grams(span, 3), index.terms.keys,
                                                          index.terms.grams)) {
                    // An entry is as close as its nearest surface: surfaces at 0.4 and 0.25 give
                    // 0.25.
                    double d = 2;
                    for (const auto& surface : index.surfacesOf(p))
                        d = std::min(d, DictionaryApplier::normalizedPhoneticDistance(span, surface));
                    const std::string k(index.canonicals[p]);
                    if (const auto it = table.find(k); it != table.end()) {
                        // Strictly less, so on equal distances the span met first stays.
                        if (d < it->second.npd) it->second = {d, span};
                    } else if (floor && floor->count(k)) {
                        // With a floor, a canonical the earlier table already holds enters this
                        // one only by beating that distance: against 0.30, a 0.30 is dropped and a
                        // 0.20 is stored. This holds even if the earlier entry failed its gate.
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
        for (const auto& [k, f] : table)
            if (!excluded.count(k) && DictionaryRanking::passesGate(mode, ceiling, r, f.npd)) out.emplace_back(k, f);
        // The map yields canonicals in string order and the sort is stable, so equal distances
        // come out ordered by canonical.
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second.npd < b.second.npd; });
        return out;
    };
    std::map<std::string, Found> whole;
    scan(words, whole, nullptr);
    auto r = DictionaryRanking::gateReference(mode, distances(whole));
    // Gated before the sub-word scan and not revisited, so a lower reference found later does not
    // remove these.
    auto kept = survivors(whole, r, {});
    const auto subWords = expand ? DictionaryApplier::subWordExpandedTokens(words) : std::nullopt;
    if (subWords) {
        std::map<std::string, Found> parts;
        scan(*subWords, parts, &whole);
        if (!parts.empty()) {
            const auto r2 = DictionaryRanking::gateReference(mode, distances(parts));
            // The reference can only tighten: whole words giving 0.30 and parts giving 0.10 leave
            // 0.10 for the sub-word and alias gates, while 0.30 stays if the parts give more.
            if (!r || (r2 && *r2 < *r)) r = r2;
        }
        // Holds only the canonicals that passed the gate, so one that failed as whole words can
        // still enter through a closer sub-word span.
        std::set<std::string> inWhole;
        for (const auto& [k, f] : kept) inWhole.insert(k);
        const auto more = survivors(parts, r, inWhole);
        // Appended, not merged: sub-word matches follow all whole-word ones even when their
        // distance is smaller.
        kept.insert(kept.end(), more.begin(), more.end());
    }
    std::set<std::string> taken;
    for (const auto& [k, f] : kept) {
        taken.insert(k);
        result.matches.push_back({CleanupHint{k}, f.span, HintProvenance::whole, f.npd, 1.0});
    }
    if (!aliases || index.allAliasRefs.empty()) return result;

    std::map<std::string, Found> hits;
    // Separate from `seen`, since spans already scored against entry surfaces must still be tried
    // against alias forms.
    std::set<std::string> aliasSeen;
    for (const auto* tokens : {&words, subWords ? &*subWords : nullptr}) {
        if (!tokens) continue;
        for (std::size_t i = 0; i < tokens->size(); ++i) {
            for (std::size_t length = 1; length <= 3 && i + length <= tokens->size(); ++length) {
                const auto span = DictionaryRanking::joinedWords(*tokens, i, length);
                if (!aliasSeen.insert(span).second) continue;
                for (const auto* form : aliasCandidates(prefilter, index, Phonetics::doubleMetaphone(span),
                                                        DictionaryApplier::grams(span, 3))) {
                    const std::string k(index.canonicals[form->entry]);
                    if (taken.count(k)) continue;
                    const double d = DictionaryApplier::normalizedPhoneticDistance(span, form->surface);
                    // Alias distances never feed `r`; they are judged by the reference the surface
                    // passes left.
                    if (!DictionaryRanking::passesGate(mode, ceiling, r, d)) continue;
                    auto [it, inserted] = hits.try_emplace(k, Found{d, span, form->provenance, {}});
                    // At equal distance the provenance declared earlier in the enum wins. The
                    // components gathered so far move into the replacement, so a better span does
                    // not reset coverage.
                    if (!inserted && (d < it->second.npd || (d == it->second.npd && form->provenance < it->second.provenance)))
                        it->second = {d, span, form->provenance, std::move(it->second.components)};
                    // Counted for each form that passes the gate, not only the best one; the set
                    // makes a repeated surface count once.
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
        // Two distinct components matched out of three give about 0.67. The lower bound of 1 keeps
        // the division defined when the entry counts no components.
        const double coverage = f.provenance == HintProvenance::joinedWhole
                                    ? 1.0
                                    : static_cast<double>(f.components.size()) /
                                          static_cast<double>(std::max<std::size_t>(1, index.aliasComponentCounts[p]));
        result.aliasMatches.push_back({CleanupHint{k}, f.span, f.provenance, f.npd, coverage});
    }
    return result;
}

// `word` must not be empty, or `size() - 1` wraps around, and should start with a lowercase ASCII
// letter for the capitalizing case. Draws 4 and 5 leave it unchanged.
inline std::string mutated(std::mt19937& random, std::string word) {
    std::uniform_int_distribution<int> what(0, 5);
    std::uniform_int_distribution<std::size_t> at(0, word.size() - 1);
    switch (what(random)) {
    case 0: word[at(random)] = 'e'; break;
    case 1: word.erase(at(random), 1); break;
    case 2: word.insert(at(random), "h"); break;
    case 3: word[0] = static_cast<char>(word[0] - 'a' + 'A'); break;
    default: break;
    }
    // Erasing from a one-letter word empties it; the substitute keeps the result usable as input
    // for another call.
    return word.empty() ? "x" : word;
}

// How many seeds a randomized comparison runs: `byDefault`, or as many as SCRIVET_RANKING_SEEDS
// asks for (for long runs by hand).
inline int comparisonSeeds(int byDefault) {
    // `atoi` yields 0 for text that is not a number, which the lower bound turns into one seed.
    if (const char* asked = std::getenv("SCRIVET_RANKING_SEEDS")) return std::max(1, std::atoi(asked));
    return byDefault;
}

// Expects two lists of matches to agree on all the ranking decides: canonical, span, distance,
// provenance and coverage, in order.
inline void expectSameMatches(const std::vector<DictionaryApplier::RankedMatch>& actual,
                              const std::vector<DictionaryApplier::RankedMatch>& expected, const std::string& context) {
    // A size mismatch returns from this helper before the loop can index past the shorter list;
    // the calling test goes on.
    ASSERT_EQ(actual.size(), expected.size()) << context;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].hint.canonical, expected[i].hint.canonical) << context << " " << i;
        EXPECT_EQ(actual[i].span, expected[i].span) << context << " " << i;
        // Exact equality on doubles, with no tolerance: both rankings must arrive at the identical
        // value.
        EXPECT_EQ(actual[i].npd, expected[i].npd) << context << " " << i;
        EXPECT_EQ(actual[i].provenance, expected[i].provenance) << context << " " << i;
        EXPECT_EQ(actual[i].coverage, expected[i].coverage) << context << " " << i;
    }
}

} // namespace scrivet::testing::bias
