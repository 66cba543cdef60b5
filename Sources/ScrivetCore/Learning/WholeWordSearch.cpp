#include "ScrivetCore/Learning/WholeWordSearch.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <optional>
#include <stdexcept>

namespace scrivet {

namespace {

// Full case folding maps each code point on its own, so a case-insensitive match of the word is a
// substring of the folded text equal to the folded word. ASCII folds byte by byte.
std::string folded(std::string_view text) {
    if (!Text::isASCII(text)) return Text::caseFolded(text);
    std::string out(text);
    for (auto& c : out) c = Text::asciiLowered(c);
    return out;
}

std::optional<Text::Regex> wholeWordPattern(std::string_view word) {
    if (Text::graphemeCount(word) < 2) return std::nullopt;
    try {
        return Text::Regex("\\b" + Text::Regex::escapedPattern(word) + "\\b", {.caseInsensitive = true});
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

} // namespace

WholeWordSearch::WholeWordSearch(std::string_view text) : text_(text), folded_(folded(text)) {}

bool WholeWordSearch::mayHold(std::string_view word) const {
    return !word.empty() && folded_.find(folded(word)) != std::string::npos;
}

bool WholeWordSearch::contains(std::string_view word) const {
    if (!mayHold(word)) return false;
    const auto pattern = wholeWordPattern(word);
    return pattern && pattern->search(text_);
}

std::size_t WholeWordSearch::count(std::string_view word) const {
    if (!mayHold(word)) return 0;
    const auto pattern = wholeWordPattern(word);
    return pattern ? pattern->allMatches(text_).size() : 0;
}

} // namespace scrivet
