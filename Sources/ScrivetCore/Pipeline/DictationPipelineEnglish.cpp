/*
 * Improves an unbiased first draft by asking the speech engine again with dictionary terms in the
 * prompt, then decides how much of the new answer to keep. biasEnglishNoPartial chooses the route:
 * an address goes to addressBiasedPass, a draft with no usable terms goes to speculative recovery,
 * a draft that already holds its terms is returned as it is, and the rest get a second pass. A
 * pass that fails or shrinks too far gives way to the draft, and an accepted one is checked for a
 * lost ending. The tier string on the result records the outcome. The PipelineDetail helpers
 * classify errors and compare wording for these routes.
 */
#include "ScrivetCore/Pipeline/DictationPipeline.hpp"
#include "ScrivetCore/Pipeline/DictationPipelineDetail.hpp"
#include "ScrivetCore/Pipeline/TailRecovery.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "ScrivetCore/Words/WordOracle.hpp"

#include <set>

namespace scrivet {

using PipelineDetail::joined;
using PipelineDetail::kind;
using PipelineDetail::logBias;
using PipelineDetail::wordCount;

namespace PipelineDetail {

// The function-local static is built on the first call and lives until the program ends, so the
// returned reference stays valid for any caller that keeps it.
const RealWordTest& realWordOracle() {
    static const RealWordTest oracle = [](const std::string& word) { return WordOracle::isRealWord(word); };
    return oracle;
}

// An exception_ptr can only be inspected by throwing it again, so the test rethrows and sorts by
// type. The pointer must not be null, because rethrowing a null one is undefined. Anything that is
// not a ScrivetError counts as not cancelled.
bool isCancelledOutcome(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ScrivetError& e) {
        return e.is<ScrivetError::Cancelled>();
    } catch (...) {
        return false;
    }
}

// Decides whether transcribeWithRetry may repeat a request that has no durability. HTTP 500 to
// 599, network errors and timeouts qualify; a 503 is repeated, while a 404 or a 429 is not. An
// HTTP error is settled by its status alone and never reaches the second return.
bool retriableWithoutDurability(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ScrivetError& e) {
        if (const auto* http = e.as<ScrivetError::Http>()) return http->status >= 500 && http->status <= 599;
        return e.is<ScrivetError::Network>() || e.is<ScrivetError::Timeout>();
    } catch (...) {
        return false;
    }
}

// True only for HTTP 429, which retriableWithoutDurability leaves out because it lies below its
// 500 to 599 range.
bool isRateLimited(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ScrivetError& e) {
        const auto* http = e.as<ScrivetError::Http>();
        return http && http->status == 429;
    } catch (...) {
        return false;
    }
}

// Accepts a span of one or two words when at least one of them is not a real word. An empty span,
// a span of three words, or two real words side by side all give false, which keeps ordinary
// phrases from being treated as misheard terms.
bool qualifiesAsNearMatch(std::string_view span) {
    const auto words = Tokenizer::words(span);
    if (words.empty() || words.size() > 2) return false;
    for (const auto& word : words)
        if (!WordOracle::isRealWord(word)) return true;
    return false;
}

// Tests that each term already stands in the text, comparing normalized surfaces rather than raw
// spelling. An empty term list gives true, so callers check for that before they rely on the
// answer.
bool allVerbatim(const std::vector<std::string>& terms, std::string_view text) {
    const auto words = Tokenizer::words(text);
    for (const auto& term : terms) {
        const std::string surface = DictionaryApplier::normalizedSurface(term);
        const std::size_t n = Tokenizer::words(term).size();
        bool present = false;
        // A term that normalizes to nothing, has no words or is longer than the text stays absent,
        // which makes the whole check false.
        if (!surface.empty() && n >= 1 && n <= words.size()) {
            // Slides a window as wide as the term over the text and stops at the first hit. A
            // two-word term in a five-word text is tried at starts 0 to 3. Writing the bound as i
            // + n avoids an unsigned subtraction.
            for (std::size_t i = 0; i + n <= words.size() && !present; ++i) {
                std::vector<std::string> run(words.begin() + std::ptrdiff_t(i), words.begin() + std::ptrdiff_t(i + n));
                present = DictionaryApplier::normalizedSurface(Text::join(run, " ")) == surface;
            }
        }
        if (!present) return false;
    }
    return true;
}

