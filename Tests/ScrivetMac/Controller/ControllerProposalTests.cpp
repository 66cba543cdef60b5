// The arbiter's question after a held edit, against the test backend's term arbiter: verdicts and
// candidate verdicts on the held entries, applied proposals, a failed call, a 401 then success, an
// Undo while a gated reply waits, and the removal of fragments a learned phrase covers.

#include "ControllerLearningFixture.hpp"

#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "Support/AccountFakes.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"
#include "Support/TestBackend/TestBackendTerms.hpp"

#include <nlohmann/json.hpp>

namespace scrivet::test {
namespace {

using Json = nlohmann::json;
using learningtest::dictionaryOf;
using learningtest::entryOf;

// Every test here goes over real HTTP to the test backend. A test scripts the replies on `terms`,
// starts the question through a held edit or directly, and calls awaitAnswer() before it looks at
// the dictionary.
class ControllerProposalTest : public ControllerLearningTest {
protected:
    ControllerProposalTest() {
        // A static call, so what it resets is shared by all providers of the process; without it
        // the outcome of one test could depend on which test ran before.
        BackendProvider::resetLearningContractNegotiation();
        controller->setMakeProposer(
            [this](const std::shared_ptr<OwnerBoundTokenProvider>& owner) { return makeProposer(owner); });
    }
    // The arbiter client the controller is given, which notes the lease it was made with.
    std::shared_ptr<TermProposer> makeProposer(const std::shared_ptr<OwnerBoundTokenProvider>& owner) {
        // The provider below is built on the fixture's own `tokens`, so the lease shows up nowhere
        // else; noting it here is what lets a test check which one the controller passed.
        askedWith = owner;
        return std::make_shared<BackendProvider>(SupabaseConfig{functions.baseURL(), "anon-key"}, tokens, client, *clock);
    }
    // Waits for the answer's summary line, then for what the main queue still has to do.
    void awaitAnswer() {
        // A failing ASSERT in a helper returns from the helper only, and the test goes on. After a
        // timeout, the expectations that follow fail as well.
        ASSERT_TRUE(runUntil([&] { return !linesStarting("proposer: ").empty() && !summaries().empty(); }));
        // The summary is not the last step: the line "held=1 released=1" comes after it, so the
        // queue must be drained before the dictionary or the notices are read.
        mainQueue.runUntilIdle();
    }
    // Failure, release and skip lines share the prefix "proposer: ", so the count and verdict
    // wording picks out the one line that closes an answer.
    std::vector<std::string> summaries() const {
        std::vector<std::string> found;
        for (const auto& line : linesStarting("proposer: "))
            if (line.find(" proposal(s) verdict=") != std::string::npos) found.push_back(line);
        return found;
    }
    bool has(const std::string& term) const { return bool(store->dictionary.value()[EntryID::forTerm(term)]); }
    // A history edit that holds the new entry "Kubernetes" for the arbiter.
    void teachHeldEdit() {
        // The ladder returns the held term as learned although it is not stored yet, so the return
        // value alone does not prove an entry exists; the second assertion checks the store
        // itself.
        const auto held = controller->learning().runLearningLadder(takeText, correctedText, false, lease);
        ASSERT_EQ(held, std::vector<std::string>{"Kubernetes"});
        ASSERT_FALSE(has("Kubernetes")) << "held back while the arbiter is asked";
    }

