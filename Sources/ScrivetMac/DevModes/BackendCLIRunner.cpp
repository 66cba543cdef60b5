/*
 * Runs three command-line modes against the backend: transcribing a WAV file in one piece,
 * replaying it block by block as a chunked dictation, and cleaning up a given text. Each mode
 * checks what it was given before it touches the network: first the command line, then the file if
 * it takes one, then the test account, and the first refusal decides the exit status. After that
 * it signs in, collects the event stream to its end and prints one result. What is thrown from the
 * sign-in on is reported through ModeErrors::fail as a failure.
 */
#include "ScrivetMac/DevModes/BackendCLIRunner.hpp"

#include "ScrivetCore/Account/SupabaseAuth.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Pipeline/ChunkedTranscriptionSession.hpp"
#include "ScrivetCore/Pipeline/DictationPipeline.hpp"
#include "ScrivetCore/Pipeline/RealtimeAudioSegmenter.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/RequiredDependency.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "ScrivetCore/Support/SecretStore.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetMac/DevModes/CanonicalWAVCheck.hpp"
#include "ScrivetMac/DevModes/ModeErrors.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ostream>
#include <utility>

namespace scrivet::BackendCLIRunner {
namespace {

// The file after `flag` as canonical WAV data with samples: its bytes, or the exit status of the
// refusal, which the caller has checked the operand's presence for.
struct WAVOperand {
    // Empty when `refused` is set, so callers test `refused` before they use the bytes.
    std::string bytes;
    std::optional<int> refused;
};

WAVOperand wavOperand(const ModeContext& context, std::string_view flag, std::string_view prefix) {
    auto file = CanonicalWAVCheck::load(*CommandLine::valueAfter(context.args, flag));
    if (!file.refusal) return {std::move(file.bytes), std::nullopt};
    // A file without audio counts as a failed run, while the other refusals count as wrong usage.
    const int status = file.refusal->kind == CanonicalWAVCheck::Refusal::Kind::noAudio ? ExitStatus::failure : ExitStatus::usage;
    return {{}, ModeErrors::refuseFile(context, prefix, *file.refusal, status)};
}

// The test account and the backend it signs in to; complete or nothing.
struct Account {
    SupabaseConfig config;
    std::string email;
    std::string password;
};

// Stops at the first value that is missing, so the caller learns that the account is incomplete
// but not which part.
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
    Clock& clock = requiredClock(context.clock, "BackendCLIRunner");
    const SupabaseAuth auth(account.config, http, clock);
    // The callers do this inside their try block, so whatever the sign-in throws becomes their
    // failure status. `auth` and `session` end with this function and only the access token goes
    // on, so nothing here renews it during a long run.
    const AuthSession session = auth.signInWithPassword(account.email, account.password);
    return std::make_shared<BackendProvider>(account.config, std::make_shared<StaticToken>(session.accessToken), http,
                                             clock);
}

// The standard pipeline of the modes, with the backend as both recognizer and clean-up.
DictationPipeline standardPipeline(const std::shared_ptr<BackendProvider>& provider, Clock& clock) {
    return DictationPipeline(provider, provider, DictionaryApplier(12, 12, 0.55, true, 12, AliasPrefilter::buckets), 1,
                             nullptr, clock);
}

// The raw and cleaned texts a pipeline run reports.
struct RunTexts {
    std::string raw;
    std::string cleaned;
};

// Reads until the stream ends, so it returns only when the run is over; anything the stream throws
// passes to the caller. The completed result overrides the transcript reported earlier. If no
// completion comes, `raw` keeps that transcript and `cleaned` stays empty.
RunTexts drain(AsyncStream<PipelineEvent> events) {
    RunTexts texts;
    while (auto event = events.next()) {
        if (const auto* transcript = event->as<PipelineEvent::FinalTranscript>()) {
            texts.raw = transcript->text;
        } else if (const auto* completed = event->as<PipelineEvent::Completed>()) {
            texts.raw = completed->result.rawTranscript;
            texts.cleaned = completed->result.cleanedText;
        }
    }
    return texts;
}

// Seconds as the shortest decimal that reads back the same: "0.25", "100".
std::string secondsText(double value) {
    // The shortest form of a double takes at most 24 characters, so the buffer is large enough and
    // the error code needs no check. to_chars writes no terminating zero, hence the string built
    // from the end pointer.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

double secondsSince(const Clock& clock, std::uint64_t startNanos) {
    // The subtraction is done on the unsigned integers, before any rounding to double;
    // `startNanos` must be an earlier reading of the same clock, or the difference would wrap.
    // 1,500,000,000 ns gives 1.5.
    return double(clock.uptimeNanos() - startNanos) / 1e9;
}

} // namespace

TranscriptionEngine backendEngine(const std::vector<std::string>& args) {
    // The options are read without the operand of the mode's flag, so that a file name cannot pass
    // for an option.
    const auto options = CommandLine::withoutOperand(args, "--cli-backend");
    // The dereference relies on each name in the list being a raw value of TranscriptionEngine: a
    // name added here needs its enumerator too. The other option parsers depend on the same match.
    return *fromRaw<TranscriptionEngine>(CommandLine::choice(options, "--engine", {"parakeet", "groq"}, "groq"));
}

TranscriptionEngine chunkedEngine(const std::vector<std::string>& args) {
    const auto options = CommandLine::withoutOperand(args, "--cli-chunked");
    // The default differs from that of backendEngine(): without --engine the chunked mode takes
    // parakeet.
    return *fromRaw<TranscriptionEngine>(CommandLine::choice(options, "--engine", {"parakeet", "groq"}, "parakeet"));
}

ChunkedTranscriptionParameters chunkParameters(const std::vector<std::string>& args) {
    const auto options = CommandLine::withoutOperand(args, "--cli-chunked");
    // Starts from the defaults, so an option that is not given keeps its value. The overlap has no
    // option here and always stays at its default.
    ChunkedTranscriptionParameters p = ChunkedTranscriptionParameters::defaults();
    p.shortDictationGateSeconds = CommandLine::seconds(options, "--gate", p.shortDictationGateSeconds);
    p.silenceGapSeconds = CommandLine::seconds(options, "--silence", p.silenceGapSeconds);
    p.minChunkSeconds = CommandLine::seconds(options, "--min-chunk", p.minChunkSeconds);
    p.maxChunkSeconds = CommandLine::seconds(options, "--max-chunk", p.maxChunkSeconds);
    // The session would refuse them only after the sign-in: refused here, before any network call.
    try {
        validateChunkingParameters(p);
    } catch (const ScrivetError& error) {
        const auto* refusal = error.as<ScrivetError::InvalidAudio>();
        std::string why = refusal ? refusal->message : error.text();
        // The new message brings its own introduction, so the label is cut off to avoid saying it
        // twice: "invalid chunking parameters: X" leaves "X".
        if (constexpr std::string_view label = "invalid chunking parameters: "; Text::startsWith(why, label))
            why.erase(0, label.size());
        // Becomes a usage error because the values came from the command line. The text lists the
        // overlap too, which the user did not type but which may be what the lengths conflict
        // with.
        throw CommandLine::UsageError("the chunk lengths do not fit together: " + why + " (overlap " +
                                      secondsText(p.overlapSeconds) + " s, --min-chunk " + secondsText(p.minChunkSeconds) +
                                      " s, --max-chunk " + secondsText(p.maxChunkSeconds) + " s)");
    }
    return p;
}

FormattingMode enhanceMode(const std::vector<std::string>& args) {
    const auto options = CommandLine::withoutOperand(args, "--enhance");
    return *fromRaw<FormattingMode>(CommandLine::choice(options, "--mode", {"clean", "polished", "structured"}, "polished"));
}

// Asks the same account() as the modes themselves, so the answer agrees with their own check.
bool environmentComplete(const ModeContext& context) { return account(context).has_value(); }

// Reads no header field: the data must already be canonical WAV, with 44 bytes of header followed
// by 16-bit little-endian samples of one channel. Data with nothing after the header gives no
// samples.
std::vector<float> decodeWAV(std::string_view data) {
    constexpr std::size_t headerSize = 44;
    if (data.size() <= headerSize) return {};
    const char* bytes = data.data() + headerSize;
    // Rounds down, so an odd last byte is dropped: 49 bytes of data hold 5 after the header, which
    // makes 2 samples.
    const std::size_t count = (data.size() - headerSize) / 2;
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::int16_t value;
        if constexpr (std::endian::native == std::endian::little) {
            // Copied rather than read through a cast pointer, as the bytes need not be aligned for
            // a 16-bit value.
            std::memcpy(&value, bytes + 2 * i, 2); // a plain load the compiler vectorizes
        } else {
            const auto low = static_cast<unsigned char>(bytes[2 * i]), high = static_cast<unsigned char>(bytes[2 * i + 1]);
            // Going through unsigned char keeps a low byte of 0x80 or more from being
            // sign-extended over the high one. The bytes 00 C0 make 0xC000, which is -16384 as a
            // signed value.
            value = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | high << 8));
        }
        // Maps the samples to -1 up to just below 1: -32768 gives -1, -16384 gives -0.5 and 32767
        // about 0.99997.
        samples[i] = static_cast<float>(value) * (1.0f / 32768.0f);
    }
    return samples;
}

