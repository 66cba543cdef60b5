/*
 * Runs the command-line modes that exercise the backend with a test account, and holds the option
 * parsing and output formatting they use. A mode checks its operand first, then looks for the
 * account in the secret store, and only then signs in, so a bad command line costs no network
 * traffic. The backend and enhance modes drain an event stream until it ends and print one result
 * to the output stream. Refusals and errors go to the error stream, and the returned exit status
 * tells a usage mistake, an incomplete environment and a failed run apart.
 */
#include "ScrivetMac/App/BackendCLIRunner.hpp"

#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Backend/SupabaseAuth.hpp"
#include "ScrivetCore/Pipeline/DictationPipeline.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "ScrivetCore/Support/SecretStore.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetMac/App/CanonicalWAVCheck.hpp"
#include "ScrivetMac/App/PendingModes.hpp"

#include <nlohmann/json.hpp>

#include <bit>
#include <cstring>
#include <ostream>

namespace scrivet::BackendCLIRunner {
namespace {

int usage(const ModeContext& context, std::string_view text) {
    *context.err << text << '\n';
    return ExitStatus::usage;
}

// The prefix brings its own trailing space: "backend " gives a line starting "backend error: ".
int failWith(const ModeContext& context, std::string_view prefix, const std::exception_ptr& error, int status) {
    *context.err << prefix << "error: " << pipelineErrorDescription(error) << '\n';
    return status;
}

// The file after `flag` as canonical WAV data: its bytes, or the exit status of the refusal (the
// usage text for a missing operand or an unreadable file, the error line for other data).
struct WAVOperand {
    // Empty whenever `refused` is set, so callers test `refused` before using the bytes.
    std::string bytes;
    std::optional<int> refused;
};

// A problem reported by readFile() takes precedence over checking the bytes: a file refused for
// its size comes back with no bytes, and would otherwise be described as truncated. Both kinds of
// bad data end with the usage status, although they print an error line instead of the usage text.
WAVOperand wavOperand(const ModeContext& context, std::string_view flag, std::string_view usageText,
                      std::string_view prefix) {
    const auto path = CommandLine::valueAfter(context.args, flag);
    if (!path) return {{}, usage(context, usageText)};
    auto file = CanonicalWAVCheck::readFile(*path);
    if (!file) return {{}, usage(context, usageText)};
    // The samples are read from byte 44 at 16 kHz: any other layout would be misread, not refused.
    if (const auto problem = file->problem ? file->problem : CanonicalWAVCheck::problem(file->bytes)) {
        const auto error = ScrivetError::invalidAudio(*path + " is not canonical WAV data (" +
                                                      std::string(CanonicalWAVCheck::expected) + "): " + *problem);
        return {{}, failWith(context, prefix, std::make_exception_ptr(error), ExitStatus::usage)};
    }
    return {std::move(file->bytes), std::nullopt};
}

// The test account and the backend it signs in to; complete or nothing.
struct Account {
    SupabaseConfig config;
    std::string email;
    std::string password;
};

// Stops at the first value that is absent, so callers learn that the account is incomplete but not
// which part is lacking.
std::optional<Account> account(const ModeContext& context) {
    const SecretStore secrets = context.secretStore();
    auto config = SupabaseConfigs::fromSecrets(secrets);
    if (!config) return std::nullopt;
    auto email = secrets.value("SCRIVET_TEST_EMAIL");
    if (!email) return std::nullopt;
    auto password = secrets.value("SCRIVET_TEST_PASSWORD");
    if (!password) return std::nullopt;
    return Account{std::move(*config), std::move(*email), std::move(*password)};
}

int missingEnvironment(const ModeContext& context) {
    *context.err << environmentMissing << '\n';
    return ExitStatus::environment;
}

// Signs in with the password and builds the provider around the session's access token, which
// stays in memory only.
std::shared_ptr<BackendProvider> signedInProvider(const ModeContext& context, const Account& account,
                                                  const std::shared_ptr<HttpClient>& http) {
    // Callers invoke this inside their try block, so an exception during sign-in becomes the
    // mode's error line and failure status.
    const SupabaseAuth auth(account.config, http, context.clock);
    const AuthSession session = auth.signInWithPassword(account.email, account.password);
    return std::make_shared<BackendProvider>(account.config, std::make_shared<StaticToken>(session.accessToken), http,
                                             context.clock);
}

} // namespace

// Only the exact value "parakeet" selects that engine; an absent flag or any other value falls
// back to groq.
TranscriptionEngine backendEngine(const std::vector<std::string>& args) {
    return CommandLine::valueAfter(args, "--engine") == "parakeet" ? TranscriptionEngine::parakeet
                                                                   : TranscriptionEngine::groq;
}

// The fallback is the reverse of backendEngine(): anything but "groq", including no flag, gives
// parakeet. Merging the two would change one mode's default.
TranscriptionEngine chunkedEngine(const std::vector<std::string>& args) {
    return CommandLine::valueAfter(args, "--engine") == "groq" ? TranscriptionEngine::groq
                                                               : TranscriptionEngine::parakeet;
}

// Each default is passed as the fallback for its own flag, so "--gate 5" alone changes the gate
// and leaves the other three values as they were.
ChunkedTranscriptionParameters chunkParameters(const std::vector<std::string>& args) {
    const auto defaults = ChunkedTranscriptionParameters::defaults();
    ChunkedTranscriptionParameters parameters = defaults;
    parameters.shortDictationGateSeconds = CommandLine::numberAfter(args, "--gate", defaults.shortDictationGateSeconds);
    parameters.silenceGapSeconds = CommandLine::numberAfter(args, "--silence", defaults.silenceGapSeconds);
    parameters.minChunkSeconds = CommandLine::numberAfter(args, "--min-chunk", defaults.minChunkSeconds);
    parameters.maxChunkSeconds = CommandLine::numberAfter(args, "--max-chunk", defaults.maxChunkSeconds);
    return parameters;
}

// An unknown mode name is not refused: like an absent flag, it gives polished.
FormattingMode enhanceMode(const std::vector<std::string>& args) {
    const auto raw = CommandLine::valueAfter(args, "--mode");
    return raw ? fromRaw<FormattingMode>(*raw).value_or(FormattingMode::polished) : FormattingMode::polished;
}

// Tells only that the values are present; no sign-in is tried, so wrong credentials still count as
// complete.
bool environmentComplete(const ModeContext& context) { return account(context).has_value(); }

// Converts the 16-bit samples after the header to floats from -1 up to just below 1. The header is
// skipped without being examined, so the data must already have passed the canonical check. Data
// of 44 bytes or fewer gives no samples, and an odd last byte is dropped: 49 bytes leave 5 after
// the header, which make 2 samples.
std::vector<float> decodeWAV(std::string_view data) {
    constexpr std::size_t headerSize = 44;
    if (data.size() <= headerSize) return {};
    const char* bytes = data.data() + headerSize;
    const std::size_t count = (data.size() - headerSize) / 2;
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::int16_t value;
        // WAV samples are little-endian, so a little-endian machine can copy them as they are;
        // memcpy also avoids an unaligned read. The other branch builds the value from unsigned
        // bytes, since a signed low byte would spread its sign into the high one: 0x00 then 0x80
        // gives 0x8000, which is -32768.
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&value, bytes + 2 * i, 2); // a plain load the compiler vectorizes
        } else {
            const auto low = static_cast<unsigned char>(bytes[2 * i]), high = static_cast<unsigned char>(bytes[2 * i + 1]);
            value = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | high << 8));
        }
        // Dividing by 32768 maps -32768 to exactly -1 and 16384 to 0.5; the largest sample, 32767,
        // stays just under 1.
        samples[i] = static_cast<float>(value) * (1.0f / 32768.0f);
    }
    return samples;
}

