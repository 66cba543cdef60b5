#pragma once
// Pieces of the scans of draft windows against prepared dictionary forms: the windows by retrieval
// term and by length, and pairs whose distances are needed, sixteen of whose codes are compared at
// once before each pair is finished in the order queued.

#include "ScrivetCore/Biasing/DictionaryApplierDetail.hpp"
#include "ScrivetCore/Words/TermDistance.hpp"
#include "ScrivetCore/Words/TermDistanceBounds.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

namespace scrivet::DictionaryRanking {

inline constexpr std::uint32_t noSlot = std::numeric_limits<std::uint32_t>::max();

// The windows of one pass by retrieval term: for each term of the index that a window has, the
// set of those windows (bits over the pass's windows).
class TermWindows {
public:
    TermWindows(const TermVocabulary& terms, const std::vector<Window>& windows, std::size_t begin, std::size_t end)
        : words_((end - begin + 63) / 64), slotOf_(terms.size(), noSlot), termsOfWindow_(end - begin + 1, 0),
          keysOfWindow_(end - begin, 0) {
        // The terms of every window first, then the slots in order of first appearance, then the
        // bits: the sets are allocated once, at their final size.
        // (The grams of a window beyond ASCII are made here, on first use, rather than below.)
        std::size_t most = 0;
        for (std::size_t w = begin; w < end; ++w)
            if (const auto& packed = windows[w].packedGrams()) most += 2 + packed->size();
            else most += 2 + windows[w].grams().size();
        // Room for every term a window can have, left uninitialised: only what is written is read.
        auto room = std::make_unique_for_overwrite<std::uint32_t[]>(most);
        auto* out = room.get();
        const auto add = [&](std::uint32_t id) {
            *out = id;
            out += id != PackedGramIds::none ? 1 : 0;
        };
        for (std::size_t w = begin; w < end; ++w) {
            const auto& window = windows[w];
            const auto bit = w - begin;
            termsOfWindow_[bit] = static_cast<std::uint32_t>(out - room.get());
            // (The alternate code is mostly the primary one again: its id is then not looked up twice.)
            const auto primary = window.keys.primary.empty() ? PackedGramIds::none : terms.keyId(window.keys.primary);
            if (!window.keys.primary.empty()) add(primary);
            if (!window.keys.alternate.empty())
                add(window.keys.alternate == window.keys.primary ? primary : terms.keyId(window.keys.alternate));
            keysOfWindow_[bit] = static_cast<std::uint32_t>(out - room.get());
            if (const auto& packed = window.packedGrams()) {
                for (const auto gram : *packed) add(terms.asciiGramId(gram));
            } else {
                for (const auto& gram : window.grams()) add(terms.gramId(gram));
            }
        }
        windowTerms_.assign(room.get(), out);
        termsOfWindow_[end - begin] = static_cast<std::uint32_t>(windowTerms_.size());
        for (const auto term : windowTerms_) {
            auto& slot = slotOf_[term];
            if (slot != noSlot) continue;
            slot = static_cast<std::uint32_t>(terms_.size());
            terms_.push_back(term);
        }
        bits_.assign(terms_.size() * words_, 0);
        for (std::size_t bit = 0; bit < end - begin; ++bit) {
            const auto mask = std::uint64_t{1} << (bit % 64);
            for (auto t = termsOfWindow_[bit]; t < termsOfWindow_[bit + 1]; ++t)
                bits_[slotOf_[windowTerms_[t]] * words_ + bit / 64] |= mask;
        }
    }

    std::size_t words() const { return words_; }
    // The terms some window has, by slot.
    const std::vector<std::uint32_t>& terms() const { return terms_; }
    // The terms of the `i`th window of the pass (repeats possible), codes first up to `keysEnd(i)`.
    const std::uint32_t* termsBegin(std::size_t i) const { return windowTerms_.data() + termsOfWindow_[i]; }
    const std::uint32_t* keysEnd(std::size_t i) const { return windowTerms_.data() + keysOfWindow_[i]; }
    const std::uint32_t* termsEnd(std::size_t i) const { return windowTerms_.data() + termsOfWindow_[i + 1]; }
    // The windows that have the term at `slot` of `terms()`.
    const std::uint64_t* windowsAt(std::uint32_t slot) const { return bits_.data() + static_cast<std::size_t>(slot) * words_; }

private:
    std::size_t words_;
    std::vector<std::uint32_t> slotOf_;
    std::vector<std::uint32_t> terms_;
    std::vector<std::uint64_t> bits_;
    std::vector<std::uint32_t> termsOfWindow_;
    std::vector<std::uint32_t> keysOfWindow_;
    std::vector<std::uint32_t> windowTerms_;
};

// The windows of one pass by the length of their texts: per length, the fast windows at most that
// long; and the windows off the fast path, which no length rules out.
class WindowLengths {
public:
    WindowLengths(const std::vector<Window>& windows, std::size_t begin, std::size_t end)
        : words_((end - begin + 63) / 64), slow_(words_, 0) {
        std::size_t longest = 0;
        for (std::size_t w = begin; w < end; ++w)
            if (windows[w].fast()) longest = std::max<std::size_t>(longest, windows[w].sketch.textLength);
        // Row 0 is the windows at most -1 long (none), so that every range has a row below it.
        atMost_.assign((longest + 2) * words_, 0);
        codesAtMost_.assign((maxCode + 2) * words_, 0);
        for (std::size_t w = begin; w < end; ++w) {
            const auto bit = w - begin;
            const auto mask = std::uint64_t{1} << (bit % 64);
            if (!windows[w].fast()) {
                slow_[bit / 64] |= mask;
                anySlow_ = true;
                continue;
            }
            // Each window in the row of its length; the rows are then made cumulative.
            atMost_[(windows[w].sketch.textLength + 1) * words_ + bit / 64] |= mask;
            codesAtMost_[(windows[w].sketch.codeLength + 1) * words_ + bit / 64] |= mask;
        }
        for (std::size_t i = 2 * words_; i < atMost_.size(); ++i) atMost_[i] |= atMost_[i - words_];
        for (std::size_t i = 2 * words_; i < codesAtMost_.size(); ++i) codesAtMost_[i] |= codesAtMost_[i - words_];
        longest_ = longest;
    }