std::string backendResultText(const std::string& raw, const std::string& cleaned) {
    const Json object = {{"via", via}, {"raw", raw}, {"cleaned", cleaned}};
    return dumpJson(object, true);
}

void feedReplay(std::span<const float> samples, const std::function<void(std::span<const float>)>& append,
                const Sleeper& sleeper) {
    bool sleepFailed = false;
    for (std::size_t start = 0; start < samples.size(); start += replayBlockSamples) {
        // The last block holds what is left: two and a half blocks of samples make three calls,
        // the third with half a block. `append` stands outside the try, so an error from it ends
        // the replay, unlike one from the sleeper.
        append(samples.subspan(start, std::min(replayBlockSamples, samples.size() - start)));
        if (!sleeper) continue;
        try {
            // The pause follows the last block as well, so a real-time replay returns only after
            // the time that block stands for.
            sleeper(replayBlockPause);
        } catch (...) {
            // Pacing only slows the feeding down: a sleep cut short changes nothing else. Told once
            // per replay, as a sleeper that fails tends to fail at every block.
            if (!std::exchange(sleepFailed, true))
                Log("com.scrivet.mac", "replay")
                    .notice("a pause between replayed blocks failed; the replay goes on " +
                            Log::kv("error", Log::describe(std::current_exception())));
        }
    }
}

