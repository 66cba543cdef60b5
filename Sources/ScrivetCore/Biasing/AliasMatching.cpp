// The alias pass of term matching: draft windows compared with the joined, single-word and
// mixed-case forms of the terms the word-window scan did not keep.

#include "ScrivetCore/Biasing/TermPairs.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <span>
#include <tuple>
#include <limits>
#include <unordered_set>

namespace scrivet {

namespace {

using namespace DictionaryRanking;

// The best alias hit of one canonical, and the normalised surfaces of its component forms that
// any window hit.
struct AliasHit {
    Position owner = 0;
    double npd = 0;
    std::size_t window = 0;
    HintProvenance provenance = HintProvenance::whole;
    std::unordered_set<std::string, Text::CanonicalHash, Text::CanonicalEqual> components;
};

bool isComponent(HintProvenance provenance) {
    return provenance == HintProvenance::constituent || provenance == HintProvenance::camelComponent;
}

// Which of a window's alias hits `PhoneticIndex::aliasCandidates` lists: a code hit at position r
// when r < `codeLimit`, any other hit when r < `gramLimit` (it lists code hits first, then the
// others, ascending, at most `maxAliasCandidates`).
struct Listed {
    std::uint32_t codeLimit = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t gramLimit = std::numeric_limits<std::uint32_t>::max();
};

unsigned bitCount(std::uint64_t word) {
    // (Without a population-count instruction in the baseline instruction set.)
    word = word - ((word >> 1) & 0x5555555555555555ULL);
    word = (word & 0x3333333333333333ULL) + ((word >> 2) & 0x3333333333333333ULL);
    word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<unsigned>((word * 0x0101010101010101ULL) >> 56);
}

// The position of the `n`th (from 0) bit of `word`.
std::uint32_t nthBit(std::uint64_t word, unsigned n) {
    for (; n > 0; --n) word &= word - 1;
    return static_cast<std::uint32_t>(std::countr_zero(word));
}

// Which of a window's alias hits `aliasCandidates` lists, worked out for a window when first asked
// (most windows never pair with a form whose position could be cut).
class ListedHits {
public:
    ListedHits(const PhoneticIndex& index, const TermWindows& byTerm, std::size_t windowCount)
        : index_(index), byTerm_(byTerm), listed_(windowCount), known_(windowCount, 0) {}

    const Listed& of(std::size_t w) {
        if (known_[w] == 0) {
            listed_[w] = listedOf(w);
            known_[w] = 1;
        }
        return listed_[w];
    }

private:
    Listed listedOf(std::size_t w) {
        constexpr auto most = PhoneticIndex::maxAliasCandidates;
        constexpr std::size_t blockSize = 512;
        const auto& index = index_;
        const auto& byTerm = byTerm_;
        const auto formCount = index.allAliasRefs.size();
        auto& codes = codes_;
        auto& lists = lists_;
        Listed out;
        std::size_t listings = 0;
        for (const auto* t = byTerm.termsBegin(w); t < byTerm.termsEnd(w); ++t) listings += index.aliasTerms.postings(*t).size();
        if (listings <= most) return out; // nothing can be left out

        // The code hits, ascending, up to `most`: the union of at most two lists (a window has a
        // primary and an alternate code).
        codes.clear();
        std::span<const std::uint32_t> first;
        std::span<const std::uint32_t> second;
        for (const auto* t = byTerm.termsBegin(w); t < byTerm.keysEnd(w); ++t) {
            if (t == byTerm.termsBegin(w)) first = index.aliasTerms.postings(*t);
            else if (*t != *byTerm.termsBegin(w)) second = index.aliasTerms.postings(*t);
        }
        for (std::size_t i = 0, j = 0; codes.size() < most && (i < first.size() || j < second.size());) {
            if (j == second.size() || (i < first.size() && first[i] < second[j])) codes.push_back(first[i++]);
            else if (i == first.size() || second[j] < first[i]) codes.push_back(second[j++]);
            else {
                codes.push_back(first[i++]);
                ++j;
            }
        }
        if (codes.size() >= most) {
            return {codes.back() + 1, 0};
        }

        // The `need`th gram hit that is no code hit: the gram lists read together, block by block of
        // positions, only up to the block that holds it.
        const auto need = most - codes.size();
        lists.clear();
        for (const auto* t = byTerm.keysEnd(w); t < byTerm.termsEnd(w); ++t) lists.push_back(index.aliasTerms.postings(*t));
        std::size_t found = 0;
        std::size_t nextCode = 0;
        for (std::size_t low = 0; low < formCount; low += blockSize) {
            const auto high = std::min(formCount, low + blockSize);
            std::array<std::uint64_t, blockSize / 64> block{};
            for (auto& list : lists) {
                std::size_t i = 0;
                for (; i < list.size() && list[i] < high; ++i) block[(list[i] - low) / 64] |= std::uint64_t{1} << (list[i] % 64);
                list = list.subspan(i);
            }
            for (; nextCode < codes.size() && codes[nextCode] < high; ++nextCode)
                block[(codes[nextCode] - low) / 64] &= ~(std::uint64_t{1} << (codes[nextCode] % 64));
            std::size_t i = 0;
            for (; i < block.size(); ++i) {
                const auto count = bitCount(block[i]);
                if (found + count >= need) break;
                found += count;
            }
            if (i < block.size()) {
                const auto n = static_cast<unsigned>(need - found - 1);
                out.gramLimit = static_cast<std::uint32_t>(low + i * 64 + nthBit(block[i], n)) + 1;
                break;
            }
        }
        return out;
    }

