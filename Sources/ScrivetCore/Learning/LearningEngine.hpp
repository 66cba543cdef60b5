#pragma once
// Rules of learning from edits that the dictionary shares with the learner.

#include <string_view>

namespace scrivet {

class LearningEngine {
public:
    // Whether a term may become (or stay) a learned entry: at least 2 characters, and not a single
    // common word or a phrase made only of common words.
    static bool isWorthLearning(std::string_view term);

    // Whether the final text is still recognizably the inserted passage: the longest common
    // subsequence of their lower-cased words holds at least 0.6 of the inserted words, or the edit
    // replaced a spoken e-mail address by its written form. False when either text has no words.
    static bool sharesAnchor(std::string_view inserted, std::string_view finalText);
};

} // namespace scrivet
