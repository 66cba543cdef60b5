/*
 * Sends one WAV file through the take pipeline against the batch API and prints the texts and
 * timings as a JSON object. The run first turns the "--term" arguments into a dictionary and then
 * loads the audio, so a refused command line ends it before the file is opened. The pipeline's
 * events are then pulled one by one and handed to a callback that fills a Tally on the caller's
 * stack. The result is written after the events have ended, so a run that throws midway prints no
 * partial object.
 */
#include "ScrivetMac/DevModes/CLIRunner.hpp"

#include "ScrivetCore/Groq/GroqTranscriptionProvider.hpp"
#include "ScrivetCore/Pipeline/DictationPipeline.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/RequiredDependency.hpp"
#include "ScrivetMac/DevModes/CanonicalWAVCheck.hpp"
#include "ScrivetMac/DevModes/ModeErrors.hpp"

#include <nlohmann/json.hpp>

#include <ostream>

namespace scrivet {

namespace BatchAPI {

GroqClient::Config config(const SecretStore& secrets, std::string userAgent) {
    std::string baseURL = secrets.value(baseURLVariable).value_or(std::string(defaultBaseURL));
    // value_or covers a variable that is not set; one that is set but empty gets past it and needs
    // this second test.
    if (baseURL.empty()) baseURL = defaultBaseURL; // an empty ".env" entry means "not set"
    return GroqClient::Config{std::move(baseURL), std::move(userAgent), 15, 30};
}

void runWholeFile(const ModeContext& context, std::string userAgent, std::string wav, UserDictionary dictionary,
                  const std::function<void(const PipelineEvent&)>& onEvent) {
    const SecretStore secrets = context.secretStore();
    // Shared because two parts use the same client: the transcription provider wraps it, and the
    // pipeline also receives it directly.
    auto client = std::make_shared<GroqClient>(secrets, config(secrets, std::move(userAgent)), context.makeHttpClient());
    DictationPipeline pipeline(std::make_shared<GroqTranscriptionProvider>(client), client,
                               DictionaryApplier(12, 12, 0.55, true, 12, AliasPrefilter::buckets), 1, nullptr,
                               requiredClock(context.clock, "CLIRunner"));
    // The loop below calls `onEvent` on the calling thread and returns once next() yields nothing,
    // so a callback may capture its caller's locals by reference.
    auto events = pipeline.run(std::move(wav), DictionarySnapshot(std::move(dictionary)), "", true,
                               FormattingMode::polished, TranscriptionEngine::groq, std::nullopt, {"en"}, false,
                               std::nullopt, "short");
    while (auto event = events.next()) onEvent(*event);
}

} // namespace BatchAPI

namespace CLIRunner {
namespace {

// Splits at `separator`, dropping empty pieces; after `maxSplits` kept pieces the rest is one piece.
std::vector<std::string> split(std::string_view text, char separator, std::size_t maxSplits) {
    // With ':' and one split, "Acme:a:b" gives "Acme" and "a:b": the loop stops after the first
    // kept piece, and later colons stay in the rest. A leading separator adds no piece and so does
    // not use up the split.
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != separator) continue;
        if (at > start) pieces.emplace_back(text.substr(start, at - start));
        start = at + 1;
        if (pieces.size() == maxSplits) break;
    }
    // Text that ends in the separator leaves `start` at the end, so "Acme:" yields one piece and
    // no empty second one.
    if (start < text.size()) pieces.emplace_back(text.substr(start));
    return pieces;
}

double secondsSince(const Clock& clock, std::uint64_t start) {
    // Unsigned subtraction: `start` must be an earlier reading of the same clock, or the
    // difference wraps to a huge value.
    return static_cast<double>(clock.uptimeNanos() - start) / 1e9;
}

// The cast cuts off the fraction instead of rounding: 1.2349 s becomes 1234.
std::int64_t milliseconds(double seconds) { return static_cast<std::int64_t>(seconds * 1000.0); }

} // namespace

std::optional<Term> parseTerm(std::string_view value) {
    const auto pieces = split(value, ':', 1);
    if (pieces.empty()) return std::nullopt;
    Term term{pieces[0], {}};
    // npos is a count of pieces never reached, so the variants are split at every comma:
    // "acme,,akme" gives two, the empty one dropped.
    if (pieces.size() > 1) term.variants = split(pieces[1], ',', std::string_view::npos);
    return term;
}