    // Declared before the two objects built on it, so it is constructed first and destroyed last.
    // Keep this order.
    TestBackend backend;
    TestFunctionsBackend functions{backend};
    TestTermsBackend terms{backend};
    std::shared_ptr<HttpClient> client = makeCurlHttpClient();
    std::shared_ptr<FakeTokens> tokens = std::make_shared<FakeTokens>();
    std::shared_ptr<OwnerBoundTokenProvider> askedWith;
};

TEST_F(ControllerProposalTest, TheVerdictDecidesWhetherTheHeldEntryIsReleased) {
    // In this table a held entry is withheld by "deny" and by an accepted verdict with keep=false;
    // silence and an answer without a verdict release it. The "accepted, kept" row answers in
    // lower case and still matches the held "Kubernetes", which keeps its own spelling.
    const struct {
        const char* name;
        Json answer;
        std::string summary;
        bool released;
    } cases[] = {
        {"deny", {{"verdict", "deny"}}, "verdict=deny held=1 candidates=1 kept=0 dropped=0", false},
        {"silence", {{"verdict", "silence"}}, "verdict=silence held=1 candidates=1 kept=0 dropped=0", true},
        {"none", Json::object(), "verdict=none held=1 candidates=1 kept=0 dropped=0", true},
        {"accepted, kept", {{"verdict", "accepted"}, {"candidates", {{{"term", "kubernetes"}, {"keep", true}}}}},
         "verdict=accepted held=1 candidates=1 kept=1 dropped=0", true},
        {"accepted, dropped", {{"verdict", "accepted"}, {"candidates", {{{"term", "Kubernetes"}, {"keep", false}}}}},
         "verdict=accepted held=1 candidates=1 kept=0 dropped=1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setDictionary(UserDictionary());
        // Saving the empty dictionary also clears the file. Otherwise "accepted, dropped" would
        // find the "Kubernetes" that "accepted, kept" wrote just before it.
        store->saveDictionary();
        // A summary left over from the previous case would satisfy awaitAnswer() at once, before
        // this case's reply has arrived.
        logSink->clear();
        learnedNotices.clear();
        sync->pushes = 0;
        // The reply must be scripted first, because the edit itself sends the question.
        terms.script({TestTermsBackend::answer(c.answer)});
        teachHeldEdit();
        awaitAnswer();

        EXPECT_EQ(summaries(), std::vector<std::string>{"proposer: 0 proposal(s) " + c.summary});
        EXPECT_TRUE(logged(std::string("proposer: held=1 released=") + (c.released ? "1" : "0")));
        EXPECT_EQ(has("Kubernetes"), c.released);
        EXPECT_EQ(dictionaryFile().find("Kubernetes") != std::string::npos, c.released);
        // Holding an entry pushes nothing; the single push belongs to the release.
        EXPECT_EQ(sync->pushes, c.released ? 1 : 0);
        ASSERT_EQ(learnedNotices.size(), c.released ? 1u : 0u);
        if (c.released) {
            EXPECT_EQ(learnedNotices[0].terms, std::vector<std::string>{"Kubernetes"});
            ASSERT_EQ(learnedNotices[0].createdEntries.size(), 1u);
            EXPECT_EQ(learnedNotices[0].createdEntries[0].canonical, "Kubernetes");
        }
        // The calls of earlier cases are not cleared in this loop, so the last one is this case's
        // request. It names the held term exactly as the ladder returned it.
        EXPECT_EQ(Json::parse(terms.calls().back().body)["candidates"], Json::array({"Kubernetes"}));
    }
    // Two shared pointers are equal only when they point to the same object, so an equal copy of
    // the lease would fail here.
    EXPECT_EQ(askedWith, lease) << "the arbiter's client is built on the ladder's lease";
}

TEST_F(ControllerProposalTest, AnAppliedProposalIsLoggedSavedPushedAndAnnouncedAfterA401) {
    // Replies are used in order: the first request gets the 401, and the repeated one gets the
    // proposal.
    terms.script({ScriptedResponse::json(401, R"({"error":"expired"})"),
                  TestTermsBackend::answer({{"proposals", {{{"misheard", "kubernetis rollout"},
                                                            {"correct", "Kubernetes Rollout"},
                                                            {"confidence", 0.85}}}},
                                            {"verdict", "accepted"}})});
    teachHeldEdit();
    awaitAnswer();
    EXPECT_EQ(tokens->refreshCount, 1);
    // The last request carries the refreshed token, which shows that the retry did not reuse the
    // rejected one.
    EXPECT_EQ(terms.calls().back().header("Authorization"), "Bearer refreshed-1");
    EXPECT_TRUE(logged("proposer: \"kubernetis rollout\" -> \"Kubernetes Rollout\" conf=0.85 "
                       "learned=[\"Kubernetes Rollout\"]"));
    EXPECT_TRUE(has("Kubernetes Rollout"));
    EXPECT_FALSE(has("Kubernetes")) << "the held entry is covered by the learned phrase";
    // The phrase and the settling of the held entry share one push and one notice, although the
    // answer touches both.
    EXPECT_EQ(sync->pushes, 1);
    ASSERT_EQ(learnedNotices.size(), 1u);
    EXPECT_EQ(learnedNotices[0].terms, std::vector<std::string>{"Kubernetes Rollout"});
}

TEST_F(ControllerProposalTest, AFailedCallStillSettlesTheHeldEntriesWithoutAVerdict) {
    // An error status ends up like an empty answer: verdict none, and the held entry is released
    // rather than lost.
    terms.script({ScriptedResponse::json(500, R"({"error":"boom"})")});
    teachHeldEdit();
    awaitAnswer();
    const auto lines = linesStarting("proposer: ");
    // The three lines are indexed below, and their order is part of the check: the failure, the
    // summary, then the settlement.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("proposer: failed \u2014 ")) << lines[0];
    EXPECT_EQ(lines[1], "proposer: 0 proposal(s) verdict=none held=1 candidates=1 kept=0 dropped=0");
    EXPECT_EQ(lines[2], "proposer: held=1 released=1");
    EXPECT_TRUE(has("Kubernetes"));
}

TEST_F(ControllerProposalTest, NothingIsAppliedAfterAnUndoOrUnderAnotherAccount) {
    // Both passes end in the same refusal for different reasons. The rotation runs second, and
    // adopt(lease) puts the account back at the start of each pass.
    for (const bool undo : {true, false}) {
        SCOPED_TRACE(undo ? "undo before the answer" : "account generation rotated");
        adopt(lease);
        setDictionary(dictionaryOf({{"Grafana", 0.5}}));
        logSink->clear();
        learnedNotices.clear();
        Gate gate;
        ScriptedResponse reply = TestTermsBackend::answer(
            {{"proposals", {{{"misheard", "kubernetis"}, {"correct", "Kubernetes"}, {"confidence", 0.9}}}},
             {"verdict", "accepted"}});
        // The body is copied into a gated piece first and emptied afterwards, so the answer stays
        // in flight until the gate opens. In the opposite order the piece would be empty.
        reply.pieces = {BodyPiece{reply.body, {}, gate}};
        reply.body.clear();
        terms.script({reply});
        // The strengthened entry is announced at once (the first chip); the new one is held.
        const auto learned = controller->learning().runLearningLadder("Then ask kubernetis about the graffana rollout.",
                                                           "Then ask Kubernetes about the Grafana rollout.", false, lease);
        ASSERT_EQ(learned, (std::vector<std::string>{"Kubernetes", "Grafana"}));
        ASSERT_EQ(learnedNotices.size(), 1u);
        // Taken before the Undo, so the comparison at the end also shows that the Undo changes no
        // entry here; what it does is mark the observation so that the answer is refused.
        const UserDictionary beforeAnswer = store->dictionary.value();
        // The other branch keeps the same owner and changes only the generation, which is enough
        // to refuse the answer.
        if (undo)
            controller->undoLearnedEntries(learnedNotices[0].createdEntries, *learnedNotices[0].observationID, lease,
                                           sync);
        else
            controller->setCorrectionLearningAccount(controller->learning().correctionLearningOwnerID(),
                                                     Uuid::random());
        gate.open();
        awaitAnswer();

        // The answer is still received, counted and summarised; it is refused only when it would
        // be applied.
        EXPECT_EQ(summaries(), std::vector<std::string>{
                                   "proposer: 1 proposal(s) verdict=accepted held=1 candidates=1 kept=0 dropped=0"});
        EXPECT_EQ(linesStarting("proposer: skipped").back(),
                  undo ? "proposer: skipped \u2014 this learning observation was undone"
                       : "proposer: skipped \u2014 account generation rotated");
        EXPECT_EQ(store->dictionary.value(), beforeAnswer);
        EXPECT_FALSE(has("Kubernetes")) << "the held entry is not restored";
        EXPECT_EQ(learnedNotices.size(), 1u);
    }
}

// The question is built by hand instead of through the ladder, so each case controls exactly which
// fragments belong to the observation.
TEST_F(ControllerProposalTest, FragmentsTheLearnedPhraseCoversAreRemovedWhenUntouched) {
    const DictionaryEntry kube = entryOf({"Kubernetes", 0.5});
    const DictionaryEntry rollout = entryOf({"Rollout", 0.5});
    // The dictionary is the same in all cases, so this fragment differs from the stored entry by
    // its provenance alone.
    const DictionaryEntry manualKube = entryOf({"Kubernetes", 0.5, EntryProvenance::manual});
    const struct {
        const char* name;
        std::vector<DictionaryEntry> fragments;
        bool engine;
        bool removes;
        // The IDs the engine was asked to remove, not those that went: the refused case still
        // expects the request for `kube`.
        std::vector<EntryID> removed;
        // Without a value the case expects no fragment line at all, which separates having nothing
        // to remove from a removal that was put off.
        std::optional<std::string> line;
    } cases[] = {
        {"untouched fragments go", {kube, rollout}, true, true, {kube.id(), rollout.id()}, std::nullopt},
        {"a manualKube entry stays", {manualKube}, true, true, {}, std::nullopt},
        {"a refused removal is logged", {kube}, true, false, {kube.id()},
         "proposer: fragment subsumption deferred \u2014 tombstone admission failed"},
        {"no engine", {kube}, false, true, {}, "proposer: fragment subsumption deferred \u2014 sync seam unavailable"},
        {"the holding's empty list removes nothing", {}, true, true, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setDictionary(dictionaryOf({{"Kubernetes", 0.5}, {"Rollout", 0.5}}));
        logSink->clear();
        sync->removals.clear();
        sync->removes = c.removes;
        terms.script({TestTermsBackend::answer(
            {{"proposals", {{{"misheard", "kubernetis rollout"}, {"correct", "Kubernetes Rollout"}, {"confidence", 1.0}}}}})});
        TakeLearning::ArbiterQuestion question;
        question.inserted = "Then ask kubernetis rollout now.";
        question.final = "Then ask Kubernetes Rollout now.";
        question.observationID = Uuid::random();
        question.sameObservationCreatedEntries = c.fragments;
        question.proposer = makeProposer(lease);
        question.sessionLease = lease;
        if (c.engine) question.syncEngine = sync;
        controller->learning().proposeTermsFromEdit(question);
        awaitAnswer();

        EXPECT_TRUE(logged("proposer: \"kubernetis rollout\" -> \"Kubernetes Rollout\" conf=1.0 "
                           "learned=[\"Kubernetes Rollout\"]"));
        // All fragments go in one request: the first case expects a single list holding both IDs,
        // not two lists of one.
        EXPECT_EQ(sync->removals, c.removed.empty() ? std::vector<std::vector<EntryID>>{}
                                                    : std::vector<std::vector<EntryID>>{c.removed});
        EXPECT_EQ(linesStarting("proposer: fragment"),
                  c.line ? std::vector<std::string>{*c.line} : std::vector<std::string>{});
    }
}

} // namespace
} // namespace scrivet::test
