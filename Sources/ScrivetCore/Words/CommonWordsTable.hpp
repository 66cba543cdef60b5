#pragma once
// The frequency-ranked common-word table, generated at build time from Data/common_words.txt.gz.

#include <array>
#include <cstddef>
#include <string_view>

namespace scrivet::CommonWordsTable {

inline constexpr std::size_t wordCount = 9'974;

// Lower case, letters a–z only, two letters or more, most frequent first.
extern const std::array<std::string_view, wordCount> words;

} // namespace scrivet::CommonWordsTable
