/*
 * Chooses how a take is transcribed, from the selected languages and the dictionary terms that the
 * live partial suggests. A sole "en" selection may use one prompted pass; other English cases hand
 * an unbiased first pass to biasEnglishNoPartial. Non-English results are returned without bias
 * under the tier "none". Durable takes first swap the live partial for their checkpoint and
 * register a recipe coordinate, and a retry replay may return from persisted artifacts before any
 * new pass is chosen.
 */
#include "ScrivetCore/Model/DictationLanguages.hpp"
#include "ScrivetCore/Pipeline/DictationPipeline.hpp"
#include "ScrivetCore/Pipeline/DictationPipelineDetail.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <algorithm>

namespace scrivet {

using PipelineDetail::joined;
using PipelineDetail::kind;
using PipelineDetail::logBias;
using PipelineDetail::wordCount;

namespace {

// The selection among the enrolled addresses `enrolled` gives, asked for only when the text speaks an address.
template <class Enrolled>
std::optional<AddressCarrier::Selection> candidateAmong(std::string_view text, const Enrolled& enrolled) {
    const auto span = AddressCarrier::detectAddressSpan(AddressCarrier::addressTokens(text));
    if (!span) return std::nullopt;
    const auto& emails = enrolled();
    // With no enrolled address there is nothing to select from, even if the text speaks one.
    if (emails.empty()) return std::nullopt;
    return AddressCarrier::selectCandidate(*span, emails);
}

} // namespace

std::optional<AddressCarrier::Selection> DictationPipeline::addressCandidate(std::string_view text,
                                                                             const UserDictionary& dict) {
    // The list is held outside the lambda because candidateAmong works through a reference to it
    // after the lambda has returned.
    std::vector<AddressCarrier::EnrolledEmail> made;
    return candidateAmong(text, [&]() -> const std::vector<AddressCarrier::EnrolledEmail>& {
        return made = AddressCarrier::trustedEnrolledEmails(*dict.allShared());
    });
}

std::optional<AddressCarrier::Selection> DictationPipeline::addressCandidate(std::string_view text,
                                                                             const UserDictionary& dict,
                                                                             const DictionaryApplier& applier) {
    // Holding the shared pointer here keeps the applier's list alive while the selection reads it.
    std::shared_ptr<const std::vector<AddressCarrier::EnrolledEmail>> kept;
    return candidateAmong(text, [&]() -> const std::vector<AddressCarrier::EnrolledEmail>& {
        kept = applier.trustedEnrolledEmails(dict);
        return *kept;
    });
}

DictationPipeline::BiasedTranscription DictationPipeline::transcribeBiased(
    std::string_view audioWAV, std::string_view lastPartial, const UserDictionary& dict, TranscriptionEngine engine,
    const std::vector<std::string>& languages, bool /*romanize*/,
    const std::optional<ASRTakeRequestContext>& requestContext, std::string_view operationNamespace,
    const CancelToken& token) const {
    const bool durable = requestContext && requestContext->durabilityEnabled;
    std::string partial(lastPartial);
    std::optional<DurableASRPartialCheckpoint> checkpoint;
    if (durable) {
        checkpoint = requestContext->latestDurablePartialCheckpoint();
        // For a durable take the checkpoint replaces the partial passed in, even when there is
        // none and the text becomes empty. The choices below then rest on stored state that a
        // retry can see again.
        partial = checkpoint ? checkpoint->text : std::string();

        ASRRecipeCoordinate coordinate;
        coordinate.policyVersion = 1;
        if (checkpoint) coordinate.partialGeneration = checkpoint->generation;
        // Registration comes before any pass, so a take whose coordinate is refused stops without
        // having sent audio.
        if (!requestContext->registerRecipeCoordinate(operationNamespace, coordinate))
            throw ScrivetError::invalidAudio("short ASR recipe coordinate changed after selection");
    }

    // Only the exact code "en" as the sole selection opens the partial path. Any other code that
    // counts as English is handled further down by an unbiased first pass.
    const bool exactlyEnglish = languages.size() == 1 && languages.front() == "en";
    if (exactlyEnglish && requestContext && requestContext->isRetryReplay) {
        // The lookup uses the same operation kind as the prompted pass below, so the two names
        // must stay equal or a replay would not find its artifacts.
        if (auto artifacts = requestContext->replayArtifacts(kind(operationNamespace, "partial-biased"), token))
            return recoverPersistedPartialBiased(audioWAV, *artifacts, dict, engine, *requestContext, operationNamespace,
                                                 token);
    }

    // The name becomes part of the operation kind, which makes it an identifier for the pass and
    // not just a label for logs.
    auto pass = [&](std::string_view name, const std::optional<std::string>& language,
                    const std::optional<std::string>& prompt = std::nullopt,
                    const std::vector<std::string>& terms = {}) {
        return transcribeWithRetry(audioWAV, prompt, engine, language, requestContext, kind(operationNamespace, name),
                                   terms, token);
    };
    // Fields not set here, such as the pass word counts, keep their defaults, and an absent count
    // is logged as a dash.
    auto plain = [](Transcription t, std::vector<std::string> terms, std::string language, std::string tier) {
        BiasedTranscription out;
        out.transcription = std::move(t);
        out.tier = std::move(tier);
        out.promptTerms = std::move(terms);
        out.effectiveLanguage = std::move(language);
        return out;
    };
    auto english = [&](const Transcription& firstPass, const std::vector<std::string>& extra,
                       const std::optional<AddressCarrier::Selection>& address) {
        return biasEnglishNoPartial(audioWAV, firstPass, dict, engine, "en", extra, address, requestContext,
                                    operationNamespace, token);
    };

    if (exactlyEnglish) {
        // One date serves both term lookups, so they cannot disagree when the clock moves between
        // them.
        const Date at = now();
        const std::vector<std::string> terms = applier.asrBiasTermsForPartial(partial, dict, at);
        const auto candidate = addressCandidate(partial, dict, applier);
        const auto prompt = applier.asrPrompt(terms);
        bool nearMatch = false;
        if (prompt) {
            for (const auto& term : applier.speculativeBiasTerms(partial, dict, at))
                if (PipelineDetail::qualifiesAsNearMatch(term.span)) nearMatch = true;
        }
        // The single prompted pass needs a prompt and a partial without doubt. A near-match or a
        // spoken address calls for the two-pass route, which receives the terms and the address
        // found here so that this work is not lost.
        if (!prompt || nearMatch || candidate) {
            if (!terms.empty()) logBias("tier=partial DEMOTED to twoPass (speculative near-match in the partial)");
            const Transcription firstPass = pass("unbiased", "en");
            return english(firstPass, terms, candidate);
        }

        logBias("tier=partial promptTerms=[" + joined(terms) + "]");
        const Transcription oneShot = pass("partial-biased", "en", prompt, terms);
        const auto partialWords = wordCount(partial);
        const auto biasedWords = wordCount(oneShot.text);
        // Catches a prompted pass that lost much of the speech. With 50 biased words the limit is
        // 1.6 * 50 + 25 = 105, so a partial of 105 words triggers the check and one of 104 does
        // not. The constant keeps short takes out: even an empty result needs a partial of 25
        // words.
        if (double(partialWords) >= 1.6 * double(biasedWords) + 25.0) {
            TranscriptionOptions options{.language = "en", .engine = engine, .requestContext = requestContext,
                                         .operationKind = kind(operationNamespace, "partial-density-unbiased")};
            std::optional<Transcription> repass;
            try {
                repass = replayAwareTranscribe(audioWAV, options, token);
            } catch (const CancellationError&) {
                throw CancellationError{};
            } catch (...) {
                // Any other failure, the outcome cancelled too, leaves the one-shot to the rescue.
                logBias("tier=partial density re-pass failed (" + pipelineErrorDescription(std::current_exception()) +
                        ") — kept the one-shot");
            }
            if (repass) {
                const auto unbiasedWords = wordCount(repass->text);
                // The second pass wins only if the biased text collapsed against it; otherwise it
                // is dropped and the prompted result goes on to the rescue.
                if (PipelineDetail::collapsed(unbiasedWords, biasedWords)) {
                    logBias("tier=partial bias REJECTED — biased collapsed to " + std::to_string(biasedWords) +
                            "w; kept unbiased re-pass " + std::to_string(unbiasedWords) + "w");
                    return plain(std::move(*repass), terms, "en", "partialBiasRejected");
                }
            }
        }
        // The rescue may replace the prompted result; when it offers nothing, that result is
        // returned as it is.
        if (auto rescued = attemptPartialResultRescue(audioWAV, oneShot, terms, dict, engine, requestContext,
                                                      kind(operationNamespace, "partial-result-rescue"), token))
            return std::move(*rescued);
        return plain(oneShot, terms, "en", "partial");
    }

    if (languages.empty()) {
        const Transcription detected = pass("detect", std::nullopt);
        const std::string code = DictationLanguages::whisperLangCode(detected.language);
        // The detection pass ran without a prompt, so it doubles as the unbiased first pass and
        // the audio is not transcribed again for it.
        if (isEnglishLang(code)) return english(detected, {}, std::nullopt);
        logBias("tier=none (auto-detected non-English: " + code + ")");
        return plain(detected, {}, code, "none");
    }

    if (languages.size() == 1) {
        const std::string& selected = languages.front();
        // The pass is pinned to plain "en", whatever English code was selected.
        if (isEnglishLang(selected)) return english(pass("unbiased", "en"), {}, std::nullopt);
        logBias("tier=none (pinned non-English: " + selected + ")");
        return plain(pass("pinned-unbiased", selected), {}, selected, "none");
    }

    const Transcription detected = pass("detect", std::nullopt);
    const std::string code = DictationLanguages::whisperLangCode(detected.language);
    const std::string set = joined(languages);
    // A detected language within the selection is accepted, and its transcript is reused.
    if (setContains(languages, code)) {
        if (isEnglishLang(code)) {
            logBias("tier=detect-within-set in-set English (set=[" + set + "])");
            return english(detected, {}, std::nullopt);
        }
        logBias("tier=none (detect-within-set in-set: " + code + " set=[" + set + "])");
        return plain(detected, {}, code, "none");
    }
    // The detected language was not selected, so its transcript is discarded and the audio is
    // transcribed again, pinned to the primary. If "nl" is detected for a selection whose primary
    // is "de", the second pass runs in "de" and that becomes the effective language.
    const std::string primary = setPrimary(languages);
    if (isEnglishLang(primary)) {
        logBias("tier=detect-within-set out-of-set (" + code + ") -> snap to English (set=[" + set + "])");
        return english(pass("snap-english", "en"), {}, std::nullopt);
    }
    logBias("tier=none (detect-within-set out-of-set " + code + " -> snap to " + primary + " set=[" + set + "])");
    return plain(pass("snap-primary", primary), {}, primary, "none");
}

} // namespace scrivet
