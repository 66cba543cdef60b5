/*
 * Follows how adverse landings of a dictionary entry add up to a suppression: first on the plain
 * value, then through the store that keeps it as JSON on disk, and last in the word comparison
 * that decides which terms landed and which were edited away. Time is passed in as an offset from
 * t0, so the tests can sit exactly on the thirty-day boundaries. The store tests reopen the same
 * path with a second store to learn what really reached the file. An external JSON reader checks
 * the format independently.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxContextLanding.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxContextSuppressionStore.hpp"

#include "ScrivetCore/Support/AtomicFile.hpp"
#include "SonioxChecker.hpp"
#include "Support/EntryFixtures.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivet {
namespace {

using testing::daysAfter;
using testing::t0;
using Suppression = SonioxContextSuppression;

const EntryID kube{"term:kubernetes"};

TEST(SonioxContextSuppressionTest, TwoLandingsWithinTheWindowSuppress) {
    Suppression value;
    // An empty take id is refused, and so is an id the record already holds, so a single take
    // can't supply both pieces of evidence. The result says whether the record changed, not
    // whether the entry is now suppressed: take-1 returns true while isSuppressed is still false.
    EXPECT_FALSE(value.recordAdverseLanding(kube, "", t0));
    EXPECT_TRUE(value.recordAdverseLanding(kube, "take-1", t0));
    EXPECT_FALSE(value.recordAdverseLanding(kube, "take-1", daysAfter(t0, 1)));
    EXPECT_FALSE(value.isSuppressed(kube));
    EXPECT_TRUE(value.recordAdverseLanding(kube, "take-2", daysAfter(t0, 29.9)));
    EXPECT_TRUE(value.isSuppressed(kube));
    EXPECT_EQ(value.suppressedCount(), 1);
    const auto before = value;
    // Once suppressed, a further landing leaves the record untouched, so the last evidence stays
    // at day 29.9 and doesn't move to day 40.
    EXPECT_FALSE(value.recordAdverseLanding(kube, "take-3", daysAfter(t0, 40)));
    EXPECT_EQ(value, before);
    EXPECT_EQ(value.lastEvidenceAt(kube), daysAfter(t0, 29.9));
}

TEST(SonioxContextSuppressionTest, ALandingThirtyDaysLaterReplacesTheFirst) {
    Suppression value;
    value.recordAdverseLanding(kube, "take-1", t0);
    // The window is open at its far end. At exactly 30 days take-1 no longer counts, so take-2
    // replaces it and the count starts again at one; the result is still true because the record
    // changed. At 29.9 days, as above, the two would have added up.
    EXPECT_TRUE(value.recordAdverseLanding(kube, "take-2", daysAfter(t0, 30)));
    EXPECT_FALSE(value.isSuppressed(kube));
    ASSERT_EQ(value.records.at(kube.raw).evidence().size(), 1u);
    EXPECT_EQ(value.records.at(kube.raw).evidence()[0].id, "take-2");
}

TEST(SonioxContextSuppressionTest, AClearShieldsTheEntryForThirtyDays) {
    Suppression value;
    // With no record there is nothing to clear, so the result is false, as it is again on day 2
    // when the entry has already been cleared.
    EXPECT_FALSE(value.clear(kube, t0));
    value.recordAdverseLanding(kube, "take-1", t0);
    value.recordAdverseLanding(kube, "take-2", t0);
    EXPECT_TRUE(value.clear(kube, daysAfter(t0, 1)));
    EXPECT_FALSE(value.isSuppressed(kube));
    EXPECT_FALSE(value.clear(kube, daysAfter(t0, 2)));
    // The clear on day 1 protects the entry until day 31. Day 30 is 29 days after it, so take-3 is
    // refused and the two old items stay in place without suppressing. On day 31 the protection
    // has run out, and take-4 replaces both old items instead of joining them.
    EXPECT_FALSE(value.recordAdverseLanding(kube, "take-3", daysAfter(t0, 30)));
    EXPECT_EQ(value.records.at(kube.raw).evidence().size(), 2u);
    EXPECT_TRUE(value.recordAdverseLanding(kube, "take-4", daysAfter(t0, 31)));
    ASSERT_EQ(value.records.at(kube.raw).evidence().size(), 1u);
    EXPECT_EQ(value.records.at(kube.raw).evidence()[0],
              (Suppression::Evidence{"take-4", daysAfter(t0, 31), true}));
}

TEST(SonioxContextSuppressionTest, PruneKeepsSuppressedRecordsAndAgesOutTheRest) {
    Suppression value;
    value.recordAdverseLanding(kube, "a", t0);
    value.recordAdverseLanding(kube, "b", t0);
    const EntryID single{"term:single"};
    value.recordAdverseLanding(single, "c", t0);
    // Passing nullopt applies no filter by entry id, which leaves age to decide. The lone landing
    // survives day 29 but is gone ten years on, while the suppressed entry doesn't expire.
    value.prune(std::nullopt, daysAfter(t0, 29));
    EXPECT_EQ(value.records.size(), 2u);
    value.prune(std::nullopt, daysAfter(t0, 3650));
    EXPECT_TRUE(value.isSuppressed(kube));
    EXPECT_FALSE(value.records.contains(single.raw));
    // The set names the ids to keep, and a suppressed record outside it is dropped too. An empty
    // set therefore keeps nothing, which is the opposite of nullopt.
    value.prune(std::set<std::string>{"term:other"}, t0);
    EXPECT_TRUE(value.records.empty());
    Suppression twoRecords;
    twoRecords.recordAdverseLanding(kube, "a", t0);
    twoRecords.prune(std::set<std::string>{}, t0);
    EXPECT_TRUE(twoRecords.records.empty());
}

class SonioxContextSuppressionStoreTest : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory folder;
    // The fixture doesn't create the nested folder, so a store's first write has to succeed
    // without it.
    std::filesystem::path url() const { return folder.path() / "nested" / "soniox-context-suppression.json"; }
};

TEST_F(SonioxContextSuppressionStoreTest, ChangesPersistAndReloadAndWipeDeletes) {
    {
        // The inner scope destroys this store before the reload, so the second one can learn the
        // state from the file alone.
        SonioxContextSuppressionStore store(url());
        EXPECT_TRUE(store.recordAdverseLanding(kube, "take-1", t0));
        EXPECT_TRUE(store.recordAdverseLanding(kube, "take-2", t0));
        EXPECT_EQ(store.suppressedCount(), 1);
    }
    SonioxContextSuppressionStore reloaded(url());
    EXPECT_TRUE(reloaded.snapshot().isSuppressed(kube));
    const auto json = parseJson(*AtomicFile::read(url()));
    EXPECT_EQ(json["records"]["term:kubernetes"]["evidence"][0]["timestamp"], "2023-11-14T22:13:20Z");
    reloaded.wipe();
    EXPECT_FALSE(std::filesystem::exists(url()));
    EXPECT_EQ(reloaded.snapshot(), Suppression{});
}

TEST_F(SonioxContextSuppressionStoreTest, PruneWritesOnlyWhenSomethingChanged) {
    SonioxContextSuppressionStore store(url());
    store.recordAdverseLanding(kube, "take-1", t0);
    // Deleting the file behind the store's back turns its existence into a sign of writing. The
    // first prune keeps the record and must leave the file missing; the second drops it and must
    // write the now empty set.
    std::filesystem::remove(url());
    store.prune(std::set<std::string>{"term:kubernetes"}, t0);
    EXPECT_FALSE(std::filesystem::exists(url()));
    store.prune(std::set<std::string>{}, t0);
    ASSERT_TRUE(std::filesystem::exists(url()));
    EXPECT_EQ(parseJson(*AtomicFile::read(url())), Json::parse(R"({"records":{}})"));
}

TEST_F(SonioxContextSuppressionStoreTest, UnreadableFilesStartEmptyAndAreRewrittenOnTheNextChange) {
    // In order: text that isn't JSON, a record with three evidence items (the adjacent literals
    // form one string), a timestamp that isn't a date, a missing timestamp, and a wrong top-level
    // key. Each has to give an empty value as a whole, not a partly loaded one.
    const std::vector<std::string> bad = {
        "not json",
        R"({"records":{"term:x":{"evidence":[{"id":"a","timestamp":"2023-11-14T22:13:20Z","active":true},)"
        R"({"id":"b","timestamp":"2023-11-14T22:13:20Z","active":true},)"
        R"({"id":"c","timestamp":"2023-11-14T22:13:20Z","active":true}]}}})",
        R"({"records":{"term:x":{"evidence":[{"id":"a","timestamp":"yesterday","active":true}]}}})",
        R"({"records":{"term:x":{"evidence":[{"id":"a","active":true}]}}})",
        R"({"record":{}})",
    };
    for (const auto& text : bad) {
        std::filesystem::create_directories(url().parent_path());
        testing::writeText(url(), text);
        SonioxContextSuppressionStore store(url());
        EXPECT_EQ(store.snapshot(), Suppression{}) << text;
        store.recordAdverseLanding(kube, "take-1", t0);
        EXPECT_EQ(parseJson(*AtomicFile::read(url())).get<Suppression>(), store.snapshot()) << text;
    }
}

TEST_F(SonioxContextSuppressionStoreTest, ClearAffirmedNeedsANewerAffirmingRemoteCopy) {
    // The evidence is recorded on day 2, so a remote copy seen on day 3 is newer and one seen on
    // day 1 is not. Being newer isn't enough: the copy must also affirm the entry, which the
    // manual one does, while an extra revert or a mere later date doesn't.
    auto local = testing::learnedEntry("Kubernetes", 0.5, t0);
    UserDictionary dictionary({local});
    auto manualRemote = local;
    manualRemote.provenance = EntryProvenance::manual;
    manualRemote.lastSeenAt = daysAfter(t0, 3);
    auto revertedRemote = manualRemote;
    revertedRemote.reverts = local.reverts + 1;
    auto touchedRemote = local;
    touchedRemote.lastSeenAt = daysAfter(t0, 3);
    auto staleRemote = manualRemote;
    staleRemote.lastSeenAt = daysAfter(t0, 1); // not after the evidence

    struct Case {
        const char* name;
        DictionaryEntry remote;
        bool clears;
    };
    for (const auto& c : std::vector<Case>{{"manual and newer", manualRemote, true},
                                           {"one revert more", revertedRemote, false},
                                           {"only a later last-seen date", touchedRemote, false},
                                           {"not after the evidence", staleRemote, false}}) {
        // Starts each case without the previous case's file; on the first pass there is nothing to
        // remove, which isn't an error.
        std::filesystem::remove(url());
        SonioxContextSuppressionStore store(url());
        store.recordAdverseLanding(local.id(), "take-1", daysAfter(t0, 2));
        store.recordAdverseLanding(local.id(), "take-2", daysAfter(t0, 2));
        store.clearAffirmed({c.remote}, dictionary);
        EXPECT_EQ(!store.snapshot().isSuppressed(local.id()), c.clears) << c.name;
        if (c.clears) {
            // Clearing restamps the evidence with the remote copy's date, day 3 here, not with the
            // time of the call.
            EXPECT_EQ(store.snapshot().records.at(local.id().raw).evidence()[0].timestamp, c.remote.lastSeenAt);
        }
        EXPECT_EQ(SonioxContextSuppressionStore(url()).snapshot(), store.snapshot()) << c.name;
    }
}

TEST_F(SonioxContextSuppressionStoreTest, PythonJsonReadsTheFileAndItsRewriteReadsBackEqual) {
    SonioxContextSuppressionStore store(url());
    store.recordAdverseLanding(kube, "take-1", t0);
    store.recordAdverseLanding(kube, "take-2", daysAfter(t0, 1));
    // The accented letters and quotes in this key test escaping in both directions.
    store.recordAdverseLanding(EntryID{"term:ünïcode \"quoted\""}, "take-3", daysAfter(t0, 2));
    store.recordAdverseLanding(EntryID{"term:cleared"}, "take-4", t0);
    store.clear(EntryID{"term:cleared"}, daysAfter(t0, 3));
    const auto rewritten = folder.path() / "python.json";
    const auto checked = testing::runSonioxChecker({"suppression", url().string(), rewritten.string()});
    ASSERT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(parseJson(testing::readText(rewritten)).get<Suppression>(), store.snapshot());
    // The reader is no rubber stamp: a third item fails it.
    auto json = parseJson(*AtomicFile::read(url()));
    json["records"]["term:kubernetes"]["evidence"].push_back(json["records"]["term:kubernetes"]["evidence"][0]);
    testing::writeText(url(), json.dump());
    EXPECT_NE(testing::runSonioxChecker({"suppression", url().string(), rewritten.string()}).status, 0);
}

TEST(SonioxContextLandingTest, LandedAndAdverseTerms) {
    using SonioxContextLanding::evaluate;
    // The two texts differ in one word: Kubernetes was edited out, while kubectl survives in both.
    const std::string inserted = "Deploy the Kubernetes cluster with kubectl today.";
    const std::string finalText = "Deploy the communities cluster with kubectl today.";
    struct Case {
        const char* name;
        std::vector<std::string> terms;
        std::string raw;
        std::optional<std::string> inserted, finalText;
        SonioxContextLanding::Summary expected;
    };
    // The expected values are the number of terms, how many landed in the raw text, and the landed
    // terms that were edited out. "Kubernetes" and "kubernetes!" both count as landed, but they
    // reduce to the same word, so the first spelling alone is listed. When the whole passage is
    // rewritten, the missing term isn't held against the entry.
    const std::vector<Case> cases = {
        {"no terms", {}, "anything", inserted, finalText, {0, 0, {}}},
        {"no edit texts", {"Kubernetes"}, inserted, std::nullopt, finalText, {1, 1, {}}},
        {"two words next to each other", {"Open AI"}, "we use OPEN-ai, open ai.", std::nullopt, std::nullopt, {1, 1, {}}},
        {"a word between", {"Open AI"}, "open source ai", std::nullopt, std::nullopt, {1, 0, {}}},
        {"term without words", {"--"}, "-- --", inserted, finalText, {1, 0, {}}},
        {"removed in final", {"Kubernetes", "kubectl"}, inserted, inserted, finalText, {2, 2, {"Kubernetes"}}},
        {"same run listed once", {"Kubernetes", "kubernetes!"}, inserted, inserted, finalText, {2, 2, {"Kubernetes"}}},
        {"passage rewritten", {"Kubernetes"}, inserted, inserted, std::string("Never mind, ship it tomorrow instead."),
         {1, 1, {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(evaluate(c.terms, c.raw, c.inserted, c.finalText), c.expected) << c.name;
}

TEST(SonioxContextLandingTest, RunsAndWords) {
    using namespace SonioxContextLanding;
    EXPECT_EQ(normalizedWords("Hello, WORLD! -- it's"), (std::vector<std::string>{"hello", "world", "its"}));
    // An empty run is found even in an empty text, yet the "--" case above expects no landing. A
    // term without words therefore can't be judged by this result alone.
    EXPECT_TRUE(containsRun({}, {}));
    EXPECT_FALSE(containsRun({"a", "b"}, {"a"}));
    EXPECT_TRUE(containsRun({"b", "c"}, {"a", "b", "c"}));
    EXPECT_FALSE(containsRun({"a", "c"}, {"a", "b", "c"}));
}

} // namespace
} // namespace scrivet