    const std::uint64_t* slow() const { return slow_.data(); }
    bool anySlow() const { return anySlow_; }
    // Into `out`: the fast windows of `retrieving` whose text and code lengths can come within `cap`
    // of a fast form's. Each part weighs at least half the distance (the text part the whole when
    // neither has a code) and is at least the difference of the lengths over the longer.
    void within(const TermDistance::Sketch& form, double cap, const std::uint64_t* retrieving, std::uint64_t* out) const {
        const double most = 2.0 * (cap + TermDistance::SketchBound::slack);
        // The lengths `length` can be within `most` of, relatively, capped at `longest`; kept per
        // length while the cap stays (it mostly does).
        if (most != most_) {
            most_ = most;
            ++stamp_;
        }
        const auto range = [&](std::size_t length, std::size_t longest, Range& kept) -> std::pair<std::size_t, std::size_t> {
            if (kept.stamp != stamp_) {
                kept.stamp = stamp_;
                if (most >= 1.0) {
                    kept.bounds = {0, longest};
                } else {
                    const double l = static_cast<double>(length);
                    kept.bounds = {static_cast<std::size_t>(std::max(0.0, std::ceil(l * (1.0 - most) - 1e-9))),
                                   std::min<std::size_t>(longest, static_cast<std::size_t>(std::floor(l / (1.0 - most) + 1e-9)))};
                }
            }
            return kept.bounds;
        };
        const auto [low, high] = range(form.textLength, longest_, textRanges_[form.textLength]);
        const auto [lowCode, highCode] = range(form.codeLength, maxCode, codeRanges_[form.codeLength]);
        if (low > high || lowCode > highCode) {
            std::fill(out, out + words_, 0);
            return;
        }
        const auto* upTo = atMost_.data() + (high + 1) * words_;
        const auto* below = atMost_.data() + low * words_;
        const auto* codeUpTo = codesAtMost_.data() + (highCode + 1) * words_;
        const auto* codeBelow = codesAtMost_.data() + lowCode * words_;
        std::size_t i = 0;
#if defined(__SSE2__)
        const auto load = [](const std::uint64_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
        for (; i + 2 <= words_; i += 2) {
            const __m128i lengths = _mm_andnot_si128(load(below + i), _mm_and_si128(load(retrieving + i), load(upTo + i)));
            const __m128i codes = _mm_andnot_si128(load(codeBelow + i), load(codeUpTo + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_and_si128(lengths, codes));
        }
#endif
        for (; i < words_; ++i) out[i] = retrieving[i] & upTo[i] & ~below[i] & codeUpTo[i] & ~codeBelow[i];
    }

private:
    static constexpr std::size_t maxCode = 8;
    struct Range {
        std::uint32_t stamp = 0;
        std::pair<std::size_t, std::size_t> bounds;
    };
    std::size_t words_;
    // The ranges of the last `most` (2 (cap + slack)), by form length, made on first use.
    mutable double most_ = -1;
    mutable std::uint32_t stamp_ = 0;
    mutable std::array<Range, TermDistance::Sketch::maxCountable + 1> textRanges_{};
    mutable std::array<Range, maxCode + 1> codeRanges_{};
    std::size_t longest_ = 0;
    bool anySlow_ = false;
    std::vector<std::uint64_t> slow_;
    std::vector<std::uint64_t> atMost_;
    std::vector<std::uint64_t> codesAtMost_;
};

// `out[i] |= in[i]` for `count` words, two at a time where the target has SSE2.
inline void unite(std::uint64_t* out, const std::uint64_t* in, std::size_t count) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 2 <= count; i += 2) {
        auto* to = reinterpret_cast<__m128i*>(out + i);
        _mm_storeu_si128(to, _mm_or_si128(_mm_loadu_si128(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))));
    }
#endif
    for (; i < count; ++i) out[i] |= in[i];
}

