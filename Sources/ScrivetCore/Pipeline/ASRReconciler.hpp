#pragma once
// Merging a dictionary-biased and an unbiased recognition pass of the same audio: take from the
// biased pass only the dictionary spellings that can be trusted.

#include "ScrivetCore/Pipeline/RealWordTest.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace scrivet::ASRReconciler {

// An adopted dictionary spelling.
struct Replacement {
    std::string heard;     // the unbiased word, or its two words joined by one space
    std::string canonical; // the dictionary spelling adopted in its place
    bool operator==(const Replacement&) const = default;
};

struct Result {
    std::string text;
    std::vector<Replacement> replacements; // in the order applied
    bool operator==(const Result&) const = default;
};

// The unbiased text with the canonicals that the biased pass wrote where the unbiased pass heard a
// non-word that sounds like the term, or the term broken in two.
Result reconcile(std::string_view unbiased, std::string_view biased, const std::vector<std::string>& canonicals,
                 const RealWordTest& isRealWord);

// The biased text in which every speculative term is checked against what the unbiased pass heard
// there: inserted terms are removed, replacing terms stay only when the heard words pass the
// adoption test, otherwise the heard words come back.
Result reconcileUnion(std::string_view unbiased, std::string_view biased,
                      const std::vector<std::string>& speculativeCanonicals, const RealWordTest& isRealWord);

// Two heard words that are the canonical broken in two.
bool isSplitConsolidation(const std::vector<std::string>& heard, std::string_view canonical,
                          const RealWordTest& isRealWord);

// The text with the single case-insensitive whole-word occurrence of `word` replaced (literally);
// nothing for zero or several occurrences.
std::optional<std::string> replaceUniqueWholeWord(std::string_view text, std::string_view word,
                                                  std::string_view replacement);
// The text with every whole-word occurrence replaced.
std::string replaceWholeWord(std::string_view text, std::string_view word, std::string_view replacement);

// Byte range [begin, end) in a text.
struct TextRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const TextRange&) const = default;
};

// A white-space-delimited run with its core (the run without edge punctuation and symbols).
struct RangedToken {
    std::string core;
    TextRange coreRange;
    TextRange fullRange;
    bool operator==(const RangedToken&) const = default;
};

std::vector<RangedToken> tokenizedWithRanges(std::string_view text);

namespace AlignOps {
struct Match {
    std::size_t i = 0, j = 0;
    bool operator==(const Match&) const = default;
};
struct Sub {
    std::size_t i = 0, j = 0;
    bool operator==(const Sub&) const = default;
};
struct Insert {
    std::size_t j = 0;
    bool operator==(const Insert&) const = default;
};
struct Delete {
    std::size_t i = 0;
    bool operator==(const Delete&) const = default;
};
} // namespace AlignOps

using AlignOp = std::variant<AlignOps::Match, AlignOps::Sub, AlignOps::Insert, AlignOps::Delete>;

// Word alignment with unit costs and exact comparison, first words first.
std::vector<AlignOp> align(const std::vector<std::string>& a, const std::vector<std::string>& b);

} // namespace scrivet::ASRReconciler
