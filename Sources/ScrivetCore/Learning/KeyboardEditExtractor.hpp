#pragma once
// Edit pairs from snapshots of a field around the caret, taken right after an insertion and after
// the user's edit: the changed words (`editPair`) or a span bounded for the term arbiter
// (`arbiterPair`). Positions and counts are in user-perceived characters. Not wired into edit
// observation, which compares whole field values.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace scrivet::KeyboardEditExtractor {

// Characters of the inserted text's tail that must end the text before the caret.
inline constexpr std::size_t minAnchor = 8;
// The longest span `arbiterPair` returns on either side.
inline constexpr std::size_t maxArbiterCharacters = 600;

// (inserted-side span, final-side span)
using Pair = std::pair<std::string, std::string>;

std::optional<Pair> editPair(std::string_view inserted, std::string_view baselineBefore,
                             std::string_view baselineAfter, std::string_view finalBefore,
                             std::string_view finalAfter);
std::optional<Pair> arbiterPair(std::string_view inserted, std::string_view baselineBefore,
                                std::string_view baselineAfter, std::string_view finalBefore,
                                std::string_view finalAfter);
// The longest tail of `text` that is also a tail of `other`, compared character by character.
std::string longestSuffix(std::string_view text, std::string_view other);

} // namespace scrivet::KeyboardEditExtractor
