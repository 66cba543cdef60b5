#pragma once
// The developer mode "--cli <file.wav> [--term Canonical:variant ...]": one WAV file through the
// whole take pipeline against the batch speech and chat API, with a dictionary made up on the
// command line; prints the raw and cleaned texts and three timings as one JSON object.

#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Groq/GroqClient.hpp"
#include "ScrivetMac/App/ModeContext.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

namespace BatchAPI {
// The batch service's root URL, and the variable (environment or ".env") that points it elsewhere,
// for instance at the loopback test backend.
inline constexpr std::string_view defaultBaseURL = "https://api.groq.com/openai/v1";
inline constexpr std::string_view baseURLVariable = "GROQ_BASE_URL";

// The client configuration of the modes that call the batch API directly.
GroqClient::Config config(const SecretStore& secrets, std::string userAgent);
} // namespace BatchAPI

namespace CLIRunner {

inline constexpr std::string_view usageText = "usage: ScrivetMac --cli <file.wav> [--term Canonical:variant ...]";
inline constexpr std::string_view userAgent = "Scrivet/0.1 (macOS-cli)";

// What one run gathered from the pipeline's events.
struct Tally {
    std::string raw;
    std::string cleaned;
    bool usedLLM = false;
    double finalSeconds = 0;
    double firstCleanSeconds = 0;
    double totalSeconds = 0;
};

// One "--term" value as a canonical form and its variants; nothing when it holds no text at all.
struct Term {
    std::string canonical;
    std::vector<std::string> variants;
    bool operator==(const Term&) const = default;
};
std::optional<Term> parseTerm(std::string_view value);

// The command-line dictionary: every "--term" that has a value after it, as a manual entry.
UserDictionary dictionary(const std::vector<std::string>& args);

// The result object: pretty-printed with sorted keys, without the final line feed.
std::string resultText(const Tally& tally);

// Runs the mode and returns the process's exit status (0, 1 or 2).
int run(const ModeContext& context);

} // namespace CLIRunner
} // namespace scrivet
