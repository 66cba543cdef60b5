#pragma once
// Whole-word search of many words in one text: the word between word boundaries (ICU's: letters,
// marks, decimal digits and connector punctuation are word characters), ignoring case. The text
// is case-folded once so that words it cannot hold are refused without a regular expression.

#include <cstddef>
#include <string>
#include <string_view>

namespace scrivet {

class WholeWordSearch {
public:
    explicit WholeWordSearch(std::string_view text);

    // Whether `word` (2 characters or more) occurs as a whole word.
    bool contains(std::string_view word) const;
    // How many non-overlapping whole-word occurrences of `word` (2 characters or more) the text holds.
    std::size_t count(std::string_view word) const;

private:
    // Whether the folded text holds the folded word: true for every word that can occur.
    bool mayHold(std::string_view word) const;

    std::string text_;
    std::string folded_;
};

} // namespace scrivet