std::vector<Term> terms(const std::vector<std::string>& args) {
    const std::vector<std::string> options = CommandLine::withoutOperand(args, "--cli");
    std::vector<Term> found;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i] != "--term") continue;
        // The bounds test comes first, so a "--term" at the very end is refused without reading
        // past the arguments.
        if (i + 1 == options.size() || options[i + 1].empty())
            throw CommandLine::UsageError("--term needs a value: Canonical:variant,variant (Canonical: for a term alone)");
        // Advancing `i` here consumes the value, so the loop does not look at it again as an
        // option.
        const std::string& value = options[++i];
        if (value.find(':') == std::string::npos)
            throw CommandLine::UsageError("--term " + value + " has no colon: write " + value + ":variant,variant, or " +
                                          value + ": for the term without variants");
        auto term = parseTerm(value);
        if (!term) throw CommandLine::UsageError("--term " + value + " names no term: write Canonical:variant,variant");
        found.push_back(std::move(*term));
    }
    return found;
}

UserDictionary dictionary(const std::vector<std::string>& args, const Clock& clock) {
    UserDictionary dict;
    for (auto& term : terms(args)) dict.addManual(std::move(term.canonical), std::move(term.variants), false, clock);
    return dict;
}

std::string resultText(const Tally& tally) {
    const Json object = {
        {"raw", tally.raw},
        {"cleaned", tally.cleaned},
        {"usedLLM", tally.usedLLM},
        {"ms_to_final_transcript", milliseconds(tally.finalSeconds)},
        {"ms_to_first_clean_token", milliseconds(tally.firstCleanSeconds)},
        {"ms_total", milliseconds(tally.totalSeconds)},
    };
    return dumpJson(object, true);
}

int run(const ModeContext& context) {
    UserDictionary dict;
    // The dictionary is built inside the check so that a UsageError from terms() becomes the
    // refused command line's exit status; `dict` lives outside the lambda to keep the result.
    if (const auto refused = ModeErrors::refuseCommandLine(context, "--cli", "", usageArguments,
                                                           [&] { dict = dictionary(context.args, requiredClock(context.clock, "CLIRunner")); }))
        return *refused;
    auto audio = CanonicalWAVCheck::load(*CommandLine::valueAfter(context.args, "--cli"));
    if (audio.refusal) return ModeErrors::refuseFile(context, "", *audio.refusal, ExitStatus::failure);

    try {
        const Clock& clock = requiredClock(context.clock, "CLIRunner");
        Tally tally;
        // Taken before the client is built, so the three timings include that set-up.
        const std::uint64_t start = clock.uptimeNanos();
        BatchAPI::runWholeFile(context, std::string(userAgent), std::move(audio.bytes), std::move(dict),
                               [&](const PipelineEvent& event) {
            if (const auto* transcript = event.as<PipelineEvent::FinalTranscript>()) {
                tally.raw = transcript->text;
                tally.finalSeconds = secondsSince(clock, start);
            } else if (const auto* fallback = event.as<PipelineEvent::OfflineFallback>()) {
                tally.raw = fallback->text;
                tally.finalSeconds = secondsSince(clock, start);
            } else if (const auto* delta = event.as<PipelineEvent::CleanedDelta>()) {
                // The time is set while no cleaned text has been gathered, so a delta with empty
                // text does not fix it: the next delta sets it again.
                if (tally.cleaned.empty()) tally.firstCleanSeconds = secondsSince(clock, start);
                tally.cleaned += delta->text;
            } else if (const auto* completed = event.as<PipelineEvent::Completed>()) {
                // The completed result replaces what the earlier events gathered, including the
                // text joined from deltas. A timing whose event never came stays 0.
                tally.raw = completed->result.rawTranscript;
                tally.cleaned = completed->result.cleanedText;
                tally.usedLLM = completed->result.usedLLM;
            }
        });
        tally.totalSeconds = secondsSince(clock, start);
        const std::string text = resultText(tally);
        *context.out << text << '\n' << std::flush;
        return ExitStatus::success;
    } catch (...) {
        return ModeErrors::fail(context, "", std::current_exception(), ExitStatus::failure);
    }
}

} // namespace CLIRunner
} // namespace scrivet
