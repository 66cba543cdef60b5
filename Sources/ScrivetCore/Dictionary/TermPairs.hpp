#pragma once
// Pairs of a draft window and a prepared dictionary form whose distances the ranker needs: the
// codes of sixteen pairs are compared at once, then each pair is finished in the order queued.

#include "ScrivetCore/Dictionary/DictionaryApplierDetail.hpp"
#include "ScrivetCore/Dictionary/TermDistance.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace scrivet::DictionaryRanking {

// Whether the pair of window `w` and form `f` can take the fast path.
inline bool fastPair(const DraftWindows& windows, std::size_t w, const TermDistance::Forms& forms, std::size_t f) {
    return (windows.fast[w] & forms.fast[f]) != 0;
}

// A lower bound of the distance of a fast pair, from the sketches.
inline double lowerBound(const DraftWindows& windows, std::size_t w, const TermDistance::Forms& forms, std::size_t f) {
    return TermDistance::SketchBound::lowerBound(windows.sketches[w], forms.sketches[f]);
}

// The distance of a pair, when it is at most `cap`; `codeEdits`, the edit distance of the codes,
// is read for fast pairs only.
inline std::optional<double> distanceWithin(const DraftWindows& windows, std::size_t w, const TermDistance::Forms& forms,
                                            std::size_t f, unsigned codeEdits, double cap) {
    const auto& window = windows.windows[w];
    if (fastPair(windows, w, forms, f)) {
        // Most pairs end here, before the texts are read.
        if (!TermDistance::mayBeWithinGivenCodes(windows.sketches[w], forms.sketches[f], codeEdits, cap))
            return std::nullopt;
        return TermDistance::distanceWithinGivenCodes(window.textPattern(), windows.sketches[w], forms.keys[f],
                                                      forms.sketches[f], codeEdits, cap);
    }
    const auto d = window.pattern().distanceWithin(forms.keys[f], forms.sketches[f], cap);
    if (!d || *d > cap) return std::nullopt;
    return d;
}

// Queued pairs, finished in order by `finish(pair, codeEdits)` (`codeEdits` is meaningful for fast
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
        codes_.add(code, fastPair(windows_, w, forms_, f) ? forms_.codes[f] : code);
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
