#pragma once
// Whole-word search of many words in one text: the word between word boundaries (ICU's: letters,
// marks, decimal digits and connector punctuation are word characters), ignoring case. The text
// is case-folded once, and the byte pairs and triples of the folded text are noted in a small
// table, so that words it cannot hold are refused without a regular expression, mostly without a
// substring search.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace scrivet {

class WholeWordSearch {
public:
    explicit WholeWordSearch(std::string_view text);

    // Whether `word` (2 characters or more) occurs as a whole word.
    bool contains(std::string_view word) const;
    // The same test on a text searched once, without the table.
    static bool search(std::string_view text, std::string_view word);
    // How many non-overlapping whole-word occurrences of `word` (2 characters or more) the text holds.
    std::size_t count(std::string_view word) const;

private:
    // Whether the folded text holds the folded word: true for every word that can occur.
    bool mayHold(std::string_view word) const;

    // Bit of a hashed run of 2 or 3 bytes of the folded text.
    static std::uint32_t gramBit(std::string_view gram);
    bool hasGram(std::string_view gram) const;

    std::string text_;
    std::string folded_;
    std::array<std::uint64_t, 1024> grams_{}; // 65,536 bits: few false hits for a take's text
};

} // namespace scrivet
