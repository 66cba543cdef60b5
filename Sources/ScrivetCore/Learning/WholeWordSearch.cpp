#include "ScrivetCore/Learning/WholeWordSearch.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <optional>
#include <exception>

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
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

WholeWordSearch::WholeWordSearch(std::string_view text) : text_(text), folded_(folded(text)) {
    const std::string_view all = folded_;
    for (std::size_t i = 0; i + 2 <= all.size(); ++i) {
        for (const std::size_t n : {2, 3}) {
            if (i + n > all.size()) continue;
            const auto bit = gramBit(all.substr(i, n));
            grams_[bit / 64] |= std::uint64_t(1) << (bit % 64);
        }
    }
}

std::uint32_t WholeWordSearch::gramBit(std::string_view gram) {
    std::uint32_t hash = 2166136261u; // FNV-1a
    for (const char c : gram) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return (hash ^ (hash >> 16)) & 0xFFFFu;
}

bool WholeWordSearch::hasGram(std::string_view gram) const {
    const auto bit = gramBit(gram);
    return (grams_[bit / 64] >> (bit % 64)) & 1u;
}

bool WholeWordSearch::mayHold(std::string_view word) const {
    if (word.empty()) return false;
    const std::string key = folded(word);
    // Every run of 2 or 3 bytes of the folded word is one of the folded text's.
    const std::string_view view = key;
    const std::size_t n = std::min<std::size_t>(view.size(), 3);
    if (n >= 2) {
        for (const std::size_t at : {std::size_t(0), (view.size() - n) / 2, view.size() - n})
            if (!hasGram(view.substr(at, n))) return false;
    }
    return folded_.find(key) != std::string::npos;
}

bool WholeWordSearch::search(std::string_view text, std::string_view word) {
    const auto pattern = wholeWordPattern(word);
    return pattern && pattern->search(text);
}

bool WholeWordSearch::contains(std::string_view word) const { return mayHold(word) && search(text_, word); }

std::size_t WholeWordSearch::count(std::string_view word) const {
    if (!mayHold(word)) return 0;
    const auto pattern = wholeWordPattern(word);
    return pattern ? pattern->allMatches(text_).size() : 0;
}

} // namespace scrivet
