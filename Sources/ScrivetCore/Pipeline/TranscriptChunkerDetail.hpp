#pragma once
// Small character helpers shared by the chunker's source files (not part of its interface).

#include "ScrivetCore/Words/GraphemeWalk.hpp"
#include "ScrivetCore/Pipeline/TranscriptChunker.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

namespace scrivet::TranscriptChunker::detail {

// The ASCII characters with the White_Space property: U+0009–U+000D and U+0020.
inline bool isWhiteByte(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline bool isWhiteCodePoint(char32_t cp) { return cp < 0x80 ? isWhiteByte(static_cast<char>(cp)) : Text::isWhiteSpace(cp); }

// A character is white space when its first code point has the White_Space property.
inline bool isWhite(std::string_view character) {
    if (!character.empty() && static_cast<unsigned char>(character[0]) < 0x80) return isWhiteByte(character[0]);
    auto cp = Text::firstCodePoint(character);
    return cp && Text::isWhiteSpace(*cp);
}

// The characters [start, end) as a view into the text they come from.
inline std::string_view sliceView(const Characters& chars, std::size_t start, std::size_t end) {
    if (start >= end || start >= chars.size()) return {};
    if (end > chars.size()) end = chars.size();
    const char* begin = chars[start].data();
    return {begin, static_cast<std::size_t>(chars[end - 1].data() + chars[end - 1].size() - begin)};
}

// Calls visit(token) for every token of the text, in order, until it returns false.
template <class F>
void forEachToken(std::string_view text, F&& visit) {
    constexpr std::size_t none = std::string_view::npos;
    std::size_t start = none;
    bool stopped = false;
    GraphemeWalk::forEach(text, [&](std::string_view character, char32_t first) {
        if (stopped) return;
        const auto offset = static_cast<std::size_t>(character.data() - text.data());
        if (isWhiteCodePoint(first)) {
            if (start != none) stopped = !visit(text.substr(start, offset - start));
            start = none;
        } else if (start == none) {
            start = offset;
        }
    });
    if (!stopped && start != none) visit(text.substr(start));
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
    return std::string(sliceView(chars, start, end));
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

} // namespace scrivet::TranscriptChunker::detail
