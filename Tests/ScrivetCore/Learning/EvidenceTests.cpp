/*
 * Covers evidence gathered without an explicit correction by the user: terms recovered from a
 * mishearing, far-off heard forms that keep coming back, and spoken addresses that survive into
 * the accepted text. Recovered pairs are first confirmed against the text, then recorded as
 * confusions on dictionary entries, and a repeated confusion can become a variant. New addresses
 * wait in a ledger until a second take supports them, then move into the dictionary. The address
 * tests share one dictionary and ledger across calls, so the order of takes matters.
 */
#include "ScrivetCore/Learning/LearningEngine.hpp"

#include "ScrivetCore/Addresses/AddressWinLedgerStore.hpp"
#include "PassiveEvidenceFixtures.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using namespace testing; // the entry fixtures
using Pairs = std::vector<LearningEngine::RecoveredPair>;

// Pairs for the same term, compared without case, must be matched by as many whole-word mentions.
// With two pairs and one mention it is unclear which pair was right, so neither is confirmed; a
// pair for another term is unaffected.
TEST(LearningEngineRecoveredPairsTest, EachPairNeedsItsOwnMentionOfTheTerm) {
    struct Case {
        const char* name;
        Pairs pairs;
        const char* text;
        Pairs confirmed;
    };
    const std::vector<Case> cases = {
        {"two pairs, one mention", {{"cube", "Kube"}, {"koob", "kube"}}, "run kube now", {}},
        {"two pairs, two mentions", {{"cube", "Kube"}, {"koob", "kube"}}, "KUBE and kube", {{"cube", "Kube"}, {"koob", "kube"}}},
        {"inside a word is no mention", {{"cube", "kube"}}, "kubes", {}},
        {"one character never counts", {{"eks", "x"}}, "x marks x", {}},
        {"other pairs are independent", {{"cube", "kube"}, {"helm", "Helm"}}, "helm", {{"helm", "Helm"}}},
        {"no pairs", {}, "kube", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(LearningEngine::confirmedRecoveredPairs(c.pairs, c.text), c.confirmed) << c.name;
}

// Of five pairs two are recorded. "Cooper Netties" repeats the first heard form apart from case,
// Nomad at 0.4 is not enforced while Kubernetes at 0.6 is, and Helm has no entry.
TEST(LearningEngineRecoveredPairsTest, RecordsEachDistinctHeardFormOnEnforcedEntriesOnly) {
    UserDictionary dict({learnedEntry("Kubernetes", 0.6), learnedEntry("Nomad", 0.4)});
    const auto recorded = LearningEngine::recordRecoveredConfusions(
        {{"cooper netties", "Kubernetes"}, {"Cooper Netties", "kubernetes"}, {"cube net", "Kubernetes"},
         {"no mad", "Nomad"}, {"helm", "Helm"}},
        dict, t0);
    // The result holds one canonical per recorded form, so a term with two new heard forms appears
    // twice.
    EXPECT_EQ(recorded, (std::vector<std::string>{"Kubernetes", "Kubernetes"}));
    EXPECT_EQ(heardFormsOf(dict, "kubernetes"), (std::vector<std::string>{"cooper netties", "cube net"}));
    // The repeat within the same call does not raise the count either.
    EXPECT_EQ(storedEntry(dict, "kubernetes").confusions->front().count, 1);
    EXPECT_TRUE(heardFormsOf(dict, "nomad").empty());
}

// Promotion needs a learned entry without a learning policy, a confusion counted at least twice,
// and words that are not merely common ones: "the" is refused despite its count of 5. The heard
// form is trimmed and matched without case, yet the variant keeps the capitals the caller passed.
TEST(LearningEngineFarConfusionTest, RepeatedFarUncommonConfusionBecomesAVariant) {
    auto entry = learnedEntry("Kubernetes", 0.7);
    entry.confusions = std::vector<DictionaryEntry::Confusion>{testing::confusion("cooper netties", 2, t0),
                                                               testing::confusion("the", 5, t0)};
    // Each copy differs from the promotable entry in one condition, so a failing row points to the
    // rule that broke.
    auto once = entry;
    once.confusions->front().count = 1;
    auto withPolicy = entry;
    withPolicy.learningPolicy = "contextual";
    auto manual = entry;
    manual.provenance = EntryProvenance::manual;
    struct Case {
        const char* name;
        DictionaryEntry entry;
        const char* heard;
        bool promoted;
    };
    for (const auto& c : std::vector<Case>{{"heard twice", entry, " Cooper Netties ", true},
                                           {"heard once", once, "cooper netties", false},
                                           {"common words only", entry, "the", false},
                                           {"with a learning policy", withPolicy, "cooper netties", false},
                                           {"not learned", manual, "cooper netties", false}}) {
        auto changed = c.entry;
        LearningEngine::promoteFarConfusionIfWarranted(changed, c.heard);
        EXPECT_EQ(changed.variants, c.promoted ? std::vector<std::string>{"Cooper Netties"} : std::vector<std::string>{})
            << c.name;
        LearningEngine::promoteFarConfusionIfWarranted(changed, c.heard); // never twice
        EXPECT_LE(changed.variants.size(), 1u) << c.name;
    }
}

// GoogleTest builds a new fixture for each test, so the dictionary and ledger start empty, but
// they persist between calls of win within one test.
class AddressWinsTest : public ::testing::Test {
protected:
    // The default texts hold the same address written and spoken, so a test that varies only the
    // take ID isolates the counting of takes. Every win is stamped t0.
    LearningEngine::AddressWinOutcome win(const char* takeId, const char* accepted = "mail zoe.quinlan@example.com today",
                                          const char* raw = "mail zoe dot quinlan at example dot com today") {
        return LearningEngine::recordAddressWins(accepted, raw, takeId, dict, ledger, t0);
    }
    UserDictionary dict;
    AddressWinLedger ledger;
};

// Evidence is counted per take, not per call: repeating take-1 leaves one event and the address
// still pending. The second take creates the entry.
TEST_F(AddressWinsTest, NewAddressIsLearnedWhenASecondTakeWinsIt) {
    EXPECT_EQ(win("take-1").pending, (std::vector<std::string>{"zoe.quinlan@example.com"}));
    EXPECT_EQ(win("take-1").pending, (std::vector<std::string>{"zoe.quinlan@example.com"}));
    EXPECT_EQ(ledger.events("zoe.quinlan@example.com"), (std::vector<std::string>{"addr:take-1"}));
    EXPECT_TRUE(dict.entries().empty());

    const auto outcome = win("take-2");
    EXPECT_EQ(outcome, (LearningEngine::AddressWinOutcome{{}, {"zoe.quinlan@example.com"}, {}}));
    const auto entry = storedEntry(dict, "zoe.quinlan@example.com");
    EXPECT_EQ(entry.provenance, EntryProvenance::learned);
    EXPECT_NEAR(entry.score, 0.65, 1e-9);
    EXPECT_EQ(entry.confirmations, 1);
    // The events collected in the ledger move to the entry in order, and the ledger record goes,
    // so the address is not tracked in two places.
    EXPECT_EQ(entry.authorityEvents, (std::vector<std::string>{"addr:take-1", "addr:take-2"}));
    EXPECT_EQ(entry.createdAt, t0);
    EXPECT_TRUE(ledger.records().empty());
}

// The earlier event and take-9 make two, which lifts the learned entry from 0.5 to 0.65. The
// manual entry is reported as reinforced but stores no event.
TEST_F(AddressWinsTest, KnownAddressGainsAuthorityAndLeavesTheLedger) {
    auto known = learnedEntry("zoe.quinlan@example.com", 0.5);
    known.authorityEvents = std::vector<std::string>{"addr:earlier"};
    dict = UserDictionary({known, manualTerm("ops@example.com")});
    // Recorded with other capitals on purpose: the leftover record must be found and removed
    // regardless of case.
    ledger.record("Zoe.Quinlan@Example.com", "addr:stale", t0);
    const auto outcome = win("take-9", "zoe.quinlan@example.com and ops@example.com",
                             "zoe dot quinlan at example dot com and ops at example dot com");
    EXPECT_EQ(outcome.reinforced, (std::vector<std::string>{"zoe.quinlan@example.com", "ops@example.com"}));
    EXPECT_NEAR(storedEntry(dict, "zoe.quinlan@example.com").score, 0.65, 1e-9);
    EXPECT_FALSE(storedEntry(dict, "ops@example.com").authorityEvents);
    EXPECT_TRUE(ledger.records().empty());
}

// An address counts only if the raw text speaks it and the take has an ID, since events are built
// from that ID.
TEST_F(AddressWinsTest, OnlySpokenAddressesCountAndAtMostThree) {
    EXPECT_TRUE(win("take-1", "mail zoe.quinlan@example.com", "mail her").isEmpty());
    EXPECT_TRUE(win("", "mail zoe.quinlan@example.com", "zoe dot quinlan at example dot com").isEmpty());
    // The upper-case repeat uses up none of the three places, so a, b and c are kept and d never
    // reaches the ledger.
    const auto outcome = win("take-2", "a@example.com A@EXAMPLE.COM b@example.com c@example.com d@example.com",
                             "a at example dot com b at example dot com c at example dot com d at example dot com");
    EXPECT_EQ(outcome.pending, (std::vector<std::string>{"a@example.com", "b@example.com", "c@example.com"}));
    EXPECT_TRUE(ledger.events("d@example.com").empty());
    EXPECT_TRUE(ledger.records().size() == 3u);
}

TEST_F(AddressWinsTest, SeventeenthPendingAddressPushesOutTheOldest) {
    // Fills the ledger to its limit of 16, one second apart, which makes user0 the oldest.
    for (int i = 0; i < 16; ++i) ledger.record("user" + std::to_string(i) + "@example.com", "addr:old", t0 + std::chrono::seconds(i));
    // This win is stamped t0, the same instant as user0, yet user0 is the one dropped and the new
    // address ends up last.
    win("take-1");
    EXPECT_EQ(ledger.records().size(), 16u);
    EXPECT_TRUE(ledger.events("user0@example.com").empty());
    EXPECT_EQ(ledger.records().back().address, "zoe.quinlan@example.com");
}

} // namespace
} // namespace scrivet
