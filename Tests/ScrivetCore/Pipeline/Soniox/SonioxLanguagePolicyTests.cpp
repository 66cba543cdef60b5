/*
 * Runs tables of language codes and hints through the policy functions and compares each whole
 * result with an expected value. Plans, eligibility verdicts and base codes are plain values with
 * no shared state, so rows are independent. The last test takes both result types through JSON and
 * back.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxLanguagePolicy.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivet {
namespace {

using namespace SonioxLanguagePolicy;
using Mode = SonioxFirstStreamContextMode;
using Strings = std::vector<std::string>;

TEST(SonioxLanguagePolicyTest, ConfigPlans) {
    const Strings terms = {"Kubernetes", "Grafana", "kubectl"};
    struct Case {
        const char* name;
        Strings codes;
        Mode mode;
        ConfigPlan expected;
    };
    // An empty code list becomes {"en"}, and of these rows only that one keeps the terms.
    const std::vector<Case> cases = {
        {"no codes", {}, Mode::dictionaryTermsV2, {{"en"}, true, false, terms}},
        {"two codes", {"en", "de"}, Mode::dictionaryTermsV2, {{"en", "de"}, true, true, {}}},
        {"en-US is not normalized", {"en-US"}, Mode::dictionaryTermsV2, {{"en-US"}, true, false, {}}},
        {"mode none", {"en"}, Mode::none, {{"en"}, true, false, {}}},
        {"german", {"de"}, Mode::dictionaryTermsV2, {{"de"}, true, false, {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(config(c.codes, c.mode, terms), c.expected) << c.name;
}

TEST(SonioxLanguagePolicyTest, Eligibility) {
    struct Case {
        const char* name;
        Strings hints;
        std::set<std::string> supported;
        Eligibility expected;
    };
    // " EN_gb " is trimmed, lowercased and cut at the underscore to "en". The normalized list is
    // filled in even when the verdict is false. "auto" is refused although the set holds it, and
    // "-en" has an empty base, so it adds no entry.
    const std::vector<Case> cases = {
        {"normalized and supported", {" EN_gb ", "fr"}, {"en", "fr"}, {true, {"en", "fr"}}},
        {"empty supported set", {" EN_gb ", "fr"}, {}, {false, {"en", "fr"}}},
        {"auto", {"auto"}, {"auto", "en"}, {false, {"auto"}}},
        {"leading hyphen", {"-en"}, {"en"}, {false, {}}},
        {"no hints", {}, {"en"}, {false, {}}},
        {"one unsupported", {"en", "xx"}, {"en"}, {false, {"en", "xx"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(eligibility(c.hints, c.supported), c.expected) << c.name;
    EXPECT_EQ(normalizeBaseCode("EN_us"), "en");
    EXPECT_EQ(normalizeBaseCode(""), "");
}

TEST(SonioxLanguagePolicyTest, JsonFormsRequireEveryKey) {
    const ConfigPlan plan{{"en"}, true, false, {"a"}};
    EXPECT_EQ(Json(plan).get<ConfigPlan>(), plan);
    const Eligibility eligible{true, {"en"}};
    EXPECT_EQ(Json(eligible).get<Eligibility>(), eligible);
    // A missing key and a wrongly typed element must both surface as ScrivetError, not as the JSON
    // library's own exception.
    EXPECT_THROW(Json::parse(R"({"supported":true})").get<Eligibility>(), ScrivetError);
    EXPECT_THROW(Json::parse(R"({"supported":true,"normalized":[1]})").get<Eligibility>(), ScrivetError);
}

} // namespace
} // namespace scrivet