std::string chunkedResultText(const ChunkedReport& report) {
    const Json object = {{"mode", "chunked"},
                         {"engine", toRaw(report.engine)},
                         {"realtime", report.realtime},
                         {"audio_seconds", report.audioSeconds},
                         {"post_stop_seconds", report.postStopSeconds},
                         {"raw", report.raw},
                         {"cleaned", report.cleaned}};
    return dumpJson(object, true);
}

std::string enhanceLine(FormattingMode mode, std::string_view cleaned) {
    // Only the ends are trimmed, so line breaks inside the text stay: "Hello." in polished mode
    // prints as "[polished] Hello."
    return "[" + std::string(toRaw(mode)) + "] " + Text::trimmed(cleaned);
}

int run(const ModeContext& context) {
    constexpr std::string_view prefix = "backend ";
    TranscriptionEngine engine = TranscriptionEngine::groq;
    // The options are parsed inside the lambda, so that a usage error thrown there can be turned
    // into a refusal. `engine` holds the parsed choice only once this has returned without one.
    if (const auto refused = ModeErrors::refuseCommandLine(context, "--cli-backend", prefix, backendUsageArguments,
                                                           [&] { engine = backendEngine(context.args); }))
        return *refused;
    // Must follow the command-line check, because wavOperand() dereferences the operand without
    // testing it.
    WAVOperand audio = wavOperand(context, "--cli-backend", prefix);
    if (audio.refused) return *audio.refused;
    const auto testAccount = account(context);
    if (!testAccount) return missingEnvironment(context);

    try {
        const auto http = context.makeHttpClient();
        const auto provider = signedInProvider(context, *testAccount, http);
        const DictationPipeline pipeline =
            standardPipeline(provider, requiredClock(context.clock, "BackendCLIRunner"));
        // The audio is moved into the run, so `audio.bytes` must not be used after this. drain()
        // finishes within the statement, while `pipeline` and `provider` are still alive.
        const auto [raw, cleaned] =
            drain(pipeline.run(std::move(audio.bytes), DictionarySnapshot(UserDictionary()), "", true,
                               FormattingMode::polished, engine, std::nullopt, {"en"}, false, std::nullopt, "short"));
        *context.out << backendResultText(raw, cleaned) << '\n' << std::flush;
        return ExitStatus::success;
    } catch (...) {
        return ModeErrors::fail(context, prefix, std::current_exception(), ExitStatus::failure);
    }
}

