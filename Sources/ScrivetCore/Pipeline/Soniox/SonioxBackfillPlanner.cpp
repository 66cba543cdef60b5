/*
 * Turns the first transcript and the dictionary into the terms to send and the anchors that permit
 * later replacements. Dictionary terms missing from the reference are gathered first; then either
 * an enrolled address or speculative terms join them, never both. Anchors are built only for terms
 * that survived that composition, each with the evidence its class needs. Normalized surfaces are
 * the common key for comparing, deduplicating and looking up text, while the text itself is passed
 * on as written.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxBackfillPlanner.hpp"

#include "ScrivetCore/Words/Phonetics.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <unordered_set>

namespace scrivet {

namespace {

using SurfaceSet = std::unordered_set<std::string, Text::CanonicalHash, Text::CanonicalEqual>;

std::string surface(std::string_view text) { return DictionaryApplier::normalizedSurface(text); }

// There is no bounds check: callers must keep start + length within the word count.
std::string joinedRun(const std::vector<std::string>& words, std::size_t start, std::size_t length) {
    std::string out;
    for (std::size_t i = start; i < start + length; ++i) {
        if (i > start) out += ' ';
        out += words[i];
    }
    return out;
}

// Whether some run of as many reference words as the term has spells the term's surface.
bool foundInReference(const std::string& term, const std::vector<std::string>& referenceWords) {
    // A term with an empty surface counts as not found and so stays among the absent terms; on the
    // dictionary path dedupeCap drops it later.
    const auto termSurface = surface(term);
    if (termSurface.empty()) return false;
    const auto n = Tokenizer::words(term).size();
    if (n == 0 || n > referenceWords.size()) return false;
    for (std::size_t start = 0; start + n <= referenceWords.size(); ++start)
        if (Text::canonicalEquals(surface(joinedRun(referenceWords, start, n)), termSurface)) return true;
    return false;
}

// Edit distance over the longer length in user-perceived characters; 0 when both are empty.
double editRatio(std::string_view a, std::string_view b) {
    const auto longest = std::max(Text::graphemeCount(a), Text::graphemeCount(b));
    if (longest == 0) return 0;
    return double(Phonetics::levenshtein(a, b)) / double(longest);
}

bool isNearExact(const std::string& window, std::string_view canonical) {
    const auto w = Text::lowercased(window);
    const auto c = Text::lowercased(canonical);
    if (Text::canonicalEquals(w, c)) return true;
    const auto pw = Phonetics::doubleMetaphone(window).primary;
    const auto pc = Phonetics::doubleMetaphone(canonical).primary;
    const double text = editRatio(w, c);
    // Sound and spelling weigh half each, so equal phonetic codes allow a text ratio of up to 0.4,
    // such as two edits in five characters. With no code on either side the text ratio stands
    // alone and its limit is 0.2, one edit in five. If just one side has a code, the phonetic half
    // alone adds 0.5 and the pair fails.
    const double distance = pw.empty() && pc.empty() ? text : 0.5 * editRatio(pw, pc) + 0.5 * text;
    return distance <= 0.2;
}

// A learned entry that has not earned its authority must not hold a confusion that is the
// canonical with characters added at its start or end.
bool passesTruncationGuard(const DictionaryEntry& entry) {
    if (entry.provenance != EntryProvenance::learned) return true;
    const auto events = static_cast<std::int64_t>(entry.authorityEvents ? entry.authorityEvents->size() : 0);
    // The events needed grow with the reverts but stop at 8: no reverts need 2 events, three need
    // 5, and six or more need 8. An entry that reaches its number skips the confusion check below.
    if (events >= std::min<std::int64_t>(entry.reverts, 6) + 2) return true;
    for (const auto& confusion : entry.confusions.value_or(std::vector<DictionaryEntry::Confusion>{}))
        if (DictionaryEntry::edgeTruncationPair(entry.canonical, confusion.heard)) return false;
    return true;
}

} // namespace

SonioxBackfillPlanner::SonioxBackfillPlanner(DictionaryApplier applier_, std::int64_t cap_)
    : applier(std::move(applier_)), cap(std::max<std::int64_t>(cap_, 1)) {}

SonioxBackfillPlan SonioxBackfillPlanner::plan(std::string_view rawReference, const UserDictionary& dict,
                                               Date now) const {
    const std::string reference = Text::trimmed(rawReference);
    if (reference.empty()) return SonioxBackfillPlan::empty();

    const auto entries = dict.all();
    // The map hands out entry pointers, so the list it was built from stays in a local for as long
    // as they are read.
    const auto entryByCanonical = DictionaryApplier::firstEntryByCanonical(entries);
    const auto words = Tokenizer::words(reference);

    std::vector<std::string> absent;
    for (auto& term : applier.asrBiasTermsForDraft(reference, dict, now))
        if (!foundInReference(term, words)) absent.push_back(std::move(term));

    std::vector<std::string> terms;
    std::vector<DictionaryApplier::SpeculativeTerm> speculative;
    auto candidate = addressCandidate(reference, dict);
    // When the reference already passes acceptance for this address there is nothing to gain from
    // it, and clearing the candidate sends planning down the dictionary path below.
    if (candidate && AddressCarrier::acceptance(reference, candidate->canonical)) candidate.reset();
    if (candidate) {
        // The cap is not applied on this path, and `speculative` stays empty, so its anchor loop
        // further down does nothing.
        terms = AddressCarrier::composeCarrier(absent, candidate->canonical, {});
    } else {
        auto offered = applier.speculativeBiasTerms(reference, dict, now);
        // Beside dictionary terms only the best speculative term is worth a place.
        if (!absent.empty() && offered.size() > 1) offered.resize(1);
        speculative = std::move(offered);
        // Speculative terms go last because dedupeCap cuts from the front. With a cap of 3, absent
        // terms A, B, C and speculative S become B, C, S.
        std::vector<std::string> wanted = absent;
        for (const auto& term : speculative) wanted.push_back(term.canonical);
        terms = dedupeCap(wanted, cap);
    }
    if (terms.empty()) return SonioxBackfillPlan::empty();

    // Composition or the cap may have removed a term. The anchor loops check this set so that no
    // anchor vouches for a term the second stream was never given.
    SurfaceSet termSurfaces;
    for (const auto& term : terms) termSurfaces.insert(surface(term));
    const auto windows = DictionaryApplier::biasEvidenceWindows(words);

    std::vector<SonioxBackfillAnchor> anchors;
    for (const auto& term : absent) {
        if (!termSurfaces.contains(surface(term))) continue;
        const auto it = entryByCanonical.find(term);
        // A term without an entry is still allowed; its evidence can then come only from
        // near-exact spans.
        const DictionaryEntry* entry = it == entryByCanonical.end() ? nullptr : it->second;
        auto surfaces = evidencedSurfaces(term, entry, words, windows);
        // The term stays in `terms` and is still sent as context, but without an anchor it cannot
        // cause a replacement.
        if (surfaces.empty()) continue;
        anchors.push_back({term, SonioxBackfillEvidenceClass::dictionaryConfusion, std::move(surfaces), std::nullopt,
                           std::nullopt, std::nullopt});
    }
    for (const auto& term : speculative) {
        if (!termSurfaces.contains(surface(term.canonical))) continue;
        // The span is the anchor's single reference surface, and the reconciler later requires the
        // replaced words to match it.
        anchors.push_back({term.canonical, SonioxBackfillEvidenceClass::speculative, {term.span}, std::nullopt,
                           std::nullopt, std::nullopt});
    }
    // An address anchor has no reference surfaces. The reconciler finds the spoken span itself,
    // using the canonical address and the domain stored here.
    if (candidate) {
        if (auto parsed = AddressCarrier::parseEnrolledEmail(candidate->canonical))
            anchors.push_back({candidate->canonical, SonioxBackfillEvidenceClass::address, {}, candidate->canonical,
                               parsed->joinedLocal, parsed->domain});
    }
    // Terms alone are not enough: with no anchor the reconciler could adopt nothing, so the second
    // stream would be wasted.
    if (anchors.empty()) return SonioxBackfillPlan::empty();
    return SonioxBackfillPlan{std::move(terms), std::move(anchors), cap};
}

std::optional<AddressCarrier::Selection> SonioxBackfillPlanner::addressCandidate(std::string_view text,
                                                                                 const UserDictionary& dict) {
    const auto span = AddressCarrier::detectAddressSpan(AddressCarrier::addressTokens(text));
    if (!span) return std::nullopt;
    std::vector<AddressCarrier::EnrolledEmail> enrolled;
    for (const auto& entry : dict.all()) {
        // Manual and pinned entries qualify whatever their score. Others need a score of at least
        // 0.6 and must pass the guard, so a learned entry at 0.7 with no authority events is still
        // refused if one of its confusions is an edge truncation.
        const bool trusted = entry.provenance == EntryProvenance::manual || entry.pinnedReplacement ||
                             (entry.score >= 0.6 && passesTruncationGuard(entry));
        if (!trusted) continue;
        if (auto parsed = AddressCarrier::parseEnrolledEmail(entry.canonical))
            enrolled.push_back({entry.canonical, std::move(*parsed), entry.confirmations});
    }
    if (enrolled.empty()) return std::nullopt;
    // Sorting by canonical makes the order given to selectCandidate independent of the
    // dictionary's order, except among entries with equal canonicals.
    std::stable_sort(enrolled.begin(), enrolled.end(),
                     [](const auto& a, const auto& b) { return a.canonical < b.canonical; });
    return AddressCarrier::selectCandidate(*span, enrolled);
}

std::vector<std::string> SonioxBackfillPlanner::dedupeCap(const std::vector<std::string>& terms, std::int64_t cap) {
    std::vector<std::string> kept;
    SurfaceSet seen;
    for (const auto& term : terms) {
        auto key = surface(term);
        // The first spelling of a surface wins and keeps its place; a later repeat does not move
        // it back. For x, y, x, z with a cap of 2, the list becomes x, y, z and then y, z, so x is
        // lost.
        if (key.empty() || !seen.insert(std::move(key)).second) continue;
        kept.push_back(term);
    }
    // A negative cap is raised to 0 before the cast, which would otherwise turn it into a huge
    // limit; a cap of 0 yields an empty list.
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(cap, 0));
    if (kept.size() > limit) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(limit));
    return kept;
}

std::vector<std::string> SonioxBackfillPlanner::nearExactSpans(std::string_view canonical,
                                                               const std::vector<std::string>& referenceWords) {
    const auto n = Tokenizer::words(canonical).size();
    if (n < 2 || referenceWords.empty()) return {};
    // A window may be one word shorter than the canonical but never under two words. Canonicals of
    // two or three words try lengths 2 and 3, four words try only 3, and five or more need at
    // least 4, which is over the limit, so they give nothing.
    const std::size_t shortest = n == 2 ? 2 : n - 1;
    constexpr std::size_t longest = 3;
    if (shortest > longest) return {};
    std::vector<std::string> spans;
    for (std::size_t start = 0; start < referenceWords.size(); ++start) {
        for (std::size_t length = shortest; length <= longest && start + length <= referenceWords.size(); ++length) {
            // Windows are tried at every start, so the returned spans can overlap or repeat;
            // evidencedSurfaces removes the repeats.
            auto window = joinedRun(referenceWords, start, length);
            if (isNearExact(window, canonical)) spans.push_back(std::move(window));
        }
    }
    return spans;
}

std::vector<std::string> SonioxBackfillPlanner::evidencedSurfaces(std::string_view canonical,
                                                                  const DictionaryEntry* entry,
                                                                  const std::vector<std::string>& referenceWords,
                                                                  const DictionaryApplier::EvidenceWindows& windows) {
    std::vector<std::string> found;
    if (entry) {
        // A variant needs only to occur among the windows, while a confusion must also have been
        // counted at least as often as the number stored for its window: a stored 2 rejects a
        // count of 1.
        for (const auto& variant : entry->variants)
            if (windows.contains(surface(variant))) found.push_back(variant);
        for (const auto& confusion : entry->confusions.value_or(std::vector<DictionaryEntry::Confusion>{})) {
            const auto it = windows.find(surface(confusion.heard));
            if (it != windows.end() && confusion.count >= it->second) found.push_back(confusion.heard);
        }
    }
    for (auto& span : nearExactSpans(canonical, referenceWords)) found.push_back(std::move(span));

    // The first spelling of each surface is kept, so variants take precedence over confusions, and
    // confusions over near-exact spans.
    std::vector<std::string> surfaces;
    SurfaceSet seen;
    for (auto& text : found) {
        auto key = surface(text);
        if (key.empty() || !seen.insert(std::move(key)).second) continue;
        surfaces.push_back(std::move(text));
    }
    return surfaces;
}

} // namespace scrivet
