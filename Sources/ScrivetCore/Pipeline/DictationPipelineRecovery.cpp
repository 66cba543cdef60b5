/*
 * Repairs words the engine probably misheard by running a further pass primed with dictionary
 * terms that resemble spans of the earlier text. attemptPartialResultRescue does this after a
 * one-shot pass, and recoverPersistedPartialBiased reaches its decision again from stored
 * requests. attemptSpeculativeRecovery instead keeps the unbiased draft and changes only the
 * recovered spans. The two attempt methods return nullopt when they have nothing to offer, which
 * leaves the choice of result to the caller.
 */
#include "ScrivetCore/Pipeline/DictationPipeline.hpp"
#include "ScrivetCore/Pipeline/DictationPipelineDetail.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <set>

namespace scrivet {

using PipelineDetail::joined;
using PipelineDetail::kind;
using PipelineDetail::logBias;
using PipelineDetail::wordCount;

namespace {

// Tells whether any replaced span sounds close to a term that was already in the one-shot prompt,
// at a distance of 0.5 or less. Such a span may stem from that prompt rather than from the audio,
// so one hit is enough to discard the whole rescue.
bool nearCarrier(const std::vector<ASRReconciler::Replacement>& replacements, const std::vector<std::string>& carrier,
                 bool log) {
    for (const auto& replacement : replacements)
        for (const auto& term : carrier)
            if (DictionaryApplier::normalizedPhoneticDistance(replacement.heard, term) <= 0.5) {
                if (log)
                    logBias("tier=partial rescue REJECTED — heard span " + replacement.heard + " is near carrier term " +
                            term + " (ambiguous provenance)");
                return true;
            }
    return false;
}

// Starts from the rescue pass and overwrites its text and segments with the reconciled ones, so
// the remaining fields come from the rescue. The replacements are moved out of the result, which
// is why it is taken by value.
DictationPipeline::BiasedTranscription rescuedRecord(const Transcription& oneShot, const Transcription& rescue,
                                                     ASRReconciler::Result reconciled,
                                                     const std::vector<std::string>& speculative,
                                                     std::vector<std::string> promptTerms) {
    DictationPipeline::BiasedTranscription out;
    out.transcription = rescue;
    out.transcription.text = std::move(reconciled.text);
    out.transcription.segments = PipelineDetail::mergedSegments(oneShot.segments, rescue.segments, speculative);
    out.tier = "partialRescued";
    out.promptTerms = std::move(promptTerms);
    out.effectiveLanguage = "en";
    out.recoveredConfusions = std::move(reconciled.replacements);
    return out;
}

DictationPipeline::BiasedTranscription partialRecord(Transcription t, std::string tier, std::vector<std::string> terms) {
    DictationPipeline::BiasedTranscription out;
    out.transcription = std::move(t);
    out.tier = std::move(tier);
    out.promptTerms = std::move(terms);
    out.effectiveLanguage = "en";
    return out;
}

// Rebuilds the options from the stored request instead of the current dictionary, so that the
// recipe check in replayAwareTranscribe finds the same prompt, terms and temperature. Only the
// engine comes from the caller, and requireFrozenRecipe has to confirm it first.
TranscriptionOptions persistedOptions(const DurableASRRequestSnapshot& request, TranscriptionEngine engine,
                                      const ASRTakeRequestContext& context, std::string operationKind) {
    return TranscriptionOptions{.prompt = request.prompt, .language = request.language,
                                .temperature = request.temperature, .engine = engine, .requestContext = context,
                                .operationKind = std::move(operationKind), .chunkRange = request.chunkRange,
                                .promptTerms = request.promptTerms.value_or(std::vector<std::string>{})};
}

// Only a request for the same engine and without a chunk range can be replayed here, as these
// passes cover the whole recording. Anything else throws rather than mixing results of different
// recipes.
void requireFrozenRecipe(const DurableASRRequestSnapshot& request, TranscriptionEngine engine) {
    if (request.engine != toRaw(engine) || request.chunkRange)
        throw ScrivetError::invalidAudio("recovered short operation differs from the frozen pipeline recipe");
}

// A speculative term's span is one or two words, at least one of them not a real word.
std::vector<std::string> primedCanonicals(const std::vector<DictionaryApplier::SpeculativeTerm>& terms) {
    std::vector<std::string> out;
    for (const auto& term : terms)
        if (PipelineDetail::qualifiesAsNearMatch(term.span)) out.push_back(term.canonical);
    return out;
}

} // namespace

namespace PipelineDetail {

// Every whole-word occurrence of each heard span, in any case, becomes its canonical. A span that
// is empty (it would match between every two characters) or whose pattern does not build is skipped.
TranscriptSegment rewrittenSegment(TranscriptSegment segment, const std::vector<ASRReconciler::Replacement>& replacements) {
    // Replacements run in list order, each on the output of the one before, so a later span can
    // also match text that an earlier canonical put in.
    for (const auto& replacement : replacements) {
        if (replacement.heard.empty()) continue;
        try {
            // The heard text is escaped, so a dot in it matches only a dot. Only ASCII letters and
            // digits block a match: "cat" is left alone in "concat" but replaced in "cat-like".
            // The replacement is literal, so a dollar sign in a canonical has no special meaning.
            const Text::Regex pattern("(?<![A-Za-z0-9])" + Text::Regex::escapedPattern(replacement.heard) +
                                          "(?![A-Za-z0-9])",
                                      Text::RegexOptions{.caseInsensitive = true});
            segment.text = pattern.replaceAllLiteral(segment.text, replacement.canonical);
        } catch (const std::invalid_argument&) {
            continue;
        }
    }
    return segment;
}

} // namespace PipelineDetail

// Returns at most one canonical: the first speculative term whose span is a near match and which
// is not excluded, compared in lower case. An empty list means there is nothing worth adding to a
// pass.
std::vector<std::string> DictationPipeline::speculativeUnionCanonicals(std::string_view draft,
                                                                       const UserDictionary& dict,
                                                                       const std::vector<std::string>& excluding) const {
    std::set<std::string> excluded;
    for (const auto& term : excluding) excluded.insert(Text::lowercased(term));
    for (const auto& term : applier.speculativeBiasTerms(draft, dict, now()))
        if (PipelineDetail::qualifiesAsNearMatch(term.span) && !excluded.contains(Text::lowercased(term.canonical)))
            return {term.canonical};
    return {};
}

// Looks for a near match in the one-shot text and, if there is one, transcribes again with that
// term added. The new pass is used only if it keeps its length, yields at least one replacement,
// and none of the replaced spans is close to a term the one-shot was primed with.
std::optional<DictationPipeline::BiasedTranscription> DictationPipeline::attemptPartialResultRescue(
    std::string_view audioWAV, const Transcription& oneShot, const std::vector<std::string>& partialTerms,
    const UserDictionary& dict, TranscriptionEngine engine, const std::optional<ASRTakeRequestContext>& requestContext,
    const std::string& operationKind, const CancelToken& token) const {
    // The terms and the prompt are settled before any audio is sent, so a draft without a near
    // match costs no request.
    const auto speculative = speculativeUnionCanonicals(oneShot.text, dict, partialTerms);
    if (speculative.empty()) return std::nullopt;
    std::vector<std::string> rescueTerms = speculative;
    rescueTerms.insert(rescueTerms.end(), partialTerms.begin(), partialTerms.end());
    const auto prompt = applier.asrPrompt(rescueTerms);
    if (!prompt) return std::nullopt;
    logBias("tier=partial RESCUE pass (near-match in the one-shot result) promptTerms=[" + joined(rescueTerms) + "]");

    TranscriptionOptions options{.prompt = prompt, .language = "en", .engine = engine,
                                 .requestContext = requestContext, .operationKind = operationKind,
                                 .promptTerms = rescueTerms};
    auto rescued = PipelineDetail::absorbFailure([&] { return replayAwareTranscribe(audioWAV, options, token); }, token);
    if (!rescued) {
        logBias("tier=partial rescue pass failed (" + rescued.failure + ") — kept the one-shot");
        return std::nullopt;
    }
    const Transcription& rescue = *rescued.value;

    const auto oneShotWords = wordCount(oneShot.text);
    const auto rescueWords = wordCount(rescue.text);
    // The one-shot is the yardstick here: a rescue that loses too many words is dropped even if it
    // holds the wanted term.
    if (PipelineDetail::collapsed(oneShotWords, rescueWords)) {
        logBias("tier=partial rescue REJECTED — pass collapsed to " + std::to_string(rescueWords) + "w; kept one-shot " +
                std::to_string(oneShotWords) + "w");
        return std::nullopt;
    }
    auto reconciled = ASRReconciler::reconcileUnion(oneShot.text, rescue.text, speculative, PipelineDetail::realWordOracle());
    // Without a replacement the rescue has not repaired anything, so its other differences in
    // wording are dropped too and the one-shot stands.
    if (reconciled.replacements.empty()) {
        logBias("tier=partial rescue no-op — kept the one-shot");
        return std::nullopt;
    }
    if (nearCarrier(reconciled.replacements, partialTerms, true)) return std::nullopt;
    logBias("tier=partialRescued recovered=" + PipelineDetail::replacementsText(reconciled.replacements));
    return rescuedRecord(oneShot, rescue, std::move(reconciled), speculative, rescueTerms);
}

// Rebuilds the outcome of a partial-biased pass from its stored requests. It replays the biased
// pass, then the density check and the rescue where artifacts for them exist. The dictionary is
// left unused: the terms come from the stored requests, so edits made to it since cannot change
// the result.
DictationPipeline::BiasedTranscription DictationPipeline::recoverPersistedPartialBiased(
    std::string_view audioWAV, const DurableASRReplayArtifacts& primaryArtifacts, const UserDictionary& /*dict*/,
    TranscriptionEngine engine, const ASRTakeRequestContext& requestContext, std::string_view operationNamespace,
    const CancelToken& token) const {
    const auto& primary = primaryArtifacts.request;
    // The carrier is needed for the later comparisons and for the returned record, so a request
    // without prompt or terms cannot be continued and throws.
    if (!primary.prompt || !primary.promptTerms || primary.promptTerms->empty())
        throw ScrivetError::invalidAudio("recovered partial-biased request is missing its prompt-filter recipe");
    requireFrozenRecipe(primary, engine);
    const std::vector<std::string> carrier = *primary.promptTerms;
    const Transcription t1 = replayAwareTranscribe(
        audioWAV, persistedOptions(primary, engine, requestContext, kind(operationNamespace, "partial-biased")), token);

    const std::string densityKind = kind(operationNamespace, "partial-density-unbiased");
    // Here the unbiased pass is the yardstick and the biased one is under test, so the counts go
    // in as t2 first, then t1. If the biased pass collapsed, the unbiased text is returned and no
    // rescue is considered.
    if (auto density = requestContext.replayArtifacts(densityKind, token)) {
        requireFrozenRecipe(density->request, engine);
        const Transcription t2 =
            replayAwareTranscribe(audioWAV, persistedOptions(density->request, engine, requestContext, densityKind), token);
        if (PipelineDetail::collapsed(wordCount(t2.text), wordCount(t1.text)))
            return partialRecord(t2, "partialBiasRejected", carrier);
    }

    const std::string rescueKind = kind(operationNamespace, "partial-result-rescue");
    auto rescueArtifacts = requestContext.replayArtifacts(rescueKind, token);
    // No stored rescue means there is nothing further to replay, and the biased pass is the
    // result.
    if (!rescueArtifacts) return partialRecord(t1, "partial", carrier);
    const auto& rescueRequest = rescueArtifacts->request;
    if (!rescueRequest.prompt || !rescueRequest.promptTerms || rescueRequest.promptTerms->empty())
        throw ScrivetError::invalidAudio("recovered partial rescue is missing its prompt-filter recipe");
    // The stored rescue lists its speculative and carrier terms together, so the speculative ones
    // are found by subtraction, ignoring case. A rescue list of "heron", "finch", "wren" with a
    // carrier of "Finch", "Wren" leaves "heron".
    std::set<std::string> carrierLower;
    for (const auto& term : carrier) carrierLower.insert(Text::lowercased(term));
    std::vector<std::string> speculative;
    for (const auto& term : *rescueRequest.promptTerms)
        if (!carrierLower.contains(Text::lowercased(term))) speculative.push_back(term);
    // An empty remainder cannot come from a rescue, which starts only with a speculative term, so
    // it is treated as a damaged recipe.
    if (speculative.empty())
        throw ScrivetError::invalidAudio("recovered partial rescue has no persisted speculative terms");
    requireFrozenRecipe(rescueRequest, engine);
    const Transcription t3 =
        replayAwareTranscribe(audioWAV, persistedOptions(rescueRequest, engine, requestContext, rescueKind), token);

    // These are the tests of attemptPartialResultRescue in the same order, but a rejected rescue
    // returns the biased pass instead of nullopt. The carrier test runs without logging.
    if (PipelineDetail::collapsed(wordCount(t1.text), wordCount(t3.text))) return partialRecord(t1, "partial", carrier);
    auto reconciled = ASRReconciler::reconcileUnion(t1.text, t3.text, speculative, PipelineDetail::realWordOracle());
    if (reconciled.replacements.empty() || nearCarrier(reconciled.replacements, carrier, false))
        return partialRecord(t1, "partial", carrier);
    return rescuedRecord(t1, t3, std::move(reconciled), speculative, *rescueRequest.promptTerms);
}

// Used when the draft gave no prompt terms. It primes a pass with the canonicals of near-match
// spans and uses the answer as evidence for single replacements in the draft. Returning nullopt
// means that no pass was made, or that it failed or collapsed.
std::optional<DictationPipeline::BiasedTranscription> DictationPipeline::attemptSpeculativeRecovery(
    std::string_view audioWAV, const Transcription& firstPass, const UserDictionary& dict, TranscriptionEngine engine,
    const std::string& language, const std::optional<ASRTakeRequestContext>& requestContext,
    const std::string& operationKind, const CancelToken& token) const {
    // All near matches are primed here, unlike speculativeUnionCanonicals, which stops at the
    // first.
    const std::vector<std::string> primed = primedCanonicals(applier.speculativeBiasTerms(firstPass.text, dict, now()));
    if (primed.empty()) return std::nullopt;
    const auto prompt = applier.asrPrompt(primed);
    if (!prompt) return std::nullopt;

    TranscriptionOptions options{.prompt = prompt, .language = language, .engine = engine,
                                 .requestContext = requestContext, .operationKind = operationKind, .promptTerms = primed};
    auto recovered = PipelineDetail::absorbFailure([&] { return replayAwareTranscribe(audioWAV, options, token); }, token);
    if (!recovered) return std::nullopt;
    const Transcription& recovery = *recovered.value;
    // For an 80-word draft, a recovery of 39 words gives 79.6 and is rejected, while 40 gives 81
    // and goes on. Drafts under 25 words always go on.
    if (1.4 * double(wordCount(recovery.text)) + 25.0 <= double(wordCount(firstPass.text))) {
        logBias("tier=recovery bias REJECTED — speculative pass collapsed; kept unbiased draft");
        return std::nullopt;
    }
    auto reconciled = ASRReconciler::reconcile(firstPass.text, recovery.text, primed, PipelineDetail::realWordOracle());
    BiasedTranscription out;
    out.effectiveLanguage = language;
    // A pass that changed nothing still returns a record holding the draft, so the caller can tell
    // it from a recovery that produced no usable pass.
    if (reconciled.replacements.empty()) {
        logBias("tier=recoveryNoOp primed=[" + joined(primed) + "] (no non-word span recovered)");
        out.transcription = firstPass;
        out.tier = "recoveryNoOp";
        return out;
    }
    out.transcription = firstPass;
    out.transcription.text = reconciled.text;
    // The draft's segments are kept, so each one gets the replacements by pattern to bring it in
    // line with the reconciled full text. The segments of the recovery pass are not used.
    for (auto& segment : out.transcription.segments) segment = PipelineDetail::rewrittenSegment(std::move(segment), reconciled.replacements);
    out.tier = "recovered";
    out.recoveredConfusions = reconciled.replacements;
    logBias("tier=recovered primed=[" + joined(primed) + "] recovered=" +
            PipelineDetail::replacementsText(reconciled.replacements));
    return out;
}

} // namespace scrivet