int runChunked(const ModeContext& context) {
    constexpr std::string_view prefix = "chunked ";
    TranscriptionEngine engine = TranscriptionEngine::parakeet;
    ChunkedTranscriptionParameters parameters;
    // Chunk lengths that do not fit together are refused here too, before the file is read or
    // anyone signs in.
    if (const auto refused = ModeErrors::refuseCommandLine(context, "--cli-chunked", prefix, chunkedUsageArguments, [&] {
            engine = chunkedEngine(context.args);
            parameters = chunkParameters(context.args);
        }))
        return *refused;
    const bool realtime = CommandLine::has(context.args, "--realtime");
    WAVOperand audio = wavOperand(context, "--cli-chunked", prefix);
    if (audio.refused) return *audio.refused;
    const std::vector<float> samples = decodeWAV(audio.bytes);
    // Assigning a new string gives the memory back, whereas clear() would keep the allocation
    // through the whole replay.
    audio.bytes = std::string(); // the samples are what is replayed
    const auto testAccount = account(context);
    if (!testAccount) return missingEnvironment(context);

    Clock& clock = requiredClock(context.clock, "BackendCLIRunner");
    // Stays empty without --realtime, and feedReplay() then hands over the blocks without pauses.
    Sleeper sleeper;
    if (realtime) {
        // The sleeper of the context goes first, with the clock's own sleep as the substitute.
        // Capturing `clock` by reference is fine because the sleeper does not leave this function.
        sleeper = context.sleep ? context.sleep
                                : Sleeper([&clock](std::chrono::nanoseconds pause) { clock.sleep(pause); });
    }
    try {
        const auto provider = signedInProvider(context, *testAccount, context.makeHttpClient());
        const DictationPipeline pipeline = standardPipeline(provider, clock);
        const std::shared_ptr<ChunkedTranscriptionSession> session =
            pipeline.makeChunkedSession(DictionarySnapshot(UserDictionary()), engine, parameters, {"en"}, false,
                                        std::nullopt, 2);
        feedReplay(samples, [&](std::span<const float> block) { session->append(block); }, sleeper);

        // Taken after the last block and its pause, but before the fallback is encoded, so the
        // reported time covers the encoding as well as the rest of the pipeline. Moving this line
        // would change what post_stop_seconds measures.
        const std::uint64_t stop = clock.uptimeNanos();
        // The whole recording, built again from the samples because the file's bytes were let go
        // above.
        std::string fallbackAudio = WAVEncoder::encode(samples, 16000, 1.0f);
        const auto [raw, cleaned] =
            drain(pipeline.runChunked(session, std::move(fallbackAudio), DictionarySnapshot(UserDictionary()), "", true,
                                      FormattingMode::polished, engine, std::nullopt, {"en"}, false, std::nullopt,
                                      true));
        // The elapsed time is read here, after drain() has seen the end of the stream. The audio
        // length comes from the sample count at 16000 a second: 40000 samples are 2.5 s.
        const ChunkedReport report{engine, realtime, double(samples.size()) / 16000.0,
                                   secondsSince(clock, stop), raw, cleaned};
        *context.out << chunkedResultText(report) << '\n' << std::flush;
        return ExitStatus::success;
    } catch (...) {
        return ModeErrors::fail(context, prefix, std::current_exception(), ExitStatus::failure);
    }
}

int runEnhance(const ModeContext& context) {
    constexpr std::string_view prefix = "enhance ";
    // May be empty at this point; it is dereferenced only after the command-line check below has
    // let the run go on.
    const auto text = CommandLine::valueAfter(context.args, "--enhance");
    FormattingMode mode = FormattingMode::polished;
    if (const auto refused = ModeErrors::refuseCommandLine(context, "--enhance", prefix, enhanceUsageArguments,
                                                           [&] { mode = enhanceMode(context.args); }))
        return *refused;
    const auto testAccount = account(context);
    if (!testAccount) return missingEnvironment(context);

    try {
        const auto provider = signedInProvider(context, *testAccount, context.makeHttpClient());
        EnhancementRequest request;
        request.rawTranscript = *text;
        request.mode = mode;
        std::string cleaned;
        // Goes straight to the provider instead of through a pipeline, so neither recognition nor
        // the dictionary step takes part.
        auto events = provider->enhance(request);
        while (auto event = events.next()) {
            // The text arrives in pieces, joined in the order they come; other events are passed
            // over. A stream without content still prints the line with the mode's label and
            // counts as success.
            if (const auto* content = std::get_if<EnhancementEvent::Content>(&event->value)) cleaned += content->text;
        }
        *context.out << enhanceLine(mode, cleaned) << '\n' << std::flush;
        return ExitStatus::success;
    } catch (...) {
        return ModeErrors::fail(context, prefix, std::current_exception(), ExitStatus::failure);
    }
}

} // namespace scrivet::BackendCLIRunner
