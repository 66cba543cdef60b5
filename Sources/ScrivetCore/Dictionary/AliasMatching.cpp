// The alias pass of term matching: draft windows compared with the joined, single-word and
// mixed-case forms of the terms the word-window scan did not keep.

#include "ScrivetCore/Dictionary/DictionaryApplierDetail.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace scrivet {

namespace {

using DictionaryRanking::Position;

// The best alias hit of one canonical, and the normalised surfaces of its component forms that
// any window hit.
struct AliasHit {
    // Position of the canonical's first entry, used to index `entries`, `taken` and the index's
    // canonicals alike.
    Position owner = 0;
    double npd = 0;
    std::size_t window = 0;
    HintProvenance provenance = HintProvenance::whole;
    std::unordered_set<std::string, Text::CanonicalHash, Text::CanonicalEqual> components;
};

bool isComponent(HintProvenance provenance) {
    return provenance == HintProvenance::constituent || provenance == HintProvenance::camelComponent;
}

} // namespace

// Works in two stages: every window is compared with its candidate forms, keeping one hit per
// canonical, and then the hits are sorted and turned into matches. Canonicals marked in `taken`
// are skipped, so none is reported by both passes.
std::vector<DictionaryApplier::RankedMatch> DictionaryRanking::aliasMatches(
    const std::vector<DictionaryEntry>& entries, const PhoneticIndex& index, const std::vector<Window>& windows,
    const std::vector<bool>& taken, GateMode mode, double ceiling, std::optional<double> reference,
    AliasPrefilter prefilter) {
    constexpr auto none = std::numeric_limits<std::size_t>::max();
    // Maps an owner to its place in `hits`; `none` means that no form of it has passed the gate
    // yet.
    std::vector<std::size_t> hitOf(entries.size(), none);
    std::vector<AliasHit> hits;

    // Forms farther than this fail the gate: their exact distance is not needed.
    const double limit = DistanceBound::final(mode, ceiling, reference);
    for (std::size_t w = 0; w < windows.size(); ++w) {
        const auto& window = windows[w];
        // Built once per window and reused for all of its candidate forms.
        const TermDistance::Pattern pattern(window.key);
        for (const auto* form : aliasCandidates(prefilter, index, window.keys, window.grams)) {
            const auto owner = index.entryRefs[form->entry].owner;
            if (taken[owner]) continue;
            // The subtraction needs the candidates to point into allAliasRefs itself, not to
            // copies. The result is also the form's row in aliasKeys and aliasSketches, which must
            // keep the same order.
            const auto r = static_cast<std::size_t>(form - index.allAliasRefs.data());
            const auto d = pattern.closestWithin(index.aliasKeys.data(), index.aliasSketches.data(), r, r + 1, limit);
            // The limit alone is not enough: without a reference it equals nearExactDistance, but
            // the gate then accepts only smaller distances, so one exactly at the limit is refused
            // here.
            if (d > limit || !passesGate(mode, ceiling, reference, d)) continue;
            auto& slot = hitOf[owner];
            if (slot == none) {
                slot = hits.size();
                hits.push_back({owner, d, w, form->provenance, {}});
            } else if (auto& hit = hits[slot]; d < hit.npd || (d == hit.npd && form->provenance < hit.provenance)) {
                // At equal distance the provenance declared earlier wins, so joinedWhole beats
                // constituent. If that is equal too, the hit stays as it is and the earliest
                // window is kept.
                hit.npd = d;
                hit.window = w;
                hit.provenance = form->provenance;
            }
            // Done even when this form did not become the best hit, since coverage counts every
            // distinct component that was heard.
            if (isComponent(form->provenance))
                hits[slot].components.insert(DictionaryApplier::normalizedSurface(form->surface));
        }
    }

    // Hits are stored in the order they were found; breaking ties by canonical gives equal
    // distances a fixed order.
    std::sort(hits.begin(), hits.end(), [&](const AliasHit& a, const AliasHit& b) {
        if (a.npd != b.npd) return a.npd < b.npd;
        return index.canonicals[a.owner] < index.canonicals[b.owner];
    });

    std::vector<DictionaryApplier::RankedMatch> matches;
    for (const auto& hit : hits) {
        const auto& entry = entries[hit.owner];
        if (entry.isRiskyVersionedAutomaticEntry()) continue;
        const bool enforced = entry.isEnforced();
        const auto& span = windows[hit.window].span();
        CleanupHint hint;
        hint.canonical = index.canonicals[hit.owner];
        double coverage = 1.0;
        // Only a joined form speaks for the entire term, so only here is the draft text put in the
        // hint. heardNear and nearExact exclude each other: the second is for enforced entries
        // whose span is close but is not a known form.
        if (hit.provenance == HintProvenance::joinedWhole) {
            const bool directional = DictionaryApplier::hasDirectionalEvidence(span, entry);
            if (directional) hint.heardNear = span;
            if (enforced && !directional && hit.npd <= DictionaryApplier::nearExactDistance) hint.nearExact = span;
        } else {
            // The lower bound of 1 prevents division by zero. Two components heard out of three
            // give a coverage of about 0.67.
            const auto forms = std::max<std::size_t>(1, index.aliasComponentCounts[hit.owner]);
            coverage = static_cast<double>(hit.components.size()) / static_cast<double>(forms);
        }
        hint.soundsLike = firstVariants(entry);
        hint.trust = enforced ? HintTrust::high : HintTrust::provisional;
        hint.knownConfusions = entry.topConfusions();
        hint.learningPolicy = entry.learningPolicy;
        matches.push_back({std::move(hint), span, hit.provenance, hit.npd, coverage});
    }
    return matches;
}

} // namespace scrivet
