#pragma once
// The developer modes that run the take machinery against the hosted backend, signed in with a test
// account's password:
//   "--cli-backend <file.wav> [--engine parakeet|groq]"   a WAV file through the take pipeline
//   "--cli-chunked <file.wav> ..."                          a WAV file replayed into a chunked session
//                                                           as if recorded, then finished as at stop
//   "--enhance \"text\" [--mode clean|polished|structured]" the clean-up of a text
// The session lives only in memory for the run: nothing is refreshed, stored or signed out, and the
// password, the tokens and the Authorization header are never printed.

#include "ScrivetCore/Account/TokenProvider.hpp"
#include "ScrivetCore/Durability/DurableTakeRequestSnapshot.hpp"
#include "ScrivetCore/Model/Models.hpp"
#include "ScrivetMac/DevModes/ModeContext.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::BackendCLIRunner {

// The usage lines after "usage: <program> ".
inline constexpr std::string_view backendUsageArguments = "--cli-backend <file.wav> [--engine parakeet|groq]";
inline constexpr std::string_view chunkedUsageArguments =
    "--cli-chunked <file.wav> [--engine parakeet|groq] [--realtime] [--gate s] [--silence s] [--min-chunk s] "
    "[--max-chunk s]";
inline constexpr std::string_view enhanceUsageArguments = "--enhance \"text\" [--mode clean|polished|structured]";
inline constexpr std::string_view environmentMissing = "need SUPABASE_URL/ANON_KEY + SCRIVET_TEST_EMAIL/PASSWORD";
inline constexpr std::string_view via = "supabase-edge-functions";

// The signed-in session's access token, handed out as it is: a refresh after a rejection asks for
// it again and gets the same token.
// Thread safety: immutable; used from any thread.
struct StaticToken final : TokenProvider {
    explicit StaticToken(std::string token) : token(std::move(token)) {}
    std::string accessToken(const CancelToken& = {}) override { return token; }
    std::string token;
};

// The option readers refuse what they cannot use with CommandLine::UsageError saying why; the
// mode's own operand is never read as an option.
// "--engine parakeet|groq" of "--cli-backend"; groq when absent.
TranscriptionEngine backendEngine(const std::vector<std::string>& args);
// "--engine parakeet|groq" of "--cli-chunked"; parakeet when absent.
TranscriptionEngine chunkedEngine(const std::vector<std::string>& args);
// The replay parameters: "--gate", "--silence", "--min-chunk" and "--max-chunk" (seconds above 0)
// over the defaults. Also refused: values that break the chunking rules (validateChunkingParameters:
// overlap < minimum <= maximum chunk, ...).
ChunkedTranscriptionParameters chunkParameters(const std::vector<std::string>& args);
// "--mode clean|polished|structured" of "--enhance"; polished when absent.
FormattingMode enhanceMode(const std::vector<std::string>& args);
// The backend URL and key, the test e-mail and the test password are all there.
bool environmentComplete(const ModeContext& context);

// 16-bit samples from byte 44 on, little-endian, each divided by 32768; the header is not read (the
// modes check it first with CanonicalWAVCheck), a trailing odd byte is dropped, and data of fewer
// than 45 bytes holds no sample.
std::vector<float> decodeWAV(std::string_view data);

// The replay feeds 0.1 s blocks at 16 kHz; paced at real time, it pauses 100 ms after each.
inline constexpr std::size_t replayBlockSamples = 1600;
inline constexpr std::chrono::milliseconds replayBlockPause{100};
using Sleeper = std::function<void(std::chrono::nanoseconds)>;
// Hands `samples` to `append` in consecutive blocks of replayBlockSamples, the last one shorter.
// With a sleeper, sleeps replayBlockPause after every block, the last one included; a sleep that
// throws (fails or is cancelled) is ignored and the feeding goes on.
void feedReplay(std::span<const float> samples, const std::function<void(std::span<const float>)>& append,
                const Sleeper& sleeper);

// The result object of "--cli-backend": pretty-printed with sorted keys, without the final line feed.
std::string backendResultText(const std::string& raw, const std::string& cleaned);
// What "--cli-chunked" reports.
struct ChunkedReport {
    TranscriptionEngine engine = TranscriptionEngine::parakeet;
    bool realtime = false;
    double audioSeconds = 0;
    double postStopSeconds = 0;
    std::string raw;
    std::string cleaned;
};
// The result object of "--cli-chunked" (its seven keys; "via" is "--cli-backend"'s), pretty-printed
// with sorted keys, without the final line feed.
std::string chunkedResultText(const ChunkedReport& report);
// The line of "--enhance": "[<mode>] " and the cleaned text trimmed, without the line feed.
std::string enhanceLine(FormattingMode mode, std::string_view cleaned);

// Each runs its mode and returns the process's exit status: 0; 2 for a refused command line or a
// WAV file that cannot be read or is not canonical; 3 without the test account's environment; 1 for
// a file without samples or a failed sign-in or service.
int run(const ModeContext& context);
int runChunked(const ModeContext& context);
int runEnhance(const ModeContext& context);

} // namespace scrivet::BackendCLIRunner
