/*
 * Checks how a term proposer behaves when it implements just the plain question, and how its
 * proposals travel to and from JSON. Calls go through a TermProposer reference, so the inherited
 * proposeTermsAnswer has to reach the fake's proposeTerms, which records its arguments and throws
 * on demand. The JSON tests compare against literal text, which makes the key names part of the
 * contract.
 */
#include "ScrivetCore/Model/TermProposer.hpp"

#include "Support/ThrownErrors.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivet {
namespace {

// A proposer that answers only the plain question and remembers what reached it.
class PlainProposer : public TermProposer {
public:
    std::vector<TermProposal> proposeTerms(const std::string& inserted, const std::string& final, CancelToken) override {
        // Recorded before the throw, so a failing call is remembered as well; the test therefore
        // compares this list before it sets failing.
        asked.emplace_back(inserted, final);
        if (failing) throw ScrivetError::timeout();
        return {{"koob cuttle", "kubectl", 0.9, std::nullopt}};
    }
    std::vector<std::pair<std::string, std::string>> asked;
    bool failing = false;
};

TEST(TermProposerTest, PlainProposerAnswersWithoutVerdictsAndPassesFailuresOn) {
    PlainProposer plain;
    TermProposer& proposer = plain;
    const auto answer = proposer.proposeTermsAnswer("we use koob cuttle", "we use kubectl", {"kubectl", "Helm"});
    // The known terms passed in do not reach the plain question. The missing verdict and the empty
    // last list are what the base class fills in.
    EXPECT_EQ(answer, (TermProposerAnswer{{{"koob cuttle", "kubectl", 0.9, std::nullopt}}, std::nullopt, {}}));
    EXPECT_EQ(plain.asked, (std::vector<std::pair<std::string, std::string>>{{"we use koob cuttle", "we use kubectl"}}));
    plain.failing = true;
    EXPECT_EQ(test::scrivetErrorOf([&] { proposer.proposeTermsAnswer("a", "b", {"x"}); }), ScrivetError::timeout());
}

TEST(TermProposerTest, VerdictsAndAnswersCompareByEveryField) {
    // Parsing is exact: a different case or a leading space gives nullopt, with no trimming or
    // folding.
    for (const char* raw : {"Accepted", "ACCEPTED", "maybe", "", " deny"}) EXPECT_EQ(fromRaw<ProposerVerdict>(raw), std::nullopt) << raw;
    EXPECT_EQ(fromRaw<ProposerVerdict>("silence"), ProposerVerdict::silence);
    // The two answers differ only in the verdict, so equality that skipped it would fail here.
    EXPECT_NE((TermProposerAnswer{{}, std::nullopt, {{"kube", true}}}),
              (TermProposerAnswer{{}, ProposerVerdict::silence, {{"kube", true}}}));
}

TEST(TermProposalJsonTest, WritesPolicyOnlyWhenPresentAndReadsBack) {
    const TermProposal plain{"koob cuttle", "kubectl", 0.75, std::nullopt};
    const Json written = plain;
    // Comparing parsed values ignores key order but not an extra key: a learningPolicy written as
    // null would fail.
    EXPECT_EQ(written, Json::parse(R"({"misheard": "koob cuttle", "correct": "kubectl", "confidence": 0.75})"));
    EXPECT_EQ(written.get<TermProposal>(), plain);
    const TermProposal withPolicy{"", "Zoë Quinlan", 1, std::string("contextual")};
    EXPECT_EQ(Json(withPolicy).get<TermProposal>(), withPolicy);
    // A null policy reads as an absent one, and an unknown key is ignored.
    EXPECT_EQ(Json::parse(R"({"misheard": "a", "correct": "b", "confidence": 1, "learningPolicy": null, "extra": [1]})")
                  .get<TermProposal>(),
              (TermProposal{"a", "b", 1, std::nullopt}));
    // JSON has no NaN, so the conversion itself must throw.
    EXPECT_THROW(Json(TermProposal{"a", "b", std::numeric_limits<double>::quiet_NaN(), std::nullopt}), std::invalid_argument);
}

TEST(TermProposalJsonTest, RefusesMissingOrMistypedFieldsNamingThem) {
    struct Case {
        const char* json;
        const char* field;
    };
    const std::vector<Case> cases = {
        {R"({"misheard": "a", "correct": "b"})", "confidence"},
        {R"({"misheard": "a", "correct": "b", "confidence": "0.5"})", "confidence"},
        {R"({"correct": "b", "confidence": 0.5})", "misheard"},
        {R"({"misheard": "a", "correct": 7, "confidence": 0.5})", "correct"},
        {R"({"misheard": "a", "correct": "b", "confidence": 0.5, "learningPolicy": 3})", "learningPolicy"},
        {R"(["a", "b", 0.5])", "term proposal"},
    };
    for (const auto& c : cases) {
        const auto error = test::scrivetErrorOf([&] { (void)Json::parse(c.json).get<TermProposal>(); });
        // The wrong type is refused, not converted: the string "0.5" is no confidence.
        EXPECT_TRUE(error.is<ScrivetError::Decoding>()) << c.json;
        EXPECT_NE(error.text().find(c.field), std::string::npos) << c.json << ": " << error.text();
    }
}

} // namespace
} // namespace scrivet