// Applies the union reconciliation segment by segment, so that segment texts pick up the same kind
// of repair as the full text. Only the text changes; the other fields of each segment come from
// the biased pass.
std::vector<TranscriptSegment> mergedSegments(const std::vector<TranscriptSegment>& unbiased,
                                              const std::vector<TranscriptSegment>& biased,
                                              const std::vector<std::string>& speculativeCanonicals) {
    // Segments are paired by index, which means nothing when the counts differ, so the biased
    // segments are then returned unmerged.
    if (unbiased.size() != biased.size()) return biased;
    std::vector<TranscriptSegment> out = biased;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // With no words on the unbiased side there is nothing to reconcile against, and the biased
        // text stays.
        if (Tokenizer::words(unbiased[i].text).empty()) continue;
        out[i].text =
            ASRReconciler::reconcileUnion(unbiased[i].text, biased[i].text, speculativeCanonicals, realWordOracle()).text;
    }
    return out;
}

} // namespace PipelineDetail

// Carries the verdict of tailGuard. An empty tailOutcome means that no shortfall was found. Absent
// replacements tell the caller to keep its own list, while a present list takes over even when it
// has no entries.
struct DictationPipeline::TailAnswer {
    Transcription transcription;
    std::optional<std::string> tailOutcome;
    std::optional<std::vector<ASRReconciler::Replacement>> replacements; // supersede the accepted ones
};

// Checks whether the first pass runs on past the end of the accepted text and, if so, transcribes
// once more to see whether the extra words are heard again. The accepted text is replaced only
// when the retry confirms the tail and does not collapse; each other path returns it unchanged
// with the reason in tailOutcome.
DictationPipeline::TailAnswer DictationPipeline::tailGuard(
    const Transcription& firstPass, const Transcription& accepted, std::string_view audioWAV,
    const std::optional<std::string>& carrierPrompt, const std::optional<std::vector<std::string>>& unionSpec,
    TranscriptionEngine engine, const std::string& language,
    const std::optional<ASRTakeRequestContext>& requestContext, const std::string& operationKind,
    const std::vector<std::string>& promptTerms, const CancelToken& token) const {
    const auto shortfall = TailRecovery::detectShortfall(firstPass.text, accepted.text);
    if (!shortfall) return {accepted, std::nullopt, std::nullopt};
    const std::string tailWords = std::to_string(shortfall->tail.size());
    logBias("tail shortfall: pass-1 extends +" + tailWords + "w beyond pass-2 — one confirming retry");

    TranscriptionOptions options{.prompt = carrierPrompt, .language = language, .engine = engine,
                                 .requestContext = requestContext, .operationKind = operationKind,
                                 .promptTerms = promptTerms};
    auto retried = PipelineDetail::absorbFailure([&] { return replayAwareTranscribe(audioWAV, options, token); });
    if (!retried) {
        logBias("tail retry failed (" + retried.failure + ") — kept accepted result");
        return {accepted, "retryFailed", std::nullopt};
    }
    const Transcription& retry = *retried.value;
    if (!TailRecovery::retryConfirms(retry.text, *shortfall)) {
        logBias("tail retry did not confirm — kept accepted result");
        return {accepted, "unconfirmed", std::nullopt};
    }
    Transcription candidate = retry;
    std::optional<std::vector<ASRReconciler::Replacement>> replacements;
    // The retry is a raw engine answer, so the union repairs made to the accepted text are not in
    // it. They are computed again from the first pass and the retry, together with a matching list
    // of replacements.
    if (unionSpec) {
        auto reconciled =
            ASRReconciler::reconcileUnion(firstPass.text, retry.text, *unionSpec, PipelineDetail::realWordOracle());
        candidate.text = reconciled.text;
        candidate.segments = PipelineDetail::mergedSegments(firstPass.segments, retry.segments, *unionSpec);
        replacements = std::move(reconciled.replacements);
    }
    // A retry can contain the tail and still have lost words elsewhere, so its length is measured
    // against the first pass after reconciliation, on the text that would really be returned.
    if (PipelineDetail::collapsed(wordCount(firstPass.text), wordCount(candidate.text))) {
        logBias("tail retry density-collapsed after reconcile — kept accepted result");
        return {accepted, "unconfirmed", std::nullopt};
    }
    logBias("tail recovered: +" + tailWords + "w confirmed by retry");
    return {std::move(candidate), "recovered", std::move(replacements)};
}