std::string backendResultText(const std::string& raw, const std::string& cleaned) {
    const Json object = {{"via", via}, {"raw", raw}, {"cleaned", cleaned}};
    return dumpJson(object, true);
}

// Trims the text so that whitespace around the reply can't break the one-line output.
std::string enhanceLine(FormattingMode mode, std::string_view cleaned) {
    return "[" + std::string(toRaw(mode)) + "] " + Text::trimmed(cleaned);
}

int run(const ModeContext& context) {
    constexpr std::string_view prefix = "backend ";
    WAVOperand audio = wavOperand(context, "--cli-backend", backendUsage, prefix);
    if (audio.refused) return *audio.refused;
    const auto testAccount = account(context);
    if (!testAccount) return missingEnvironment(context);
    const TranscriptionEngine engine = backendEngine(context.args);

    try {
        const auto http = context.makeHttpClient();
        const auto provider = signedInProvider(context, *testAccount, http);
        // One signed-in provider fills both of the pipeline's first two arguments, so both use the
        // same session.
        DictationPipeline pipeline(provider, provider,
                                   DictionaryApplier(12, 12, 0.55, true, 12, AliasPrefilter::buckets), 1, nullptr,
                                   context.clock);
        // Declared outside the loop because the events fill them in stages: the final transcript
        // sets `raw`, then the completed result replaces it and adds `cleaned`. If the stream ends
        // after the transcript alone, `cleaned` is printed empty.
        std::string raw, cleaned;
        // The audio is moved into the pipeline, so `audio.bytes` must not be read after this call.
        auto events = pipeline.run(std::move(audio.bytes), DictionarySnapshot(UserDictionary()), "", true,
                                   FormattingMode::polished, engine, std::nullopt, {"en"}, false, std::nullopt, "short");
        while (auto event = events.next()) {
            if (const auto* transcript = event->as<PipelineEvent::FinalTranscript>()) {
                raw = transcript->text;
            } else if (const auto* completed = event->as<PipelineEvent::Completed>()) {
                raw = completed->result.rawTranscript;
                cleaned = completed->result.cleanedText;
            }
        }
        *context.out << backendResultText(raw, cleaned) << '\n' << std::flush;
        return ExitStatus::success;
    } catch (...) {
        // Sign-in, the pipeline and its event stream all report here; `current_exception` must be
        // taken inside the handler, while the exception is still being handled.
        return failWith(context, prefix, std::current_exception(), ExitStatus::failure);
    }
}

