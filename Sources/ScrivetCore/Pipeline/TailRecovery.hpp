#pragma once
// Catching a biased recognition pass that dropped the last words the unbiased pass still heard,
// and checking a confirming retry against what was found.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::TailRecovery {

inline constexpr std::size_t anchorLen = 5;    // words at the end of pass 2 that locate it in pass 1
inline constexpr std::size_t minTailWords = 5; // least words pass 1 must have beyond that point
inline constexpr double similarityThreshold = 0.8;

// All lists hold lower-cased words.
struct Shortfall {
    std::vector<std::string> anchor; // the last anchorLen words of pass 2
    std::vector<std::string> tail;   // pass 1 after its single occurrence of the anchor
    std::vector<std::string> body;   // pass 1 up to and including that occurrence
    bool operator==(const Shortfall&) const = default;
};

std::optional<Shortfall> detectShortfall(std::string_view pass1, std::string_view pass2);
bool retryConfirms(std::string_view retry, const Shortfall& shortfall);

// 1 − word edit distance / longer length; 1 for two empty lists, 0 when only one is empty.
double wordSimilarity(const std::vector<std::string>& a, const std::vector<std::string>& b);

} // namespace scrivet::TailRecovery
