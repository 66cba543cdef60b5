#pragma once
// Which casing a learned canonical form keeps. Capitals the writer chose (an inner capital, an
// all-capital acronym) belong to the term; capitals the sentence made (after a full stop, at the
// start of a line) do not. Also tells sentence starts from mid-sentence words in the final text.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace scrivet {

namespace CanonicalCasing {

// Why a canonical form may change.
struct ObservedCorrection {
    // Whether the corrected word stood in the middle of a sentence.
    bool midSentence = false;
    bool operator==(const ObservedCorrection&) const = default;
};
// Derived without seeing the user type it (a term proposal): only a chosen casing is taken.
struct Derived {
    bool operator==(const Derived&) const = default;
};
using MutationReason = std::variant<ObservedCorrection, Derived>;

inline MutationReason observedCorrection(bool midSentence) { return ObservedCorrection{midSentence}; }
inline MutationReason derived() { return Derived{}; }

// The canonical form to store when `proposed` corrects `misheard` for an entry whose form is `current`.
std::string resolvedCanonical(std::string_view current, std::string_view misheard, std::string_view proposed,
                              const MutationReason& reason);
// Whether `proposed` carries casing that sentence capitalisation cannot produce where it replaces `current`.
bool hasUnmanufacturableCapitalization(std::string_view proposed, std::string_view current);
// A lower-case letter followed later by an upper-case one, or 2 or more letters all upper-case.
bool tokenCarriesChosenCasing(std::string_view token);
// The offset of each word's first letter-like scalar.
std::vector<std::size_t> wordStartIndices(const std::vector<char32_t>& scalars);
// Whether the word at scalar offset `index` stands in the middle of a sentence.
bool isMidSentence(std::size_t index, const std::vector<char32_t>& scalars);
std::size_t scalarCount(std::string_view text);

// Word positions in the final field text, addressed by the index of a tokenizer word.
struct FinalPositions {
    std::vector<char32_t> scalars;
    std::vector<std::size_t> starts;
    // Only when the starts and the tokenizer's words agree in number does an index map to a start.
    bool resolved = false;

    explicit FinalPositions(std::string_view finalText);
    bool isMidSentence(std::size_t tokenIndex) const;
};

} // namespace CanonicalCasing

} // namespace scrivet
