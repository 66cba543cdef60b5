#pragma once
// Small character helpers shared by the chunker's source files (not part of its interface).

#include "ScrivetCore/Pipeline/TranscriptChunker.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

namespace scrivet::TranscriptChunker::detail {

// A character is white space when its first code point has the White_Space property.
inline bool isWhite(std::string_view character) {
    auto cp = Text::firstCodePoint(character);
    return cp && Text::isWhiteSpace(*cp);
}

inline bool isOneOf(std::string_view character, std::initializer_list<std::string_view> set) {
    for (auto candidate : set)
        if (character == candidate) return true;
    return false;
}

inline bool isTerminator(std::string_view character) { return isOneOf(character, {".", "!", "?"}); }
inline bool isCloser(std::string_view character) { return isOneOf(character, {"\"", "'", ")", "]"}); }

// The characters [start, end) as one text.
inline std::string slice(const Characters& chars, std::size_t start, std::size_t end) {
    if (start >= end || start >= chars.size()) return {};
    if (end > chars.size()) end = chars.size();
    const char* begin = chars[start].data();
    const char* stop = chars[end - 1].data() + chars[end - 1].size();
    return std::string(begin, static_cast<std::size_t>(stop - begin));
}

// Number of tokens among the characters [start, end).
inline std::size_t tokenCountIn(const Characters& chars, std::size_t start, std::size_t end) {
    std::size_t count = 0;
    bool inToken = false;
    for (std::size_t i = start; i < end && i < chars.size(); ++i) {
        bool white = isWhite(chars[i]);
        if (!white && !inToken) ++count;
        inToken = !white;
    }
    return count;
}

// max(1, W(tokens of text)).
inline double estimateAtLeastOne(std::string_view text) {
    int estimate = wordTokenEstimate(tokenCount(text));
    return estimate < 1 ? 1.0 : static_cast<double>(estimate);
}

} // namespace scrivet::TranscriptChunker::detail
