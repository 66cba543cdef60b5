#include "ScrivetMac/App/PendingModes.hpp"

#include "ScrivetCore/Backend/SupabaseAuth.hpp"
#include "ScrivetCore/Support/SecretStore.hpp"

#include <filesystem>
#include <fstream>
#include <ostream>

namespace scrivet {
namespace {

bool readable(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    std::ifstream file(path, std::ios::binary);
    return file.good();
}

int usage(const ModeContext& context, std::string_view text) {
    *context.err << text << '\n';
    return ExitStatus::usage;
}

int missingEnvironment(const ModeContext& context) {
    *context.err << BackendCLIRunner::environmentMissing << '\n';
    return ExitStatus::environment;
}

int unavailable(const ModeContext& context, std::string_view what, std::string_view missing, int status) {
    *context.err << unavailableLine(what, missing) << '\n';
    return status;
}

} // namespace

std::string unavailableLine(std::string_view what, std::string_view missing) {
    return std::string(what) + " is not available yet: " + std::string(missing) + " is not built in this version";
}

namespace BackendCLIRunner {

TranscriptionEngine backendEngine(const std::vector<std::string>& args) {
    return CommandLine::valueAfter(args, "--engine") == "parakeet" ? TranscriptionEngine::parakeet
                                                                   : TranscriptionEngine::groq;
}

TranscriptionEngine chunkedEngine(const std::vector<std::string>& args) {
    return CommandLine::valueAfter(args, "--engine") == "groq" ? TranscriptionEngine::groq
                                                               : TranscriptionEngine::parakeet;
}

ChunkedTranscriptionParameters chunkParameters(const std::vector<std::string>& args) {
    const auto defaults = ChunkedTranscriptionParameters::defaults();
    ChunkedTranscriptionParameters parameters = defaults;
    parameters.shortDictationGateSeconds = CommandLine::numberAfter(args, "--gate", defaults.shortDictationGateSeconds);
    parameters.silenceGapSeconds = CommandLine::numberAfter(args, "--silence", defaults.silenceGapSeconds);
    parameters.minChunkSeconds = CommandLine::numberAfter(args, "--min-chunk", defaults.minChunkSeconds);
    parameters.maxChunkSeconds = CommandLine::numberAfter(args, "--max-chunk", defaults.maxChunkSeconds);
    return parameters;
}

FormattingMode enhanceMode(const std::vector<std::string>& args) {
    const auto raw = CommandLine::valueAfter(args, "--mode");
    return raw ? fromRaw<FormattingMode>(*raw).value_or(FormattingMode::polished) : FormattingMode::polished;
}

bool environmentComplete(const ModeContext& context) {
    const SecretStore secrets = context.secretStore();
    return SupabaseConfigs::fromSecrets(secrets) && secrets.value("SCRIVET_TEST_EMAIL") &&
           secrets.value("SCRIVET_TEST_PASSWORD");
}

int run(const ModeContext& context) {
    const auto path = CommandLine::valueAfter(context.args, "--cli-backend");
    if (!path || !readable(*path)) return usage(context, backendUsage);
    if (!environmentComplete(context)) return missingEnvironment(context);
    return unavailable(context, "--cli-backend", "the hosted-backend pipeline mode", ExitStatus::failure);
}

int runChunked(const ModeContext& context) {
    const auto path = CommandLine::valueAfter(context.args, "--cli-chunked");
    if (!path || !readable(*path)) return usage(context, chunkedUsage);
    if (!environmentComplete(context)) return missingEnvironment(context);
    return unavailable(context, "--cli-chunked", "the live chunked transcription session", ExitStatus::failure);
}

int runEnhance(const ModeContext& context) {
    if (!CommandLine::valueAfter(context.args, "--enhance")) return usage(context, enhanceUsage);
    if (!environmentComplete(context)) return missingEnvironment(context);
    return unavailable(context, "--enhance", "the hosted-backend clean-up mode", ExitStatus::failure);
}

} // namespace BackendCLIRunner

namespace RecordRunner {

double duration(const std::vector<std::string>& args) {
    return CommandLine::numberAfter(args, "--record", defaultSeconds);
}

int run(const ModeContext& context) {
    return unavailable(context, "--record", "microphone capture", ExitStatus::captureFailed);
}

} // namespace RecordRunner

namespace InsertRunner {

int run(const ModeContext& context) {
    if (!CommandLine::valueAfter(context.args, "--insert")) return usage(context, usageText);
    return unavailable(context, "--insert", "text insertion into the focused application", ExitStatus::failure);
}

} // namespace InsertRunner

int runListMics(const ModeContext& context) {
    return unavailable(context, "--list-mics", "the input device list", ExitStatus::failure);
}

} // namespace scrivet
