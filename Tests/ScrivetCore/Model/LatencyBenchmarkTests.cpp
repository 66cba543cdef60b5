// The latency benchmark's run configuration resolved from the environment: every variable's rule,
// the debug-build gate, the run label, the A/B switch and the expected account's digest.

#include "ScrivetCore/Model/LatencyBenchmark.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace scrivet {
namespace {

using Environment = std::map<std::string, std::string>;

// The baseline that resolves, and from which the other tests depart by a few variables. Its path
// is wrapped in blanks, some values hold inner blanks or accents, and the account is in mixed
// case, so unwanted trimming or folding would show in the resolved fields.
Environment validEnvironment() {
    return {
        {"VELMORA_LATENCY_TRACE", "1"},
        {"VELMORA_LATENCY_BENCHMARK_MODE", "1"},
        {"VELMORA_LATENCY_PROVIDER", "groq"},
        {"VELMORA_LATENCY_PHASE", "ab"},
        {"VELMORA_LATENCY_SCENARIO", "short_note"},
        {"VELMORA_LATENCY_PAIR_ID", "p-007"},
        {"VELMORA_LATENCY_ARM", "candidate"},
        {"VELMORA_LATENCY_JSONL", " /tmp/Bench runs/ü.jsonl "},
        {"VELMORA_LATENCY_BINARY_ID", "build 4711"},
        {"VELMORA_LATENCY_DEVICE_ID", "Jürgen's laptop"},
        {"VELMORA_LATENCY_INPUT_ROUTE", "built-in mic"},
        {"VELMORA_LATENCY_PAIR_ORDER", "candidate_control"},
        {"VELMORA_LATENCY_PAIR_INDEX", "3"},
        {"VELMORA_LATENCY_ACCOUNT_ID", "QA.Bench@Example.COM"},
    };
}

// The account variable is left out on purpose: whether it is needed depends on the provider, which
// the parameterised cases cover. Each name here must be present in the baseline, or erasing it
// below would prove nothing.
const std::vector<std::string> requiredNames = {
    "VELMORA_LATENCY_TRACE",     "VELMORA_LATENCY_BENCHMARK_MODE", "VELMORA_LATENCY_PROVIDER",
    "VELMORA_LATENCY_PHASE",     "VELMORA_LATENCY_SCENARIO",       "VELMORA_LATENCY_PAIR_ID",
    "VELMORA_LATENCY_ARM",       "VELMORA_LATENCY_JSONL",          "VELMORA_LATENCY_BINARY_ID",
    "VELMORA_LATENCY_DEVICE_ID", "VELMORA_LATENCY_INPUT_ROUTE",    "VELMORA_LATENCY_PAIR_ORDER",
    "VELMORA_LATENCY_PAIR_INDEX",
};

// The run label is derived, not read: provider, phase, scenario, pair ID and arm joined by
// hyphens, giving groq-ab-short_note-p-007-candidate. The output path keeps its outer blanks,
// since blankness is only a test for refusal and not a reason to trim.
TEST(LatencyBenchmarkRunConfiguration, AValidEnvironmentResolvesEveryFieldUntrimmed) {
    const auto config = LatencyBenchmarkRunConfiguration::resolve(validEnvironment(), true);
    // Stops the test when nothing resolved, because the lines after it dereference the optional.
    ASSERT_TRUE(config);
    const LatencyBenchmarkRunConfiguration expected{
        .provider = "groq",
        .phase = "ab",
        .scenario = "short_note",
        .pairID = "p-007",
        .arm = "candidate",
        .outputPath = " /tmp/Bench runs/ü.jsonl ",
        .binaryID = "build 4711",
        .deviceID = "Jürgen's laptop",
        .inputRoute = "built-in mic",
        .pairOrder = "candidate_control",
        .pairIndex = 3,
        .runLabel = "groq-ab-short_note-p-007-candidate",
        .expectedAccountID = "QA.Bench@Example.COM",
    };
    EXPECT_EQ(*config, expected);
}

TEST(LatencyBenchmarkRunConfiguration, ReleaseBuildsAndEmptyEnvironmentsResolveNothing) {
    // The second argument is the debug-build gate. The same environment resolves when it is true,
    // so the gate alone causes this refusal.
    EXPECT_FALSE(LatencyBenchmarkRunConfiguration::resolve(validEnvironment(), false));
    EXPECT_FALSE(LatencyBenchmarkRunConfiguration::resolve({}, true));
}

TEST(LatencyBenchmarkRunConfiguration, EachRequiredVariableMissingOrBlankResolvesNothing) {
    for (const auto& name : requiredNames) {
        // nullopt stands for a variable that is not set at all. The last value is a no-break space
        // followed by a line separator, so blankness has to be judged on Unicode white space and
        // not just on ASCII blanks.
        for (const auto& value : std::vector<std::optional<std::string>>{std::nullopt, "", " \t\n", "\u00a0\u2028"}) {
            // A fresh copy for each value keeps exactly one variable broken at a time, so a
            // refusal can be traced to the name in the failure message.
            Environment environment = validEnvironment();
            if (value) environment[name] = *value; else environment.erase(name);
            EXPECT_FALSE(LatencyBenchmarkRunConfiguration::resolve(environment, true))
                << name << (value ? " = \"" + *value + "\"" : " missing");
        }
    }
}

// One departure from the baseline and whether the result still resolves. Several variables may
// change together, as when the provider is switched and the account erased.
struct VariableCase {
    const char* what;
    std::map<std::string, std::optional<std::string>> changes; // nullopt erases the variable
    bool resolves;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// VariableCase. It makes reports show the case's label and not the raw bytes of the struct.
void PrintTo(const VariableCase& c, std::ostream* out) { *out << c.what; }

class LatencyBenchmarkVariables : public testing::TestWithParam<VariableCase> {};

// Applies the changes to a fresh baseline and checks only whether a configuration comes back; the
// values of its fields are checked in the other tests.
TEST_P(LatencyBenchmarkVariables, ResolveOnlyWithAcceptedValues) {
    Environment environment = validEnvironment();
    for (const auto& [name, value] : GetParam().changes) {
        if (value) environment[name] = *value; else environment.erase(name);
    }
    EXPECT_EQ(LatencyBenchmarkRunConfiguration::resolve(environment, true).has_value(), GetParam().resolves)
        << GetParam().what;
}

// Switches and named choices must match exactly, without trimming or case folding. The pair index
// is a plain decimal from 0 up that may carry a plus sign; 9223372036854775808 is 2^63, one more
// than a signed 64-bit integer holds. The scenario and pair ID refuse blanks, dots, slashes and
// accents, and the joined label may reach 240 bytes but not 241.
INSTANTIATE_TEST_SUITE_P(
    Cases, LatencyBenchmarkVariables,
    testing::Values(
        VariableCase{"trace set to true", {{"VELMORA_LATENCY_TRACE", "true"}}, false},
        VariableCase{"trace with a blank", {{"VELMORA_LATENCY_TRACE", "1 "}}, false},
        VariableCase{"benchmark mode 0", {{"VELMORA_LATENCY_BENCHMARK_MODE", "0"}}, false},
        VariableCase{"provider with a trailing blank", {{"VELMORA_LATENCY_PROVIDER", "groq "}}, false},
        VariableCase{"provider in capitals", {{"VELMORA_LATENCY_PROVIDER", "GROQ"}}, false},
        VariableCase{"provider deterministic_local", {{"VELMORA_LATENCY_PROVIDER", "deterministic_local"}}, true},
        VariableCase{"unknown provider", {{"VELMORA_LATENCY_PROVIDER", "openai"}}, false},
        VariableCase{"phase aa", {{"VELMORA_LATENCY_PHASE", "aa"}}, true},
        VariableCase{"phase with a leading blank", {{"VELMORA_LATENCY_PHASE", " aa"}}, false},
        VariableCase{"arm control", {{"VELMORA_LATENCY_ARM", "control"}}, true},
        VariableCase{"unknown arm", {{"VELMORA_LATENCY_ARM", "treatment"}}, false},
        VariableCase{"pair order control_candidate", {{"VELMORA_LATENCY_PAIR_ORDER", "control_candidate"}}, true},
        VariableCase{"unknown pair order", {{"VELMORA_LATENCY_PAIR_ORDER", "control-candidate"}}, false},
        VariableCase{"pair index 0", {{"VELMORA_LATENCY_PAIR_INDEX", "0"}}, true},
        VariableCase{"pair index +12", {{"VELMORA_LATENCY_PAIR_INDEX", "+12"}}, true},
        VariableCase{"pair index -1", {{"VELMORA_LATENCY_PAIR_INDEX", "-1"}}, false},
        VariableCase{"pair index 1.5", {{"VELMORA_LATENCY_PAIR_INDEX", "1.5"}}, false},
        VariableCase{"pair index with a trailing blank", {{"VELMORA_LATENCY_PAIR_INDEX", "3 "}}, false},
        VariableCase{"pair index with a leading blank", {{"VELMORA_LATENCY_PAIR_INDEX", " 3"}}, false},
        VariableCase{"pair index in hex", {{"VELMORA_LATENCY_PAIR_INDEX", "0x10"}}, false},
        VariableCase{"pair index past 64 bits", {{"VELMORA_LATENCY_PAIR_INDEX", "9223372036854775808"}}, false},
        VariableCase{"groq without an account", {{"VELMORA_LATENCY_ACCOUNT_ID", std::nullopt}}, false},
        VariableCase{"groq with a blank account", {{"VELMORA_LATENCY_ACCOUNT_ID", "  "}}, false},
        VariableCase{"deterministic_local without an account",
                     {{"VELMORA_LATENCY_PROVIDER", "deterministic_local"}, {"VELMORA_LATENCY_ACCOUNT_ID", std::nullopt}},
                     true},
        VariableCase{"scenario with a blank", {{"VELMORA_LATENCY_SCENARIO", "short note"}}, false},
        VariableCase{"scenario with a dot", {{"VELMORA_LATENCY_SCENARIO", "short.note"}}, false},
        VariableCase{"scenario with an accent", {{"VELMORA_LATENCY_SCENARIO", "café"}}, false},
        VariableCase{"pair id with a slash", {{"VELMORA_LATENCY_PAIR_ID", "../p1"}}, false},
        // "groq-ab-" + scenario + "-p-007-candidate" is 24 bytes besides the scenario.
        VariableCase{"label of 240 bytes", {{"VELMORA_LATENCY_SCENARIO", std::string(216, 'x')}}, true},
        VariableCase{"label of 241 bytes", {{"VELMORA_LATENCY_SCENARIO", std::string(217, 'x')}}, false},
        VariableCase{"unrelated variables", {{"PATH", "/usr/bin"}, {"VELMORA_LATENCY_EXTRA", "x"}}, true}),
    [](const testing::TestParamInfo<VariableCase>& param) {
        // GoogleTest accepts only ASCII letters, digits and underscores here, so every other
        // character becomes an underscore: "pair index +12" turns into pair_index__12. Two labels
        // that differ only in punctuation would collide, and parameterised test names must be
        // unique within the suite.
        std::string name;
        // The cast matters because std::isalnum is undefined for negative values, which a plain
        // char can hold for bytes above 127.
        for (const char c : std::string(param.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// With this provider a blank account is no reason to refuse the run, but it must come out as
// absent and not as the text " \t". The digest follows suit, so blanks are never hashed.
TEST(LatencyBenchmarkRunConfiguration, DeterministicLocalKeepsNoBlankAccount) {
    Environment environment = validEnvironment();
    environment["VELMORA_LATENCY_PROVIDER"] = "deterministic_local";
    environment["VELMORA_LATENCY_ACCOUNT_ID"] = " \t";
    const auto config = LatencyBenchmarkRunConfiguration::resolve(environment, true);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->expectedAccountID, std::nullopt);
    EXPECT_EQ(config->expectedAccountSHA256(), std::nullopt);
    EXPECT_EQ(config->runLabel, "deterministic_local-ab-short_note-p-007-candidate");
}

// Walks all four pairings of phase and arm. In an aa run both arms stay off, so the candidate arm
// alone is not enough to switch the feature on.
TEST(LatencyBenchmarkRunConfiguration, OnlyTheCandidateArmOfAnABRunEnablesTheFeature) {
    struct Case {
        const char* phase;
        const char* arm;
        bool enabled;
    };
    for (const Case c : {Case{"ab", "candidate", true}, Case{"ab", "control", false}, Case{"aa", "candidate", false},
                         Case{"aa", "control", false}}) {
        Environment environment = validEnvironment();
        environment["VELMORA_LATENCY_PHASE"] = c.phase;
        environment["VELMORA_LATENCY_ARM"] = c.arm;
        const auto config = LatencyBenchmarkRunConfiguration::resolve(environment, true);
        ASSERT_TRUE(config);
        EXPECT_EQ(config->featureEnabled(), c.enabled) << c.phase << " " << c.arm;
    }
}

// Digests from Python: hashlib.sha256(account.lower().encode()).hexdigest().
TEST(LatencyBenchmarkRunConfiguration, TheAccountDigestIsOfTheLowerCasedId) {
    // The second account holds a capital letter outside ASCII. Lowering only A to Z would leave it
    // as it is and give another digest, so this row checks that the folding covers Unicode.
    struct Case {
        const char* account;
        const char* digest;
    };
    for (const Case c : {Case{"QA.Bench@Example.COM", "433cc1f3e841a90c3f351c0bd583608261ef56a90cdaa0f03a22e76f9c614925"},
                         Case{"José.Ñúñez@Exämple.org", "7a03f1f8ff65806bca95a0995b539370760c53064c05936658126a08d83d41ff"}}) {
        Environment environment = validEnvironment();
        environment["VELMORA_LATENCY_ACCOUNT_ID"] = c.account;
        const auto config = LatencyBenchmarkRunConfiguration::resolve(environment, true);
        ASSERT_TRUE(config);
        // The ID itself stays as it was given; lower-casing applies to the digest's input only.
        EXPECT_EQ(config->expectedAccountID, c.account);
        EXPECT_EQ(config->expectedAccountSHA256(), c.digest) << c.account;
    }
}

} // namespace
} // namespace scrivet
