#pragma once
// Rules of learning from edits that the dictionary shares with the learner.

#include <string_view>

namespace scrivet {

class LearningEngine {
public:
    // Whether a term may become (or stay) a learned entry: at least 2 characters, and not a single
    // common word or a phrase made only of common words.
    static bool isWorthLearning(std::string_view term);
};

} // namespace scrivet
