#include "ScrivetCore/Learning/LearningEngine.hpp"

#include "ScrivetCore/Dictionary/CommonWords.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>

namespace scrivet {

bool LearningEngine::isWorthLearning(std::string_view term) {
    const std::string t = Text::trimmed(term);
    if (Text::graphemeCount(t) < 2) return false;
    std::vector<std::string> words;
    for (auto& piece : Text::split(t, " "))
        if (!piece.empty()) words.push_back(std::move(piece));
    if (words.size() < 2) return !CommonWords::isCommon(t);
    // A word that is empty once trimmed, or not a common word, makes the phrase worth learning;
    // `isCommon` trims and lower-cases and refuses empty words and words holding a space.
    return std::any_of(words.begin(), words.end(), [](const std::string& word) { return !CommonWords::isCommon(word); });
}

} // namespace scrivet
