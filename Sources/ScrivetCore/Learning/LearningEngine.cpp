/*
 * Tells whether an earlier insertion is still recognisable in a later text, by how many of its
 * words survive in their order, ignoring case. When too few survive, a rewritten address can still
 * count as the same text. The test for terms worth learning is passed on to the entry guards.
 */
#include "ScrivetCore/Learning/LearningEngine.hpp"

#include "ScrivetCore/Addresses/AddressLearning.hpp"
#include "ScrivetCore/Dictionary/EntryGuards.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <string>
#include <vector>

namespace scrivet {

bool LearningEngine::isWorthLearning(std::string_view term) { return EntryGuards::isWorthLearning(term); }

namespace {

std::vector<std::string> lowerWords(std::string_view text) {
    auto words = Tokenizer::words(text);
    for (auto& word : words) word = Text::lowercased(word);
    return words;
}

// Length of the longest common subsequence, one row of the table at a time, over word numbers so
// that the inner loop compares integers.
std::size_t commonSubsequenceLength(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::unordered_map<std::string_view, std::uint32_t> numbers;
    auto numbered = [&](const std::vector<std::string>& words) {
        std::vector<std::uint32_t> out;
        out.reserve(words.size());
        // A new word gets the current map size as its number and a known word keeps its own;
        // sharing the map makes numbers comparable across both lists. Its keys are views into the
        // lists, which outlive it.
        for (const auto& word : words) out.push_back(numbers.try_emplace(word, std::uint32_t(numbers.size())).first->second);
        return out;
    };
    const auto left = numbered(a);
    const auto right = numbered(b);
    std::vector<std::uint32_t> row(right.size() + 1, 0);
    for (const auto word : left) {
        // `diagonal` keeps the previous row's value to the left, which the row has already
        // overwritten by the time it is needed.
        std::uint32_t diagonal = 0;
        for (std::size_t j = 1; j <= right.size(); ++j) {
            const std::uint32_t above = row[j];
            row[j] = word == right[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
            diagonal = above;
        }
    }
    return row[right.size()];
}

} // namespace

bool LearningEngine::sharesAnchor(std::string_view inserted, std::string_view finalText) {
    const auto insertedWords = lowerWords(inserted);
    const auto finalWords = lowerWords(finalText);
    if (insertedWords.empty() || finalWords.empty()) return false;
    const auto common = commonSubsequenceLength(insertedWords, finalWords);
    // Only inserted words count, so added text does no harm: of 4 inserted words 3 must survive,
    // as 2 fall short of 2.4.
    if (double(common) >= 0.6 * double(insertedWords.size())) return true;
    return AddressLearning::isStructuralAddressReplacement(inserted, finalText);
}

} // namespace scrivet