    const PhoneticIndex& index_;
    const TermWindows& byTerm_;
    std::vector<Listed> listed_;
    std::vector<std::uint8_t> known_;
    std::vector<std::span<const std::uint32_t>> lists_;
    std::vector<std::uint32_t> codes_;
};

// Calls `pair(w, r, f)` for every window w and alias form r (of distinct form f) that
// `aliasCandidates` pairs and that can be within `limit`, form by form, leaving out the forms of
// `taken` canonicals.
template <class Pair>
void formByForm(const PhoneticIndex& index, const DraftWindows& draft, const std::vector<bool>& taken, double limit,
                Pair&& pair) {
    const TermWindows byTerm(index.aliasTerms, draft.windows, 0, draft.size());
    if (byTerm.terms().empty()) return;
    ListedHits listed(index, byTerm, draft.size());
    const auto& forms = index.aliasForms;
    const auto formCount = index.allAliasRefs.size();
    const auto codeTerms = static_cast<std::uint32_t>(index.aliasTerms.keys.size());

    // Per form, the slots of the terms it shares with the windows.
    const auto byForm = inverted(formCount, byTerm.terms().size(),
                                 [&](std::size_t slot) { return index.aliasTerms.postings(byTerm.terms()[slot]); });
    const auto& termsOf = byForm.start;
    const auto& shared = byForm.items;

    const WindowLengths lengths(draft.windows, 0, draft.size());
    const TermDistance::SketchBound::Threshold threshold(limit);
    const auto words = byTerm.words();
    std::vector<std::uint64_t> codeRetrieving(words);
    std::vector<std::uint64_t> retrieving(words);
    std::vector<std::uint64_t> admissible(words);
    for (std::uint32_t r = 0; r < formCount; ++r) {
        if (termsOf[r] == termsOf[r + 1] || taken[index.entryRefs[index.allAliasRefs[r].entry].owner]) continue;
        std::fill(codeRetrieving.begin(), codeRetrieving.end(), 0);
        std::fill(retrieving.begin(), retrieving.end(), 0);
        for (auto t = termsOf[r]; t < termsOf[r + 1]; ++t) {
            const auto slot = shared[t];
            const auto* bits = byTerm.windowsAt(slot);
            auto& set = byTerm.terms()[slot] < codeTerms ? codeRetrieving : retrieving;
            for (std::size_t i = 0; i < words; ++i) set[i] |= bits[i];
        }
        for (std::size_t i = 0; i < words; ++i) retrieving[i] |= codeRetrieving[i];
        const auto f = index.aliasFormOf[r];
        // Whether `aliasCandidates` lists form r for window w (its cap of forms per window).
        const auto isListed = [&](std::size_t w) {
            const bool byCode = ((codeRetrieving[w / 64] >> (w % 64)) & 1) != 0;
            const auto& limits = listed.of(w);
            return r < (byCode ? limits.codeLimit : limits.gramLimit);
        };
        const auto consider = [&](std::size_t w) {
            if (isListed(w)) pair(static_cast<std::uint32_t>(w), r, f);
        };
        if (forms.fast[f] == 0) {
            forEachBit(retrieving.data(), words, consider);
            continue;
        }
        if (lengths.anySlow()) {
            for (std::size_t i = 0; i < words; ++i) admissible[i] = retrieving[i] & lengths.slow()[i];
            forEachBit(admissible.data(), words, consider);
        }
        const auto& sketch = forms.sketches[f];
        lengths.within(sketch, limit, retrieving.data(), admissible.data());
        // The cap first: it is cheaper than the sketch test and drops about half of the pairs.
        forEachBit(admissible.data(), words, [&](std::size_t w) {
            if (isListed(w) && threshold.admits(draft.sketches[w], sketch)) pair(static_cast<std::uint32_t>(w), r, f);
        });
    }
}

} // namespace

std::vector<DictionaryApplier::RankedMatch> DictionaryRanking::aliasMatches(
    const std::vector<DictionaryEntry>& entries, const PhoneticIndex& index, const DraftWindows& draft,
    const std::vector<bool>& taken, GateMode mode, double ceiling, std::optional<double> reference,
    AliasPrefilter prefilter) {
    constexpr auto none = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> hitOf(entries.size(), none);
    std::vector<AliasHit> hits;

    // Forms farther than this fail the gate: their exact distance is not needed.
    const double limit = finalBound(mode, ceiling, reference);
    const auto& forms = index.aliasForms;
    struct Pair {
        std::uint32_t window = 0;
        // The alias form (its place in `allAliasRefs`) and its distinct form (in `forms`).
        std::uint32_t ref = 0;
        std::uint32_t form = 0;
    };
    // A canonical's best hit: the closest, then the one of the earlier provenance, then the one of
    // the earlier window (the first the window order meets).
    const auto finish = [&](const Pair& pair, unsigned codeEdits) {
        const auto d = distanceWithin(draft, pair.window, forms, pair.form, codeEdits, limit);
        if (!d || !passesGate(mode, ceiling, reference, *d)) return;
        const auto& form = index.allAliasRefs[pair.ref];
        const auto owner = index.entryRefs[form.entry].owner;
        auto& slot = hitOf[owner];
        if (slot == none) {
            slot = hits.size();
            hits.push_back({owner, *d, pair.window, form.provenance, {}});
        } else if (auto& hit = hits[slot]; std::tie(*d, form.provenance, pair.window) <
                                            std::tie(hit.npd, hit.provenance, hit.window)) {
            hit.npd = *d;
            hit.window = pair.window;
            hit.provenance = form.provenance;
        }
        if (isComponent(form.provenance))
            hits[slot].components.insert(DictionaryApplier::normalizedSurface(form.surface));
    };
    PairQueue<Pair, decltype(finish)> queue(draft, forms, finish);
    if (prefilter == AliasPrefilter::buckets) {
        formByForm(index, draft, taken, limit,
                   [&](std::uint32_t w, std::uint32_t r, std::uint32_t f) { queue.push({w, r, f}, w, f); });
    } else {
        for (std::size_t w = 0; w < draft.size(); ++w) {
            const auto& window = draft.windows[w];
            for (const auto* form : aliasCandidates(prefilter, index, window.keys, window.grams())) {
                if (taken[index.entryRefs[form->entry].owner]) continue;
                const auto r = static_cast<std::uint32_t>(form - index.allAliasRefs.data());
                const auto f = index.aliasFormOf[r];
                if (fastPair(draft, w, forms, f) && lowerBound(draft, w, forms, f) > limit) continue;
                queue.push({static_cast<std::uint32_t>(w), r, f}, w, f);
            }
        }
    }
    queue.flush();

    std::sort(hits.begin(), hits.end(), [&](const AliasHit& a, const AliasHit& b) {
        if (a.npd != b.npd) return a.npd < b.npd;
        return index.canonicals[a.owner] < index.canonicals[b.owner];
    });

    std::vector<DictionaryApplier::RankedMatch> matches;
    for (const auto& hit : hits) {
        const auto& entry = entries[hit.owner];
        if (entry.isRiskyVersionedAutomaticEntry()) continue;
        const bool enforced = entry.isEnforced();
        const auto& span = draft.windows[hit.window].span();
        CleanupHint hint;
        hint.canonical = index.canonicals[hit.owner];
        double coverage = 1.0;
        if (hit.provenance == HintProvenance::joinedWhole) {
            const bool directional = DictionaryApplier::hasDirectionalEvidence(span, entry);
            if (directional) hint.heardNear = span;
            if (enforced && !directional && hit.npd <= DictionaryApplier::nearExactDistance) hint.nearExact = span;
        } else {
            const auto componentForms = std::max<std::size_t>(1, index.aliasComponentCounts[hit.owner]);
            coverage = static_cast<double>(hit.components.size()) / static_cast<double>(componentForms);
        }
        hint.soundsLike = entry.firstVariants();
        hint.trust = enforced ? HintTrust::high : HintTrust::provisional;
        hint.knownConfusions = entry.topConfusions();
        hint.learningPolicy = entry.learningPolicy;
        matches.push_back({std::move(hint), span, hit.provenance, hit.npd, coverage});
    }
    return matches;
}

} // namespace scrivet
