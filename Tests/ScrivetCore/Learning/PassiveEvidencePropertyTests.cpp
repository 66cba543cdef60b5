/*
 * Runs the complete passive sequence on one random take per round: list the confirmed terms,
 * reinforce them, settle their authority, mine the clean-up, then record recovered confusions and
 * address wins. All steps change the same dictionary, and a copy made beforehand is the yardstick
 * for the checks that follow.
 */
#include "ScrivetCore/Learning/LearningEngine.hpp"

#include "ScrivetCore/Addresses/AddressWinLedgerStore.hpp"
#include "PassiveEvidenceFixtures.hpp"

#include <gtest/gtest.h>

#include <random>

namespace scrivet {
namespace {

// Random takes over random dictionaries: whatever passive learning does, scores stay within
// [0, 1.5], nothing is removed, only address wins add entries, and an entry below enforcement
// never reaches it by reinforcement alone.
TEST(PassiveEvidencePropertyTest, ScoresStayInRangeAndEntriesAreNeverLost) {
    const std::vector<std::string> words = {"kubectl", "koob", "cuttle", "Zoë", "zo", "Quinlan", "quin", "lan", "the",
                                            "and",     "helm", "Helm",   "C++", "x",  "Ölbaum",  "ol",   "baum", "nomad",
                                            "no",      "mad",  "deploy", "we",  "use", "for",   "Grafana", "graph", "fauna"};
    std::mt19937 random(4242);
    // Gives an index from 0 to n - 1. n must be at least 1, since n - 1 would wrap around for 0.
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    const auto phrase = [&](std::size_t most) {
        std::string text;
        for (std::size_t i = 0, n = 1 + pick(most); i < n; ++i) text += (text.empty() ? "" : " ") + words[pick(words.size())];
        return text;
    };
    std::size_t confirmed = 0;
    std::size_t mined = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<DictionaryEntry> entries;
        for (std::size_t i = 0, n = 1 + pick(8); i < n; ++i) {
            // Starting scores run from 0.0 to 1.5 in steps of 0.1, so they cover both ends of the
            // allowed range and both sides of enforcement at 0.6.
            auto entry = testing::learnedEntry(phrase(2), double(pick(16)) / 10.0);
            if (pick(4) == 0) entry.provenance = EntryProvenance::manual;
            // Reverts from 0 to 7 raise the number of events an entry needs before it gains
            // authority.
            if (pick(6) == 0) entry.reverts = std::int64_t(pick(8));
            entries.push_back(entry);
        }
        UserDictionary dict(entries);
        // Two random phrases can be the same term, so the comparison is with the dictionary as
        // built and not with the list of entries.
        const auto before = dict;
        AddressWinLedger ledger;
        // The clean-up put a term of the dictionary where the raw transcript heard something else.
        const auto left = phrase(5);
        const auto right = phrase(5);
        const auto raw = left + " " + phrase(2) + " " + right;
        // Both texts share the words on the left and right, which gives mining a context to align
        // the differing middle on.
        const auto accepted = left + " " + entries[pick(entries.size())].canonical + " " + right;
        const auto terms = LearningEngine::confirmedTerms(accepted, dict, {});
        LearningEngine::reinforceConfirmed(terms, dict, testing::t0);
        for (const auto& term : terms) LearningEngine::settleAuthority(EntryID::forTerm(term), "obs:" + std::to_string(pick(3)), pick(2) == 0, pick(2) == 0, dict);
        confirmed += terms.size();
        mined += LearningEngine::mineCleanupConfusions(raw, accepted, dict, {}, std::nullopt, testing::t0).size();
        LearningEngine::recordRecoveredConfusions({{phrase(2), words[pick(words.size())]}}, dict, testing::t0);
        LearningEngine::recordAddressWins(accepted, raw, "take", dict, ledger, testing::t0);

        // The ledger is new in each round, and a single take must not add an entry, so the size
        // has to be exactly equal.
        EXPECT_EQ(dict.entries().size(), before.entries().size()) << "round " << round;
        for (const auto& [id, entry] : dict.entries()) {
            EXPECT_GE(entry.score, 0.0) << entry.canonical;
            EXPECT_LE(entry.score, 1.5) << entry.canonical;
            const auto old = before[id];
            ASSERT_TRUE(old) << entry.canonical;
            // An entry that started below enforcement may be enforced now only if it has earned
            // authority through settled events. Entries that were enforced before are not
            // restricted here.
            if (!old->isEnforced() && !entry.hasEarnedAuthority()) {
                EXPECT_FALSE(entry.isEnforced()) << entry.canonical;
            }
        }
    }
    // The rounds did reinforce and mine.
    EXPECT_GT(confirmed, 50u);
    EXPECT_GE(mined, 5u);
}

} // namespace
} // namespace scrivet
