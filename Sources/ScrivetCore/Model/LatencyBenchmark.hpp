#pragma once
// The run configuration of a paired latency benchmark: which provider is measured, A/A or A/B, which
// arm of the pair this process is, where the results go and which device, build and input route made
// them, read from the VELMORA_LATENCY_* variables. A configuration exists only when a debug build
// asks for it and every variable is present and valid; the application resolves it as a release
// build, so there it is always none.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

struct LatencyBenchmarkRunConfiguration {
    // Every text is the variable's value as given, untrimmed.
    std::string provider;   // "groq" or "deterministic_local"
    std::string phase;      // "aa" or "ab"
    std::string scenario;
    std::string pairID;
    std::string arm;        // "control" or "candidate"
    std::string outputPath; // the run's JSON Lines output; only carried
    std::string binaryID;
    std::string deviceID;
    std::string inputRoute;
    std::string pairOrder;  // "control_candidate" or "candidate_control"
    std::int64_t pairIndex = 0;
    std::string runLabel;   // provider-phase-scenario-pairID-arm
    std::optional<std::string> expectedAccountID;

    bool operator==(const LatencyBenchmarkRunConfiguration&) const = default;

    // The environment's configuration, or none unless `debugBuild` is true and the mode is fully
    // and validly requested.
    static std::optional<LatencyBenchmarkRunConfiguration> resolve(const std::map<std::string, std::string>& environment,
                                                                   bool debugBuild);

    // Only the candidate arm of an A/B run turns the feature under test on.
    bool featureEnabled() const;
    // SHA-256 of the lower-cased expected account id as 64 lower-case hex digits; none without one.
    std::optional<std::string> expectedAccountSHA256() const;

    // Whether a run label may name one plain folder: 1 to 240 bytes of ASCII letters, digits, "_"
    // and "-".
    static bool isValidRunLabel(std::string_view label);
};

} // namespace scrivet