int runChunked(const ModeContext& context) {
    WAVOperand audio = wavOperand(context, "--cli-chunked", chunkedUsage, "chunked ");
    if (audio.refused) return *audio.refused;
    if (!environmentComplete(context)) return missingEnvironment(context);
    *context.err << unavailableLine("--cli-chunked", "the live chunked transcription session") << '\n';
    return ExitStatus::failure;
}

int runEnhance(const ModeContext& context) {
    constexpr std::string_view prefix = "enhance ";
    const auto text = CommandLine::valueAfter(context.args, "--enhance");
    // Tested before the account, so a missing text gives the usage status even when the
    // environment is incomplete too.
    if (!text) return usage(context, enhanceUsage);
    const FormattingMode mode = enhanceMode(context.args);
    const auto testAccount = account(context);
    if (!testAccount) return missingEnvironment(context);

    try {
        const auto provider = signedInProvider(context, *testAccount, context.makeHttpClient());
        // Only the text and the mode are set; the request's other fields keep their defaults.
        EnhancementRequest request;
        request.rawTranscript = *text;
        request.mode = mode;
        std::string cleaned;
        auto events = provider->enhance(request);
        while (auto event = events.next()) {
            // The content arrives in pieces that are joined in order, "Hel" and "lo" making
            // "Hello"; other event kinds are passed over.
            if (const auto* content = std::get_if<EnhancementEvent::Content>(&event->value)) cleaned += content->text;
        }
        *context.out << enhanceLine(mode, cleaned) << '\n' << std::flush;
        return ExitStatus::success;
    } catch (...) {
        return failWith(context, prefix, std::current_exception(), ExitStatus::failure);
    }
}

} // namespace scrivet::BackendCLIRunner
