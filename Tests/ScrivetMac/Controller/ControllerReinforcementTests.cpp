// The passive learning of a kept take: the fallback timer, firing once with or without the field's
// final value, and the evidence each way records.

#include "ControllerLearningFixture.hpp"

#include "ScrivetCore/Addresses/AddressWinLedgerStore.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxContextSuppressionStore.hpp"
#include "ScrivetCore/Store/SonioxContextSuppressionStoreUpkeep.hpp"

#include <filesystem>

namespace scrivet::test {
namespace {

using learningtest::dictionaryOf;

const std::string kept = "Mail zoe.quinlan@example.com about the Kubernetes rollout.";
// Differs from the kept text in the two ways the tests rely on: the address is spelled out in
// words, and "kubernetis" was misheard. "rollout" is the same in both, so the raw transcript
// confirms it.
const std::string spoken = "mail zoe dot quinlan at example dot com about the kubernetis rollout";

// Prepares the record of one kept take without recording one. Tests change `pending` where needed,
// call arm(), and then let the timer, the end of the window or a direct call fire it.
class ControllerReinforcementTest : public ControllerLearningTest {
protected:
    ControllerReinforcementTest() {
        setDictionary(dictionaryOf({{"rollout", 0.5}, {"Kubernetes", 0.7}}));
        pending.token = Uuid::random();
        pending.evidenceID = "TAKE-1";
        pending.insertedText = kept;
        pending.rawTranscript = spoken;
        pending.excludedTerms = {"KUBERNETES"}; // an echo term, in another case
        // The misheard form comes first, then the term. A recorded pair can be found in the
        // dictionary file by its misheard form.
        pending.recoveredPairs = {{"kubernetis", "Kubernetes"}};
        pending.insertedAt = clock->now();
    }
    void arm() { controller->learning().setPendingReinforcement(pending); }
    // A missing entry gives -1, far from the scores used here, so it fails the comparison instead
    // of passing for a low score.
    double score(const std::string& term) const {
        const auto entry = store->dictionary.value()[EntryID::forTerm(term)];
        return entry ? entry->score : -1;
    }
    std::filesystem::path ledgerFile() const { return folder.path() / "store" / AddressWinLedgerStore::filename; }

