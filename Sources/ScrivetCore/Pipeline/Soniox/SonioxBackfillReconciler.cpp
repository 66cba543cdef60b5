/*
 * Edits a working copy of the reference in three passes, dictionary, address and speculative, each
 * seeing the text the earlier ones left. The dictionary and address passes diff the two
 * transcripts and replace a run only if an anchor supports it and the words occur once in the
 * working text; the speculative pass hands the merge to ASRReconciler and accepts or discards it
 * whole. The working text and the adoption list change together, so each recorded span matches one
 * edit made.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxBackfillReconciler.hpp"

#include "ScrivetCore/Addresses/AddressCarrier.hpp"
#include "ScrivetCore/Biasing/DictionaryApplier.hpp"
#include "ScrivetCore/Pipeline/ASRReconciler.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"

#include <algorithm>

namespace scrivet::SonioxBackfillReconciler {

namespace {

using Class = SonioxBackfillEvidenceClass;

std::string surface(std::string_view text) { return DictionaryApplier::normalizedSurface(text); }
bool sameSurface(std::string_view a, std::string_view b) { return Text::canonicalEquals(surface(a), surface(b)); }
std::string joined(const std::vector<std::string>& words) { return Text::join(words, " "); }

void adoptDictionaryRuns(std::string_view reference, std::string_view contextual,
                         const std::vector<SonioxBackfillAnchor>& anchors, std::string& working,
                         std::vector<AdoptedSpan>& adopted) {
    // The runs of the reference as given, even once earlier replacements changed the working text.
    for (const auto& run : EditDiffer::runs(Tokenizer::words(reference), Tokenizer::words(contextual))) {
        const auto anchor = dictionaryMatch(run, anchors);
        if (!anchor) continue;
        const auto from = joined(run.from);
        const auto to = joined(run.to);
        // A run with one side empty is a pure insertion or deletion and gives no words to find or
        // to put in.
        if (from.empty() || to.empty()) continue;
        // The one case-insensitive occurrence not touching a letter or digit, replaced literally.
        if (auto replaced = ASRReconciler::replaceUniqueWholeWord(working, from, to)) {
            // If an earlier edit already consumed or duplicated these words, no replacement comes
            // back and the run is skipped without a record.
            working = std::move(*replaced);
            adopted.push_back({from, to, anchor->canonical, Class::dictionaryConfusion});
        }
    }
}

// Empty pieces are not counted, so "example.com" and "example.com." both give 2. A missing domain
// gives 0, which isExactSpokenAddressRun refuses, so such an anchor adopts nothing.
std::int64_t nonEmptyLabelCount(std::string_view domain) {
    const auto pieces = Text::split(domain, ".");
    return std::count_if(pieces.begin(), pieces.end(), [](const std::string& piece) { return !piece.empty(); });
}

void adoptAddress(const SonioxBackfillAnchor& anchor, std::string_view contextual,
                  std::string& working, std::vector<AdoptedSpan>& adopted) {
    if (!anchor.addressCanonical) return;
    const auto parsed = AddressCarrier::parseEnrolledEmail(*anchor.addressCanonical);
    if (!parsed) return;
    // A contextual text that repeats the bias prompt's wording is no evidence of an address.
    if (Text::contains(Text::lowercased(contextual), "may mention")) return;
    const auto contextualWords = Tokenizer::words(contextual);
    // The address must land exactly once in the whole contextual text. None is no evidence, and
    // two leave open which one belongs to the spoken span.
    if (AddressCarrier::countLandings(contextualWords, parsed->joinedLocal, parsed->domain) != 1) return;
    const auto labelCount = nonEmptyLabelCount(anchor.addressDomain.value_or(""));
    // Unlike the dictionary pass, this one diffs the working text, so `from` already has the
    // spelling the earlier edits left.
    for (const auto& run : EditDiffer::runs(Tokenizer::words(working), contextualWords)) {
        const auto from = joined(run.from);
        // The contextual side must be one word, the written address, and the next check makes sure
        // that this word is itself the landing.
        if (from.empty() || run.to.size() != 1) continue;
        const auto& to = run.to.front();
        if (AddressCarrier::countLandings({to}, parsed->joinedLocal, parsed->domain) != 1) continue;
        if (!isExactSpokenAddressRun(run.from, labelCount)) continue;
        if (auto replaced = ASRReconciler::replaceUniqueWholeWord(working, from, to)) {
            working = std::move(*replaced);
            adopted.push_back({from, to, *anchor.addressCanonical, Class::address});
            // One adoption per anchor is enough, and the remaining runs were computed from the
            // text as it stood before this edit.
            return;
        }
    }
}

void adoptSpeculative(const SonioxBackfillAnchor& anchor, std::string_view contextual, const RealWordTest& isRealWord,
                      std::string& working, std::vector<AdoptedSpan>& adopted) {
    // The merger sees only this anchor's term, but its result still counts only if it made a
    // single replacement, on the surface the planner recorded, and really changed the text.
    // Otherwise the merged text is dropped and `working` stays as it was.
    auto merged = ASRReconciler::reconcile(working, contextual, {anchor.canonical}, isRealWord);
    if (merged.replacements.size() != 1) return;
    const auto& replacement = merged.replacements.front();
    if (!sameSurface(replacement.heard, anchor.referenceSurfaces.front()) || merged.text == working) return;
    adopted.push_back({replacement.heard, replacement.canonical, replacement.canonical, Class::speculative});
    working = std::move(merged.text);
}

} // namespace

Result reconcile(std::string_view reference, std::string_view contextual, const SonioxBackfillPlan& plan,
                 const RealWordTest& isRealWord) {
    // The reference is returned exactly as given; trimming serves only the blank test.
    if (plan.terms.empty() || Text::trimmedView(reference).empty()) return {std::string(reference), {}};
    std::string working(reference);
    std::vector<AdoptedSpan> adopted;

    std::vector<SonioxBackfillAnchor> dictionaryAnchors;
    for (const auto& anchor : plan.anchors)
        if (anchor.evidenceClass == Class::dictionaryConfusion) dictionaryAnchors.push_back(anchor);
    if (!dictionaryAnchors.empty()) adoptDictionaryRuns(reference, contextual, dictionaryAnchors, working, adopted);

    for (const auto& anchor : plan.anchors)
        if (anchor.evidenceClass == Class::address) adoptAddress(anchor, contextual, working, adopted);

    // The check for empty surfaces is required, because adoptSpeculative reads the front element
    // without testing for it.
    for (const auto& anchor : plan.anchors)
        if (anchor.evidenceClass == Class::speculative && !anchor.referenceSurfaces.empty())
            adoptSpeculative(anchor, contextual, isRealWord, working, adopted);

    return {std::move(working), std::move(adopted)};
}

std::optional<SonioxBackfillAnchor> dictionaryMatch(const EditDiffer::Run& run,
                                                    const std::vector<SonioxBackfillAnchor>& anchors) {
    const auto from = surface(joined(run.from));
    const auto to = surface(joined(run.to));
    if (from.empty() || to.empty()) return std::nullopt;
    // Both sides must match the same anchor: a run from "jon smyth" to "John Smith" needs an
    // anchor for "John Smith" that lists "jon smyth". If several qualify, plan order decides.
    for (const auto& anchor : anchors) {
        if (!Text::canonicalEquals(surface(anchor.canonical), to)) continue;
        if (std::any_of(anchor.referenceSurfaces.begin(), anchor.referenceSurfaces.end(),
                        [&](const std::string& s) { return Text::canonicalEquals(surface(s), from); }))
            return anchor;
    }
    return std::nullopt;
}

// For "sales at example dot com" with a count of 2, the local part is "sales", "at" follows, and
// the labels collected are "example" and "com", which equal the span's. A trailing "please" would
// be collected as a third label and fail the final comparison, which keeps the replacement from
// swallowing ordinary words.
bool isExactSpokenAddressRun(const std::vector<std::string>& words, std::int64_t anchorDomainLabelCount) {
    const auto tokens = AddressCarrier::addressTokens(joined(words));
    const auto span = AddressCarrier::detectAddressSpan(tokens);
    if (!span) return false;
    if (anchorDomainLabelCount < 1 || anchorDomainLabelCount != std::int64_t(span->domainLabels.size())) return false;

    std::vector<std::string> lower;
    for (const auto& token : tokens) lower.push_back(Text::lowercased(token));
    // A written address is not a spoken one.
    if (std::any_of(lower.begin(), lower.end(), [](const std::string& t) { return Text::contains(t, "@"); }))
        return false;

    const std::size_t k = span->localTokens.size();
    // At least one token must follow "at"; this also keeps the indexing below within bounds.
    if (lower.size() <= k + 1) return false;
    // The local part must begin at the first token, so a run with leading words such as "write to"
    // is refused.
    for (std::size_t i = 0; i < k; ++i)
        if (lower[i] != Text::lowercased(span->localTokens[i])) return false;
    if (lower[k] != "at") return false;

    std::vector<std::string> labels;
    bool afterLabel = false;
    for (std::size_t i = k + 1; i < lower.size(); ++i) {
        const auto& token = lower[i];
        if (token == "dot" || token == "period") {
            if (!afterLabel) return false; // first, or twice in a row
            afterLabel = false;
            continue;
        }
        if (Text::startsWith(token, ".") || Text::endsWith(token, ".")) return false;
        bool any = false;
        // One token may hold several labels: "example.com" adds "example" and "com", just as the
        // spoken form would.
        for (const auto& piece : Text::split(token, ".")) {
            if (piece.empty()) continue;
            labels.push_back(Text::lowercased(piece));
            any = true;
        }
        if (!any) return false;
        afterLabel = true;
    }
    // Refuses a run that ends in "dot" or "period", where a label should still follow.
    if (!afterLabel) return false;
    std::vector<std::string> expected;
    for (const auto& label : span->domainLabels) expected.push_back(Text::lowercased(label));
    return labels == expected;
}

} // namespace scrivet::SonioxBackfillReconciler
