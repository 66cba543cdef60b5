#pragma once
// Walks a text one user-perceived character (extended grapheme cluster) at a time. Two adjacent
// ASCII characters other than CR LF are always separate characters, so ASCII stretches are walked
// byte by byte and only stretches touching non-ASCII text go through the full segmentation.

#include "ScrivetCore/Support/Text.hpp"

#include <cstddef>
#include <string_view>

namespace scrivet::GraphemeWalk {

inline bool isASCIIByte(char c) { return static_cast<unsigned char>(c) < 0x80; }

// Calls `visit(character, firstCodePoint)` for every character of `text` in order; each
// character is a view into `text`.
template <class Visit>
void forEach(std::string_view text, Visit&& visit) {
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        if (isASCIIByte(text[i]) && (i + 1 == n || isASCIIByte(text[i + 1]))) {
            if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') {
                visit(text.substr(i, 2), U'\r');
                i += 2;
            } else {
                visit(text.substr(i, 1), static_cast<char32_t>(text[i]));
                i += 1;
            }
            continue;
        }
        // A stretch that ends where two ASCII characters (not CR LF) meet: a sure boundary.
        std::size_t end = i + 1;
        while (end < n && !(isASCIIByte(text[end - 1]) && isASCIIByte(text[end]) &&
                            !(text[end - 1] == '\r' && text[end] == '\n'))) {
            ++end;
        }
        for (std::string_view character : Text::graphemes(text.substr(i, end - i))) {
            visit(character, Text::firstCodePoint(character).value_or(U'\uFFFD'));
        }
        i = end;
    }
}

} // namespace scrivet::GraphemeWalk
