/*
 * Builds a benchmark run configuration from environment variables, all or nothing: one missing or
 * invalid required value yields none rather than a partly filled result. Resolution passes the
 * build and switch gates first, then gathers the values, then derives the run label from five of
 * them and checks it. The feature switch and the account hash are computed from the finished
 * configuration on demand.
 */
#include "ScrivetCore/Model/LatencyBenchmark.hpp"

#include "ScrivetCore/Support/Hashing.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <initializer_list>

namespace scrivet {
namespace {

using Environment = std::map<std::string, std::string>;

// A required variable: present and not blank; the value kept untrimmed. With accepted values given,
// the untrimmed value must be one of them.
std::optional<std::string> required(const Environment& environment, const char* name,
                                    std::initializer_list<std::string_view> accepted = {}) {
    const auto found = environment.find(name);
    if (found == environment.end() || Text::isBlank(found->second)) return std::nullopt;
    // The comparison is exact, so " aa" or "AA" fails where "aa" passes.
    if (accepted.size() != 0 &&
        std::find(accepted.begin(), accepted.end(), std::string_view(found->second)) == accepted.end())
        return std::nullopt;
    return found->second;
}

// Only the exact text "1" counts as on; "true" or "1 " leaves the switch off.
bool isSwitchOn(const Environment& environment, const char* name) {
    const auto found = environment.find(name);
    return found != environment.end() && found->second == "1";
}

} // namespace

bool LatencyBenchmarkRunConfiguration::isValidRunLabel(std::string_view label) {
    if (label.empty() || label.size() > 240) return false;
    // Explicit ranges keep the test independent of the locale and reject every byte of a non-ASCII
    // character. Dots and slashes fail too, so a label cannot express a path.
    return std::all_of(label.begin(), label.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

std::optional<LatencyBenchmarkRunConfiguration>
LatencyBenchmarkRunConfiguration::resolve(const std::map<std::string, std::string>& environment, bool debugBuild) {
    if (!debugBuild || environment.empty()) return std::nullopt;
    if (!isSwitchOn(environment, "VELMORA_LATENCY_TRACE") || !isSwitchOn(environment, "VELMORA_LATENCY_BENCHMARK_MODE"))
        return std::nullopt;

    auto provider = required(environment, "VELMORA_LATENCY_PROVIDER", {"groq", "deterministic_local"});
    auto phase = required(environment, "VELMORA_LATENCY_PHASE", {"aa", "ab"});
    auto scenario = required(environment, "VELMORA_LATENCY_SCENARIO");
    auto pairID = required(environment, "VELMORA_LATENCY_PAIR_ID");
    auto arm = required(environment, "VELMORA_LATENCY_ARM", {"control", "candidate"});
    auto outputPath = required(environment, "VELMORA_LATENCY_JSONL");
    auto binaryID = required(environment, "VELMORA_LATENCY_BINARY_ID");
    auto deviceID = required(environment, "VELMORA_LATENCY_DEVICE_ID");
    auto inputRoute = required(environment, "VELMORA_LATENCY_INPUT_ROUTE");
    auto pairOrder = required(environment, "VELMORA_LATENCY_PAIR_ORDER", {"control_candidate", "candidate_control"});
    const auto pairIndexText = required(environment, "VELMORA_LATENCY_PAIR_INDEX");
    if (!provider || !phase || !scenario || !pairID || !arm || !outputPath || !binaryID || !deviceID || !inputRoute ||
        !pairOrder || !pairIndexText)
        return std::nullopt;

    // The whole untrimmed text: a sign, then digits, and nothing else.
    const auto pairIndex = Text::decimalInteger(*pairIndexText);
    // An index of 0 is valid; "-1" parses as an integer and is turned away here.
    if (!pairIndex || *pairIndex < 0) return std::nullopt;

    // Kept apart from the required values because only the "groq" provider insists on an account.
    // A "deterministic_local" run resolves without one, yet still carries it when it is given.
    std::optional<std::string> account;
    if (const auto found = environment.find("VELMORA_LATENCY_ACCOUNT_ID");
        found != environment.end() && !Text::isBlank(found->second))
        account = found->second;
    if (*provider == "groq" && !account) return std::nullopt;

    // For example "groq-ab-short-p1-control". It must be built before the moves below empty its
    // parts.
    std::string label = *provider + "-" + *phase + "-" + *scenario + "-" + *pairID + "-" + *arm;
    // This is also the only character check on the scenario and the pair id, which have no list of
    // accepted values: a scenario of "short text" fails here because of its blank.
    if (!isValidRunLabel(label)) return std::nullopt;

    return LatencyBenchmarkRunConfiguration{
        .provider = std::move(*provider),
        .phase = std::move(*phase),
        .scenario = std::move(*scenario),
        .pairID = std::move(*pairID),
        .arm = std::move(*arm),
        .outputPath = std::move(*outputPath),
        .binaryID = std::move(*binaryID),
        .deviceID = std::move(*deviceID),
        .inputRoute = std::move(*inputRoute),
        .pairOrder = std::move(*pairOrder),
        .pairIndex = *pairIndex,
        .runLabel = std::move(label),
        .expectedAccountID = std::move(account),
    };
}

// In an "aa" run both arms leave the feature off, so the two arms run alike.
bool LatencyBenchmarkRunConfiguration::featureEnabled() const { return phase == "ab" && arm == "candidate"; }

std::optional<std::string> LatencyBenchmarkRunConfiguration::expectedAccountSHA256() const {
    if (!expectedAccountID) return std::nullopt;
    // Lower-casing first gives the same hash for account ids that differ only in case.
    return Sha256::hex(Text::lowercased(*expectedAccountID));
}

} // namespace scrivet