    PendingReinforcement pending;
};

TEST_F(ControllerReinforcementTest, TheFallbackFires30SecondsLaterWithoutAValue) {
    arm();
    controller->learning().scheduleReinforceFallback(30);
    // 29.9 s and then 0.1 s make exactly 30 s, so the record is seen both just before and just
    // after the timer fires.
    advance(29900ms);
    EXPECT_TRUE(controller->learning().pendingReinforcement());
    // The short prefix covers both "recorded" and "reinforce".
    EXPECT_TRUE(linesStarting("re").empty());
    advance(100ms);

    EXPECT_FALSE(controller->learning().pendingReinforcement());
    EXPECT_EQ(learning(), (std::vector<std::string>{
                              "recorded ASR-recovered confusions: [\"Kubernetes\"]",
                              "reinforce (deferred, raw-confirmed): [\"rollout\"] \u2014 excluded 1",
                          }))
        << "no address wins without the field's value";
    // One confirmed use raises the score by 0.05, from 0.5 to 0.55.
    EXPECT_NEAR(score("rollout"), 0.55, 1e-9);
    EXPECT_NEAR(score("Kubernetes"), 0.7, 1e-9) << "an echo term is never reinforced by its own take";
    EXPECT_NE(dictionaryFile().find("kubernetis"), std::string::npos);
    EXPECT_EQ(sync->pushes, 2);
    // The ledger is written only when the field's final value is known, so the timer must not
    // create the file.
    EXPECT_FALSE(std::filesystem::exists(ledgerFile()));
}

TEST_F(ControllerReinforcementTest, AWindowWithoutAValueAfter30SecondsFiresAtOnceAndOnlyOnce) {
    // The insertion time was set in the constructor, so 40 s have passed when the window ends.
    // That is more than the 30 s of the fallback, and no waiting time remains.
    advance(40000ms);
    arm(); // inserted 40 s ago
    controller->learning().observationWindowEnded(kept, std::nullopt, lease);
    // Even without a delay the fallback goes through the timer, not through the call itself, so
    // the clock has to be run once.
    advance(0ms);
    EXPECT_FALSE(controller->learning().pendingReinforcement()) << "a 0 s fallback";
    EXPECT_EQ(linesStarting("reinforce (deferred, raw-confirmed)").size(), 1u);
    advance(60000ms);
    controller->learning().observationWindowEnded(kept, std::nullopt, lease);
    advance(60000ms);
    EXPECT_EQ(linesStarting("reinforce").size(), 1u) << "fired once";
}

TEST_F(ControllerReinforcementTest, AFinalValueFiresAtOnceAndTheLateFallbackFindsNothing) {
    arm();
    controller->learning().scheduleReinforceFallback(30);
    advance(10000ms);
    // The added "Draft: " lies outside the inserted text, so the ladder sees no edit, yet the
    // final value still counts as evidence: the address is noted as pending, and the log line no
    // longer says raw-confirmed.
    controller->learning().observationWindowEnded(kept, "Draft: " + kept, lease);

    EXPECT_FALSE(controller->learning().pendingReinforcement());
    EXPECT_EQ(learning(), (std::vector<std::string>{
                              "learn: skipped \u2014 inserted region unchanged",
                              "address wins: reinforced=0 created=0 pending=1",
                              "recorded ASR-recovered confusions: [\"Kubernetes\"]",
                              "reinforce (deferred): [\"rollout\"] \u2014 excluded 1",
                          }));
    EXPECT_TRUE(std::filesystem::exists(ledgerFile()));
    // Goes well past the 30 s at which the fallback was due; the record is already used, so
    // nothing is reinforced twice.
    advance(60000ms);
    EXPECT_EQ(linesStarting("reinforce").size(), 1u);
}

TEST_F(ControllerReinforcementTest, ANewTakeClearsTheRecordAndItsFallback) {
    arm();
    controller->learning().scheduleReinforceFallback(30);
    advance(10000ms);
    // Starting a take drops the record of the previous one, so the timer due 20 s later has
    // nothing left to learn from.
    startTake();
    advance(60000ms);
    EXPECT_FALSE(controller->learning().pendingReinforcement());
    EXPECT_TRUE(linesStarting("reinforce").empty());
    EXPECT_TRUE(linesStarting("recorded").empty());
    EXPECT_NEAR(score("rollout"), 0.5, 1e-9);
}

TEST_F(ControllerReinforcementTest, NothingIsLearnedSignedOutOrWithLearningOff) {
    for (const bool signedOut : {true, false}) {
        SCOPED_TRACE(signedOut ? "signed out" : "learning off");
        if (signedOut) {
            signOut();
            makeController();
        } else {
            signIn();
            makeController();
            changeSettings([](Settings& s) { s.learnFromEdits = false; });
        }
        // Cleared after the account and settings changes, so that only lines from the firing
        // itself count below.
        logSink->clear();
        arm();
        controller->learning().scheduleReinforceFallback(0);
        advance(0ms);
        // The record is used up even though nothing is learned, so it cannot be learned from
        // later, once learning is allowed again.
        EXPECT_FALSE(controller->learning().pendingReinforcement());
        EXPECT_TRUE(learning().empty());
        EXPECT_NEAR(score("rollout"), 0.5, 1e-9);
    }
}

// The store shares the realtime route's suppression; a take whose context terms landed in the raw
// transcript and that the user then removed counts against the first of them.
TEST_F(ControllerReinforcementTest, AContextTermTheUserRemovedCountsAgainstItOncePerTake) {
    // The test keeps its own pointer, so it can read the records after the store has used them.
    auto suppression = std::make_shared<SonioxContextSuppressionStore>(folder.path() / "suppression.json");
    AppStore::Options options;
    options.baseURL = folder.path() / "store";
    options.sonioxContextSuppression = std::make_shared<SonioxContextSuppressionStoreUpkeep>(suppression);
    store = std::make_unique<AppStore>(std::move(options), *clock, mainQueue, notifications, Calendar::utc());
    // The controller has to be built again to work on the new store, and the lease adopted again
    // for the new controller.
    makeController();
    adopt(lease);

    pending.insertedText = "Please ask Grafana and Helm about the rollout plan today.";
    pending.rawTranscript = "please ask grafana and helm about the rollout plan today";
    pending.contextTerms = {"Grafana", "Helm"};
    // Both context terms are in the inserted and the raw text but missing here, so each one would
    // qualify; only "Grafana", the first, is counted.
    const std::string final = "Please ask and about the rollout plan today.";
    // The evidence ID stands for the take: the second "TAKE-1" is ignored and "TAKE-2" counts
    // again, which gives two log lines for three firings.
    for (const auto* evidence : {"TAKE-1", "TAKE-1", "TAKE-2"}) {
        pending.evidenceID = evidence;
        arm();
        changeSettings([](Settings& s) { s.learnFromEdits = false; }); // this step asks no eligibility
        controller->learning().firePendingReinforcement(final);
    }
    const auto records = suppression->snapshot().records;
    EXPECT_TRUE(records.contains(EntryID::forTerm("Grafana").raw));
    EXPECT_FALSE(records.contains(EntryID::forTerm("Helm").raw)) << "only the first adverse term";
    EXPECT_EQ(linesStarting("soniox-context: ").size(), 2u) << "the repeated evidence changed nothing";
    for (const auto& line : linesStarting("soniox-context: "))
        EXPECT_TRUE(line.starts_with("soniox-context: adverse accepted; suppressed-count=")) << line;
}

} // namespace
} // namespace scrivet::test
