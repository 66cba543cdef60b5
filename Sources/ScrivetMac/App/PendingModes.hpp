#pragma once
// The developer modes whose subsystems are not built yet: the hosted-backend modes, recording,
// insertion and the device list. Each reads its command line as it will when it runs (usage errors
// exit with 2, a missing backend environment with 3), then says plainly that it is not available
// yet and exits with a failure status of its own.

#include "ScrivetCore/Durability/DurableTakeRequestSnapshot.hpp"
#include "ScrivetCore/Model/Models.hpp"
#include "ScrivetMac/App/ModeContext.hpp"

#include <string>
#include <string_view>

namespace scrivet {

namespace BackendCLIRunner {

inline constexpr std::string_view backendUsage = "usage: ScrivetMac --cli-backend <file.wav>";
inline constexpr std::string_view chunkedUsage =
    "usage: ScrivetMac --cli-chunked <file.wav> [--engine parakeet|groq] [--realtime]";
inline constexpr std::string_view enhanceUsage = "usage: ScrivetMac --enhance \"text\" [--mode clean|polished|structured]";
inline constexpr std::string_view environmentMissing = "need SUPABASE_URL/ANON_KEY + SCRIVET_TEST_EMAIL/PASSWORD";

// "--engine parakeet" gives parakeet, anything else groq.
TranscriptionEngine backendEngine(const std::vector<std::string>& args);
// "--engine groq" gives groq, anything else parakeet.
TranscriptionEngine chunkedEngine(const std::vector<std::string>& args);
// The replay parameters: "--gate", "--silence", "--min-chunk" and "--max-chunk" over the defaults.
ChunkedTranscriptionParameters chunkParameters(const std::vector<std::string>& args);
// The value of "--mode" as a clean-up style; polished for anything else.
FormattingMode enhanceMode(const std::vector<std::string>& args);
// The backend URL and key, the test e-mail and the test password are all there.
bool environmentComplete(const ModeContext& context);

int run(const ModeContext& context);
int runChunked(const ModeContext& context);
int runEnhance(const ModeContext& context);

} // namespace BackendCLIRunner

namespace RecordRunner {
inline constexpr double defaultSeconds = 6;
// The number after "--record", else 6.
double duration(const std::vector<std::string>& args);
int run(const ModeContext& context);
} // namespace RecordRunner

namespace InsertRunner {
inline constexpr std::string_view usageText = "usage: ScrivetMac --insert \"text\"";
int run(const ModeContext& context);
} // namespace InsertRunner

// "--list-mics".
int runListMics(const ModeContext& context);

// The line that says a mode cannot run in this build yet, and why.
std::string unavailableLine(std::string_view what, std::string_view missing);

} // namespace scrivet