// Runs the routes in a fixed order: address, speculative recovery when no prompt can be built,
// verbatim short cut, then the second pass. The order matters because each step returns early, and
// the later ones rely on draftPrompt being present.
DictationPipeline::BiasedTranscription DictationPipeline::biasEnglishNoPartial(
    std::string_view audioWAV, const Transcription& firstPass, const UserDictionary& dict, TranscriptionEngine engine,
    const std::string& language, const std::vector<std::string>& extraEvidenced,
    const std::optional<AddressCarrier::Selection>& partialAddress,
    const std::optional<ASRTakeRequestContext>& requestContext, std::string_view operationNamespace,
    const CancelToken& token) const {
    const Date at = now();
    std::vector<std::string> draftTerms = applier.asrBiasTermsForDraft(firstPass.text, dict, at);
    {
        // Extra terms go after the retrieved ones unless they are already there in another case:
        // with "kestrel" retrieved, an extra "Kestrel" is left out.
        std::set<std::string> retrieved;
        for (const auto& term : draftTerms) retrieved.insert(Text::lowercased(term));
        for (const auto& extra : extraEvidenced)
            if (!retrieved.contains(Text::lowercased(extra))) draftTerms.push_back(extra);
    }

    auto record = [&](Transcription t, std::string tier, std::vector<std::string> terms) {
        BiasedTranscription out;
        out.transcription = std::move(t);
        out.tier = std::move(tier);
        out.promptTerms = std::move(terms);
        out.effectiveLanguage = language;
        return out;
    };

    auto address = addressCandidate(firstPass.text, dict, applier);
    // An address found in the full draft wins; the one selected from the partial is used only when
    // the draft yields none.
    if (!address) address = partialAddress;
    if (address)
        return addressBiasedPass(audioWAV, firstPass, *address, draftTerms, engine, language, requestContext,
                                 operationNamespace, token);

    // Without a prompt there is nothing to bias with, so misheard spans are tried instead. If that
    // gives no result either, the draft is returned with tier "none" and no terms.
    const auto draftPrompt = applier.asrPrompt(draftTerms);
    if (!draftPrompt) {
        if (auto recovered = attemptSpeculativeRecovery(audioWAV, firstPass, dict, engine, language, requestContext,
                                                        kind(operationNamespace, "speculative-recovery"), token))
            return std::move(*recovered);
        logBias("tier=none (no partial, no term retrieved from the unbiased draft)");
        return record(firstPass, "none", {});
    }

    // The draft already shows every term, so a second request is spared. The empty-list test is
    // needed because allVerbatim is true for no terms.
    if (!draftTerms.empty() && PipelineDetail::allVerbatim(draftTerms, firstPass.text)) {
        logBias("tier=oneShotVerbatim promptTerms=[" + joined(draftTerms) + "]");
        return record(firstPass, "oneShotVerbatim", draftTerms);
    }

    // Speculation is allowed up to five draft terms and switched off from six. It adds at most one
    // canonical, so five draft terms lead to no more than six in the second pass.
    const std::vector<std::string> speculative =
        draftTerms.size() > 5 ? std::vector<std::string>{} : speculativeUnionCanonicals(firstPass.text, dict, draftTerms);
    std::vector<std::string> pass2Terms = speculative;
    pass2Terms.insert(pass2Terms.end(), draftTerms.begin(), draftTerms.end());
    std::optional<std::string> pass2Prompt = draftPrompt;
    // The draft prompt remains in place if the enlarged list yields no prompt.
    if (!speculative.empty())
        if (auto unionPrompt = applier.asrPrompt(pass2Terms)) pass2Prompt = unionPrompt;
    logBias("tier=twoPass promptTerms=[" + joined(pass2Terms) + "]");

    auto pass2 = PipelineDetail::absorbFailure(
        [&] {
            return transcribeWithRetry(audioWAV, pass2Prompt, engine, language, requestContext,
                                       kind(operationNamespace, "biased"), pass2Terms, token);
        },
        token);
    // A failed second pass is not an error for the caller: the draft is returned with the draft
    // terms, and the two word counts stay unset.
    if (!pass2) {
        logBias("tier=twoPass pass-2 failed (" + pass2.failure + ") — kept the unbiased first draft");
        return record(firstPass, "twoPass", draftTerms);
    }
    const Transcription& second = *pass2.value;

    const auto p1 = wordCount(firstPass.text);
    const auto p2 = wordCount(second.text);
    // A biased pass can drop large parts of the speech. When its count collapses against the
    // draft, the draft is kept and both counts are recorded to show why.
    if (PipelineDetail::collapsed(p1, p2)) {
        logBias("tier=twoPass bias REJECTED — pass-2 collapsed to " + std::to_string(p2) + "w vs unbiased pass-1 " +
                std::to_string(p1) + "w; kept pass-1");
        auto out = record(firstPass, "twoPassBiasRejected", draftTerms);
        out.pass1Words = p1;
        out.pass2Words = p2;
        return out;
    }

    Transcription accepted = second;
    std::vector<ASRReconciler::Replacement> replacements;
    // Only speculative terms need the union, since they rest on a guess about a misheard span.
    // Without them the second pass is accepted word for word and the replacement list stays empty.
    if (!speculative.empty()) {
        auto reconciled =
            ASRReconciler::reconcileUnion(firstPass.text, second.text, speculative, PipelineDetail::realWordOracle());
        accepted.text = reconciled.text;
        accepted.segments = PipelineDetail::mergedSegments(firstPass.segments, second.segments, speculative);
        replacements = std::move(reconciled.replacements);
        if (!replacements.empty())
            logBias("tier=twoPass union recovered=" + PipelineDetail::replacementsText(replacements));
    }

    // The confirming retry uses the same prompt and terms as the second pass. A missing union list
    // tells tailGuard to leave the retry text unreconciled.
    auto tail = tailGuard(firstPass, accepted, audioWAV, pass2Prompt,
                          speculative.empty() ? std::nullopt : std::optional(speculative), engine, language,
                          requestContext, kind(operationNamespace, "tail-confirmation"), pass2Terms, token);
    auto out = record(std::move(tail.transcription), "twoPass", pass2Terms);
    // Replacements must describe the text that is returned, so a list from an adopted retry
    // supersedes the earlier one. The word counts below still refer to the first two passes.
    out.recoveredConfusions = tail.replacements ? std::move(*tail.replacements) : std::move(replacements);
    out.pass1Words = p1;
    out.pass2Words = p2;
    out.tailOutcome = std::move(tail.tailOutcome);
    return out;
}

