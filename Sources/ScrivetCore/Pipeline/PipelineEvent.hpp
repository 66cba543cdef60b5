#pragma once
// What a run of the take pipeline reports: its events, the final result with its bias trace, the
// dictionary frozen for a take, the answer of the live clean-up preview, and the pipeline's two
// loggers.

#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Model/EnhancementProvider.hpp"
#include "ScrivetCore/Pipeline/ASRReconciler.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace scrivet {

// How a take was biased and what the clean-up was given.
struct BiasTrace {
    struct ASRWordCounts {
        std::optional<std::int64_t> pass1;
        std::optional<std::int64_t> pass2;
        std::int64_t postFilter = 0; // words of the accepted transcript after the hallucination filter
        bool operator==(const ASRWordCounts&) const = default;
    };

    std::string tier;
    std::vector<std::string> promptTerms;
    std::vector<std::string> hintTerms;  // canonicals of the clean-up hints, in hint order
    std::vector<std::string> echoTerms;  // prompt terms the recognizer echoed
    std::vector<std::string> contextTerms;
    std::vector<ASRReconciler::Replacement> recoveredConfusions;
    std::optional<ASRWordCounts> asrWordCounts;
    std::optional<std::string> tailOutcome;
    bool operator==(const BiasTrace&) const = default;
};

// The final outcome of a successful run.
struct DictationResult {
    std::string rawTranscript;
    std::string cleanedText; // always through TextHygiene
    bool usedLLM = false;
    std::optional<EnhancementUsage> usage;
    std::optional<BiasTrace> biasTrace; // absent only after a recognition failure
    std::optional<std::string> language;
    bool operator==(const DictationResult&) const = default;
};

// One element of a run's event stream.
struct PipelineEvent {
    struct Partial {
        std::string text;
        bool operator==(const Partial&) const = default;
    };
    struct FinalTranscript {
        std::string text;
        bool operator==(const FinalTranscript&) const = default;
    };
    struct CleanedDelta {
        std::string text;
        bool operator==(const CleanedDelta&) const = default;
    };
    struct Completed {
        DictationResult result;
        bool operator==(const Completed&) const = default;
    };
    struct Failed {
        std::string text; // the error's standard description
        bool operator==(const Failed&) const = default;
    };
    struct OfflineFallback {
        std::string text;
        bool operator==(const OfflineFallback&) const = default;
    };
    struct CleaningStarted {
        bool operator==(const CleaningStarted&) const = default;
    };
    struct NoSpeech {
        bool operator==(const NoSpeech&) const = default;
    };
    std::variant<Partial, FinalTranscript, CleanedDelta, Completed, Failed, OfflineFallback, CleaningStarted, NoSpeech>
        value;

    static PipelineEvent partial(std::string text) { return {Partial{std::move(text)}}; }
    static PipelineEvent finalTranscript(std::string text) { return {FinalTranscript{std::move(text)}}; }
    static PipelineEvent cleanedDelta(std::string text) { return {CleanedDelta{std::move(text)}}; }
    static PipelineEvent completed(DictationResult result) { return {Completed{std::move(result)}}; }
    static PipelineEvent failed(std::string text) { return {Failed{std::move(text)}}; }
    static PipelineEvent offlineFallback(std::string text) { return {OfflineFallback{std::move(text)}}; }
    static PipelineEvent cleaningStarted() { return {CleaningStarted{}}; }
    static PipelineEvent noSpeech() { return {NoSpeech{}}; }

    template <class C> bool is() const { return std::holds_alternative<C>(value); }
    template <class C> const C* as() const { return std::get_if<C>(&value); }
    bool operator==(const PipelineEvent&) const = default;
};

// The user dictionary frozen for one take.
struct DictionarySnapshot {
    UserDictionary dictionary;
    explicit DictionarySnapshot(UserDictionary dictionary) : dictionary(std::move(dictionary)) {}
};

// The answer of the live clean-up preview.
struct PreviewCleanupResult {
    struct Cleaned {
        std::string text;
        bool operator==(const Cleaned&) const = default;
    };
    struct Unavailable {
        bool operator==(const Unavailable&) const = default;
    };
    struct RateLimited {
        bool operator==(const RateLimited&) const = default;
    };
    std::variant<Cleaned, Unavailable, RateLimited> value;

    static PreviewCleanupResult cleaned(std::string text) { return {Cleaned{std::move(text)}}; }
    static PreviewCleanupResult unavailable() { return {Unavailable{}}; }
    static PreviewCleanupResult rateLimited() { return {RateLimited{}}; }
    bool operator==(const PreviewCleanupResult&) const = default;
};

// The standard description of an error: a ScrivetError's text form ("timeout",
// `http(status: 500, body: "x")`), otherwise what() of the exception.
std::string pipelineErrorDescription(const std::exception_ptr& error);

// Recognition-route decisions, hallucination filtering and word counts.
const Log& biasLog();
// The timing line of a finished take.
const Log& latencyLog();
// Lines of both loggers go out at this level.
inline constexpr LogLevel pipelineLogLevel = LogLevel::notice;

} // namespace scrivet
