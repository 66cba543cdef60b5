// Term proposals against the test backend: the request body, the reading of a lenient answer, the
// candidate verdicts, the one refresh after a 401, and the learning-contract negotiation.

#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"
#include "Support/TestBackend/TestBackendTerms.hpp"

#include "Support/AccountFakes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivet {
namespace {

using Json = nlohmann::json;
using test::TestTermsBackend;

class TermProposalsTest : public ::testing::Test {
protected:
    // The negotiated learning contract is static state shared by all providers, so a fallback
    // reached in one test would change the requests of the next without this reset.
    void SetUp() override { BackendProvider::resetLearningContractNegotiation(); }
    BackendProvider provider() { return BackendProvider({functions.baseURL(), "anon-key"}, tokens, client, clock); }
    // Returns the bodies in the order they were sent. Parsing throws on invalid JSON, so a
    // malformed request fails the test here.
    std::vector<Json> sentBodies() const {
        std::vector<Json> bodies;
        for (const auto& call : terms.calls()) bodies.push_back(Json::parse(call.body));
        return bodies;
    }

    SystemClock clock;
    // The backend comes before the two helpers that take a reference to it, as members are
    // initialized in declaration order.
    test::TestBackend backend;
    test::TestFunctionsBackend functions{backend};
    TestTermsBackend terms{backend};
    std::shared_ptr<HttpClient> client = makeCurlHttpClient();
    std::shared_ptr<test::FakeTokens> tokens = std::make_shared<test::FakeTokens>();
};

TEST_F(TermProposalsTest, TheRequestCarriesCandidatesOnlyWhenThereAreSome) {
    // One scripted answer serves both calls below, since the last one repeats. The two results
    // therefore differ only because of what was sent.
    terms.script({TestTermsBackend::answer({{"candidates", Json::array({{{"term", "k8s"}, {"keep", true}}})}})});
    auto client = provider();
    const auto without = client.proposeTermsAnswer("inserted text", "final text");
    EXPECT_TRUE(without.candidateVerdicts.empty()) << "no candidates sent, none read";
    const auto with = client.proposeTermsAnswer("a", "b", std::vector<std::string>{"K8s"});
    // "K8s" was sent and "k8s" came back: terms match without regard to case, and the verdict is
    // keyed by the lowercase form.
    EXPECT_EQ(with.candidateVerdicts, (std::map<std::string, bool>{{"k8s", true}}));
    const auto bodies = sentBodies();
    ASSERT_EQ(bodies.size(), 2u);
    // Compares the whole object, so a candidates key, even an empty one, would fail here.
    EXPECT_EQ(bodies[0], (Json{{"inserted", "inserted text"}, {"final", "final text"},
                               {"learningContract", "contextual-versioned-v3"}}));
    EXPECT_EQ(bodies[1]["candidates"], Json::array({"K8s"}));
    const auto request = terms.calls()[0];
    EXPECT_EQ(request.header("Authorization"), "Bearer token-1");
    EXPECT_EQ(request.header("apikey"), "anon-key");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
}

TEST_F(TermProposalsTest, ProposalsAndTheVerdictAreReadLeniently) {
    terms.script({TestTermsBackend::answer({
        {"proposals", Json::array({
                          {{"misheard", "cube"}, {"correct", "Kube"}, {"confidence", 0.9}, {"learningPolicy", "pin"}},
                          {{"misheard", "x"}},
                          {{"correct", ""}},
                          {{"correct", "Only"}},
                          {{"correct", "Whole"}, {"confidence", 1}, {"learningPolicy", ""}},
                          "not an object",
                      })},
        {"verdict", "Accepted"},
    })});
    const auto answer = provider().proposeTermsAnswer("a", "b");
    // Three of the six entries survive. A proposal needs a non-empty correct form, which drops the
    // second and third, and the bare string is skipped. "Only" gets an empty misheard form and the
    // default confidence of 0.5, the integer 1 reads as 1.0, and an empty policy counts as none.
    const std::vector<TermProposal> expected = {
        {"cube", "Kube", 0.9, "pin"},
        {"", "Only", 0.5, std::nullopt},
        {"", "Whole", 1.0, std::nullopt},
    };
    EXPECT_EQ(answer.proposals, expected);
    EXPECT_EQ(answer.verdict, std::nullopt) << "verdicts match exactly";

    terms.script({TestTermsBackend::answer({{"verdict", "deny"}})});
    EXPECT_EQ(provider().proposeTermsAnswer("a", "b").verdict, ProposerVerdict::deny);
    terms.script({test::ScriptedResponse::text(200, "not json")});
    EXPECT_EQ(provider().proposeTermsAnswer("a", "b"), TermProposerAnswer{}) << "a 2xx body that is not JSON reads as empty";
    // proposeTerms returns just the proposals, whatever verdict comes with them.
    terms.script({TestTermsBackend::answer({{"proposals", Json::array({{{"correct", "Y"}}})}, {"verdict", "silence"}})});
    EXPECT_EQ(provider().proposeTerms("a", "b"), (std::vector<TermProposal>{{"", "Y", 0.5, std::nullopt}}));
}

TEST(TermProposalCandidates, ConsistentVerdictsOfSentTermsCountAndContradictionsDoNot) {
    // "KUBE" and "kube" agree, so they merge into one verdict. "helm" gets true, false, true and
    // stays out: a later agreement does not undo a contradiction. The numeric keep for "zoë" is
    // not a boolean and is ignored, so it does not contradict the false that follows.
    const Json answer = Json::array({
        {{"term", "KUBE"}, {"keep", true}},
        {{"term", "kube"}, {"keep", true}},
        {{"term", "helm"}, {"keep", true}},
        {{"term", "helm"}, {"keep", false}},
        {{"term", "helm"}, {"keep", true}},
        {{"term", "unsent"}, {"keep", true}},
        {{"term", "zoë"}, {"keep", 1}},
        {{"term", "Zoë"}, {"keep", false}},
        "junk",
        {{"keep", true}},
    });
    const std::vector<std::string> sent = {"Kube", "Helm", "ZOË"};
    // The key "zoë" comes from "ZOË", so case folding has to reach beyond ASCII.
    EXPECT_EQ(BackendProvider::candidateVerdicts(&answer, sent),
              (std::map<std::string, bool>{{"kube", true}, {"zoë", false}}));
    EXPECT_TRUE(BackendProvider::candidateVerdicts(&answer, {}).empty());
    // An answer that is not an array, or no answer at all, gives no verdicts rather than an error.
    const Json object = Json::object();
    EXPECT_TRUE(BackendProvider::candidateVerdicts(&object, sent).empty());
    EXPECT_TRUE(BackendProvider::candidateVerdicts(nullptr, sent).empty());
}

TEST_F(TermProposalsTest, A401IsRefreshedOnceAndASecondFails) {
    terms.script({test::ScriptedResponse::json(401, "{}"), TestTermsBackend::answer({{"verdict", "accepted"}})});
    EXPECT_EQ(provider().proposeTermsAnswer("a", "b").verdict, ProposerVerdict::accepted);
    EXPECT_EQ(terms.calls()[1].header("Authorization"), "Bearer refreshed-1");

    // Drops the requests of the first part so the count below covers only the failing call.
    backend.clearRequests();
    // The single scripted 401 repeats, so the retry with the refreshed token is rejected too.
    terms.script({test::ScriptedResponse::json(401, "{\"e\":1}")});
    try {
        provider().proposeTermsAnswer("a", "b");
        // Without this line a call that wrongly succeeded would pass the test unnoticed.
        ADD_FAILURE() << "nothing thrown";
    } catch (const ScrivetError& error) {
        EXPECT_EQ(error, ScrivetError::http(401, "{\"e\":1}"));
    }
    EXPECT_EQ(terms.calls().size(), 2u);
    // The counter spans the whole test: one refresh for the call that recovered and one for the
    // call that failed. The second 401 does not cause another refresh.
    EXPECT_EQ(tokens->refreshCount.load(), 2);
}

// With the default contracts, an answer that acknowledges nothing must not cost a second request:
// two calls send two bodies.
TEST_F(TermProposalsTest, WithEqualContractsNothingIsRenegotiated) {
    EXPECT_EQ(BackendProvider::learningContractRetry("contextual-versioned-v3", std::nullopt), std::nullopt);
    terms.script({TestTermsBackend::answer({})}); // no acknowledgement
    provider().proposeTermsAnswer("a", "b");
    provider().proposeTermsAnswer("a", "b");
    for (const auto& body : sentBodies()) EXPECT_EQ(body["learningContract"], "contextual-versioned-v3");
    EXPECT_EQ(terms.calls().size(), 2u);
}

TEST_F(TermProposalsTest, AnUnacknowledgedContractFallsBackUntilTheNegotiationIsReset) {
    // The arguments are the contract sent, the one acknowledged and the fallback. Acknowledging a
    // different contract counts as not acknowledging the one sent.
    EXPECT_EQ(BackendProvider::learningContractRetry("v4", "v4", "v3"), std::nullopt);
    EXPECT_EQ(BackendProvider::learningContractRetry("v4", "v9", "v3"), "v3");
    auto client = provider();
    client.setLearningContracts("v4", "v3");

    terms.script({TestTermsBackend::answer({{"learningContract", "v4"}})});
    client.proposeTermsAnswer("a", "b");
    // The first answer lacks the acknowledgement, so the same call goes out again with v3 and
    // receives the second answer.
    terms.script({TestTermsBackend::answer({}), TestTermsBackend::answer({{"verdict", "deny"}})});
    EXPECT_EQ(client.proposeTermsAnswer("a", "b").verdict, ProposerVerdict::deny) << "the retry's answer stands";
    client.proposeTermsAnswer("a", "b");
    // Static, yet it affects the existing client: its next call tries v4 again.
    BackendProvider::resetLearningContractNegotiation();
    client.proposeTermsAnswer("a", "b");

    std::vector<std::string> contracts;
    for (const auto& body : sentBodies()) contracts.push_back(body["learningContract"]);
    // By call: v4 acknowledged; v4 unacknowledged, then v3; v3 directly, as the fallback is
    // remembered; and after the reset v4, then v3 again, because the repeated last answer
    // acknowledges nothing.
    EXPECT_EQ(contracts, (std::vector<std::string>{"v4", "v4", "v3", "v3", "v4", "v3"}));
}

} // namespace
} // namespace scrivet