// Transcribes with a carrier that holds the address and the draft terms, and takes the answer
// whole or not at all: no words are merged between passes. The answer must keep enough length and
// must pass the address acceptance test before its tail is examined.
DictationPipeline::BiasedTranscription DictationPipeline::addressBiasedPass(
    std::string_view audioWAV, const Transcription& firstPass, const AddressCarrier::Selection& sel,
    const std::vector<std::string>& draftTerms, TranscriptionEngine engine, const std::string& language,
    const std::optional<ASRTakeRequestContext>& requestContext, std::string_view operationNamespace,
    const CancelToken& token) const {
    auto record = [&](Transcription t, std::string tier) {
        BiasedTranscription out;
        out.transcription = std::move(t);
        out.tier = std::move(tier);
        out.effectiveLanguage = language;
        return out;
    };
    const std::vector<std::string> carrier = AddressCarrier::composeCarrier(draftTerms, sel.canonical, {});
    const auto prompt = applier.asrPrompt(carrier);
    if (!prompt) return record(firstPass, "none");

    if (!carrier.empty() && PipelineDetail::allVerbatim(carrier, firstPass.text)) {
        logBias("tier=oneShotVerbatim promptTerms=[" + joined(carrier) + "] (address verbatim)");
        auto out = record(firstPass, "oneShotVerbatim");
        out.promptTerms = carrier;
        return out;
    }

    // The branch only shapes the log line; the accepted tier depends on whether there were draft
    // terms.
    const bool rescue = sel.branch == AddressCarrier::Selection::Branch::rescue;
    logBias(std::string("tier=address(") + (rescue ? "rescue" : "primary") + ") promptTerms=[" + joined(carrier) + "]");

    auto biasedPass = PipelineDetail::absorbFailure([&] {
        return transcribeWithRetry(audioWAV, prompt, engine, language, requestContext,
                                   kind(operationNamespace, "biased"), carrier, token);
    });
    if (!biasedPass) {
        logBias("tier=addressPassFailed (" + biasedPass.failure + ") — kept the draft");
        return record(firstPass, "addressPassFailed");
    }
    const Transcription& biased = *biasedPass.value;

    const auto p1 = wordCount(firstPass.text);
    const auto b = wordCount(biased.text);
    auto rejected = [&](std::string tier) {
        auto out = record(firstPass, std::move(tier));
        out.pass1Words = p1;
        out.pass2Words = b;
        return out;
    };
    // Rejects the pass when 1.4 times its words plus 25 does not exceed the draft. For a 100-word
    // draft, 53 words give 99.2 and are rejected, while 54 give 100.6 and pass. A draft under 25
    // words can never trigger it.
    if (1.4 * double(b) + 25.0 <= double(p1)) {
        logBias("tier=addressRejectedDensity — biased pass collapsed to " + std::to_string(b) + "w; kept pass-1");
        return rejected("addressRejectedDensity");
    }
    // Length alone does not prove that the bias worked; if the selected address is not accepted in
    // the new text, the draft is kept.
    if (!AddressCarrier::acceptance(biased.text, sel.canonical)) {
        logBias("tier=addressRejectedNoLanding — kept the reference draft");
        return rejected("addressRejectedNoLanding");
    }

    const std::string acceptedTier = draftTerms.empty() ? "addressRescued" : "addressEvidenced";
    // Shared by all exits after acceptance, so they report the same carrier, address and counts.
    // pass2Words stays the count of the biased pass even when the tail retry is the text returned.
    auto accepted = [&](Transcription t, std::optional<std::string> tailOutcome) {
        auto out = record(std::move(t), acceptedTier);
        out.promptTerms = carrier;
        out.pass1Words = p1;
        out.pass2Words = b;
        out.tailOutcome = std::move(tailOutcome);
        out.anchoredAddress = sel.canonical;
        return out;
    };

    const auto shortfall = TailRecovery::detectShortfall(firstPass.text, biased.text);
    if (!shortfall) return accepted(biased, std::nullopt);
    const std::string tailWords = std::to_string(shortfall->tail.size());
    logBias("tail shortfall: pass-1 extends +" + tailWords + "w beyond pass-2 — one confirming retry");
    TranscriptionOptions options{.prompt = prompt, .language = language, .engine = engine,
                                 .requestContext = requestContext,
                                 .operationKind = kind(operationNamespace, "tail-confirmation"), .promptTerms = carrier};
    auto retried = PipelineDetail::absorbFailure([&] { return replayAwareTranscribe(audioWAV, options, token); });
    if (!retried) {
        logBias("tail retry failed (" + retried.failure + ") — kept accepted result");
        return accepted(biased, "retryFailed");
    }
    const Transcription& retry = *retried.value;
    if (!TailRecovery::retryConfirms(retry.text, *shortfall)) {
        logBias("tail retry did not confirm — kept accepted result");
        return accepted(biased, "unconfirmed");
    }
    // The retry has to meet the same length rule against the draft as the biased pass did.
    if (1.4 * double(wordCount(retry.text)) + 25.0 <= double(p1)) {
        logBias("tail retry density-collapsed after reconcile — kept accepted result");
        return accepted(biased, "unconfirmed");
    }
    logBias("tail recovered: +" + tailWords + "w confirmed by retry");
    // Identical text has passed the address test already. A different text has to pass it again,
    // or recovering the tail could cost the address that this pass was made for.
    if (retry.text != biased.text && !AddressCarrier::acceptance(retry.text, sel.canonical)) {
        logBias("tail adoption REJECTED by address landing — kept the accepted biased pass");
        return accepted(biased, "tailRejectedAddress");
    }
    return accepted(retry, "recovered");
}

} // namespace scrivet
