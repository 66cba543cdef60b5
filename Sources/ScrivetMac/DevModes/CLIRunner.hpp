#pragma once
// The developer mode "--cli <file.wav> [--term Canonical:variant ...]": one WAV file through the
// whole take pipeline against the batch speech and chat API, with a dictionary made up on the
// command line; prints the raw and cleaned texts and three timings as one JSON object.

#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Groq/GroqClient.hpp"
#include "ScrivetCore/Pipeline/PipelineEvent.hpp"
#include "ScrivetMac/DevModes/ModeContext.hpp"

#include <functional>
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

// Runs one take's canonical WAV data through the take pipeline against the batch API, biased by
// `dictionary` (polished clean-up, English, engine groq), and hands each event to `onEvent` in order.
// Throws what building the client (no key) or the event stream throws.
void runWholeFile(const ModeContext& context, std::string userAgent, std::string wav, UserDictionary dictionary,
                  const std::function<void(const PipelineEvent&)>& onEvent);
} // namespace BatchAPI

namespace CLIRunner {

// The usage line after "usage: <program> ".
inline constexpr std::string_view usageArguments = "--cli <file.wav> [--term Canonical:variant,variant ...]";
inline constexpr std::string_view userAgent = "Scrivet/0.1 (linux-cli)";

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

// The "--term" values, in order; the operand of "--cli" is not one. Each "--term" takes the next
// argument as "Canonical:variant,variant" ("Acme:" for a term without variants). Throws
// CommandLine::UsageError for a "--term" without a value, a value without a colon, or one that
// names no term (":", ",:").
std::vector<Term> terms(const std::vector<std::string>& args);

// The command-line dictionary: every term of terms(args) as a manual entry added at the clock's time.
UserDictionary dictionary(const std::vector<std::string>& args, const Clock& clock);

// The result object: pretty-printed with sorted keys, without the final line feed.
std::string resultText(const Tally& tally);

// Runs the mode and returns the process's exit status: 0, 2 for a refused command line, 1 for
// anything else (an unreadable file, data that is not canonical WAV or holds no samples, no key, a
// failed service).
int run(const ModeContext& context);

} // namespace CLIRunner
} // namespace scrivet
