#pragma once
// Small helpers shared by the pipeline's sources.

#include "ScrivetCore/Pipeline/DictationPipeline.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace scrivet {

// What the post-transcription stage is given by each route.
struct DictationPipeline::PostInput {
    std::string raw;
    const UserDictionary* dict = nullptr;
    bool enhanceEnabled = false;
    FormattingMode mode = FormattingMode::clean;
    std::string biasTier;
    std::vector<std::string> promptTerms;
    std::vector<std::string> echoTerms;
    std::vector<std::string> contextTerms;
    std::vector<ASRReconciler::Replacement> recoveredConfusions;
    std::optional<BiasTrace::ASRWordCounts> asrWordCounts;
    std::optional<std::string> tailOutcome;
    std::optional<DestinationContext> context;
    std::string effectiveLanguage;
    bool romanize = false;
    std::optional<std::string> takeId;
    std::shared_ptr<const SonioxSessionRef> sonioxSession;
    SonioxCompletion onSonioxComplete;
    // The take's latency marks, written first-wins on the pipeline's uptime clock.
    std::shared_ptr<TakeLatencyMarks> latencyMarks;
};

} // namespace scrivet

namespace scrivet::PipelineDetail {

inline std::int64_t wordCount(std::string_view text) { return std::int64_t(Tokenizer::words(text).size()); }

// A longer count and a shorter count collapse when longer ≥ 1.4 × shorter + 25.
inline bool collapsed(std::int64_t longer, std::int64_t shorter) {
    return double(longer) >= 1.4 * double(shorter) + 25.0;
}

inline std::string joined(const std::vector<std::string>& terms) { return Text::join(terms, ", "); }

// "heard->canonical, …"
inline std::string replacementsText(const std::vector<ASRReconciler::Replacement>& replacements) {
    std::vector<std::string> parts;
    parts.reserve(replacements.size());
    for (const auto& r : replacements) parts.push_back(r.heard + "->" + r.canonical);
    return joined(parts);
}

inline void logBias(std::string_view line) { biasLog().write(pipelineLogLevel, line); }

inline std::string kind(std::string_view ns, std::string_view pass) { return std::string(ns) + "/" + std::string(pass); }

// A span of one or two words of which at least one is not a real word.
bool qualifiesAsNearMatch(std::string_view span);

// Every term shows as a run of first-pass words with the same normalised surface.
bool allVerbatim(const std::vector<std::string>& terms, std::string_view text);

// The segments of the biased pass, each taking the union text of its unbiased partner when the
// counts agree and the partner has a word.
std::vector<TranscriptSegment> mergedSegments(const std::vector<TranscriptSegment>& unbiased,
                                              const std::vector<TranscriptSegment>& biased,
                                              const std::vector<std::string>& speculativeCanonicals);

const RealWordTest& realWordOracle();

// Every whole-word occurrence of each heard span, in any case, becomes its canonical; a replacement
// with an empty heard span is skipped.
TranscriptSegment rewrittenSegment(TranscriptSegment segment, const std::vector<ASRReconciler::Replacement>& replacements);

// Whether the error is the domain outcome ScrivetError cancelled. A pass whose failure the route
// absorbs still lets this through, so that a cancelled take never completes as a success.
bool isCancelledOutcome(const std::exception_ptr& error);

// A run's ending for an error that no fallback absorbs: yields `failed` and ends the stream with it.
// Called outside the handler that caught the error, with the run's only reference, so that the
// consumer frees the exception on its own thread.
inline void endWithFailure(const AsyncStream<PipelineEvent>::Continuation& continuation, std::exception_ptr error) {
    continuation.yield(PipelineEvent::failed(pipelineErrorDescription(error)));
    continuation.finish(std::move(error));
}

// A take that is not durable retries only transient service failures (5xx, network, time-out).
bool retriableWithoutDurability(const std::exception_ptr& error);
// Whether the error is the service's answer 429 (too many requests).
bool isRateLimited(const std::exception_ptr& error);
inline void rethrowIfCancelledOutcome() {
    if (isCancelledOutcome(std::current_exception())) throw;
}

// What absorbFailure returns: the attempt's value, or nothing with the description of its error
// for the caller's log line.
template <class T>
struct AbsorbedAttempt {
    std::optional<T> value;
    std::string failure;
    explicit operator bool() const { return value.has_value(); }
};

// Runs `attempt` and returns its value (std::monostate for an attempt that returns nothing). A
// failure is absorbed (nothing, with its description, for the caller's fallback) unless it is a
// cancellation: a CancellationError goes on as a fresh CancellationError, so that the original is
// freed where it was caught; so does any failure once `token` has stopped; and the domain outcome
// ScrivetError cancelled goes on unchanged.
template <class Attempt>
auto absorbFailure(Attempt&& attempt, const CancelToken& token = {}) {
    using Result = std::invoke_result_t<Attempt&>;
    using Value = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<Result>) {
            attempt();
            return AbsorbedAttempt<Value>{std::monostate{}, {}};
        } else {
            return AbsorbedAttempt<Value>{attempt(), {}};
        }
    } catch (const CancellationError&) {
        throw CancellationError{};
    } catch (...) {
        failure = std::current_exception();
    }
    checkCancellation(token);
    if (isCancelledOutcome(failure)) std::rethrow_exception(failure);
    return AbsorbedAttempt<Value>{std::nullopt, pipelineErrorDescription(failure)};
}

} // namespace scrivet::PipelineDetail