// Calls `visit(i)` for every bit set in `words`, ascending.
template <class Visit>
inline void forEachBit(const std::uint64_t* words, std::size_t count, Visit&& visit) {
    for (std::size_t i = 0; i < count; ++i)
        for (std::uint64_t w = words[i]; w != 0; w &= w - 1)
            visit(i * 64 + static_cast<std::size_t>(std::countr_zero(w)));
}

// Whether the pair of window `w` and form `f` can take the fast path.
inline bool fastPair(const DraftWindows& windows, std::size_t w, const TermDistance::Forms& forms, std::size_t f) {
    return (windows.fast[w] & forms.fast[f]) != 0;
}

// Whether the codes of the pair of window `w` and form `f` are both in symbols, so that their edit
// distance is found with the batch: always for fast pairs, often for the others.
inline bool codedPair(const DraftWindows& windows, std::size_t w, const TermDistance::Forms& forms, std::size_t f) {
    return fastPair(windows, w, forms, f) ||
           (windows.windows[w].code && forms.codes[f].length == forms.keys[f].primary.size());
}

// A lower bound of the distance of a fast pair, from the sketches.
inline double lowerBound(const DraftWindows& windows, std::size_t w, const TermDistance::Forms& forms, std::size_t f) {
    return TermDistance::SketchBound::lowerBound(windows.sketches[w], forms.sketches[f]);
}

// The distance of a pair that `distanceWithin` has not ruled out by its sketches.
inline std::optional<double> exactDistanceWithin(const DraftWindows& windows, std::size_t w, const TermDistance::Forms& forms,
                                                 std::size_t f, unsigned codeEdits, double cap) {
    const auto& window = windows.windows[w];
    if (fastPair(windows, w, forms, f))
        return TermDistance::distanceWithinGivenCodes(window.textPattern(), windows.sketches[w], forms.keys[f],
                                                      forms.sketches[f], codeEdits, cap);
    // Most of these pairs are refused by their codes or their character counts, before the window's
    // pattern is made.
    const auto& form = forms.keys[f];
    const bool coded = codedPair(windows, w, forms, f);
    if (coded && TermDistance::codesExceed(window.key, form, codeEdits, cap)) return std::nullopt;
    if (const auto& counts = windows.counts[w]; counts && !TermDistance::countsMayBeWithin(window.key, *counts, form, cap))
        return std::nullopt;
    const auto& pattern = window.pattern();
    const auto d = coded ? pattern.distanceWithinGivenCodes(form, forms.sketches[f], codeEdits, cap)
                         : pattern.distanceWithin(form, forms.sketches[f], cap);
    if (!d || *d > cap) return std::nullopt;
    return d;
}

// The distance of a pair, when it is at most `cap`; `codeEdits`, the edit distance of the codes,
// is read for coded pairs only (`codedPair`). Most fast pairs end at their sketches, before the
// texts are read.
inline std::optional<double> distanceWithin(const DraftWindows& windows, std::size_t w, const TermDistance::Forms& forms,
                                            std::size_t f, unsigned codeEdits, double cap) {
    if (fastPair(windows, w, forms, f) &&
        !TermDistance::mayBeWithinGivenCodes(windows.sketches[w], forms.sketches[f], codeEdits, cap))
        return std::nullopt;
    return exactDistanceWithin(windows, w, forms, f, codeEdits, cap);
}

// Queued pairs, finished in order by `finish(pair, codeEdits)` (`codeEdits` is meaningful for coded
// pairs only) when sixteen are queued and on `flush`.
template <class Pair, class Finish>
class PairQueue {
public:
    PairQueue(const DraftWindows& windows, const TermDistance::Forms& forms, Finish finish)
        : windows_(windows), forms_(forms), finish_(std::move(finish)) {}

    std::size_t size() const { return codes_.size(); }
    // Queues a pair of window `w` and form `f`.
    void push(const Pair& pair, std::size_t w, std::size_t f) {
        const auto& code = windows_.codes[w];
        codes_.add(code, codedPair(windows_, w, forms_, f) ? forms_.codes[f] : code);
        pairs_[codes_.size() - 1] = pair;
        if (codes_.full()) flush();
    }

    void flush() {
        const auto count = codes_.size();
        if (count == 0) return;
        std::array<std::uint8_t, TermDistance::CodePairs::capacity> edits{};
        // A few pairs are not worth the parallel programme.
        if (count < 4) codes_.distancesOneByOne(edits.data());
        else codes_.distances(edits.data());
        codes_.clear();
        for (std::size_t i = 0; i < count; ++i) finish_(pairs_[i], edits[i]);
    }

private:
    const DraftWindows& windows_;
    const TermDistance::Forms& forms_;
    Finish finish_;
    TermDistance::CodePairs codes_;
    std::array<Pair, TermDistance::CodePairs::capacity> pairs_{};
};

} // namespace scrivet::DictionaryRanking
