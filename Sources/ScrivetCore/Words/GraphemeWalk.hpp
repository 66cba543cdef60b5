#pragma once
// Walks a text one user-perceived character (extended grapheme cluster) at a time. Code points
// below U+0300 (ASCII, Latin-1, Latin Extended-A and -B, the IPA letters and spacing modifiers)
// never join a neighbour below U+0300 into one character, except CR LF: stretches of them are
// walked code point by code point, and only stretches touching other text go through the full
// segmentation.

#include "ScrivetCore/Support/Text.hpp"

#include <cstddef>
#include <string_view>

namespace scrivet::GraphemeWalk {

inline bool isASCIIByte(char c) { return static_cast<unsigned char>(c) < 0x80; }

// The byte length of the code point at `i` when it is below U+0300 (one byte, or a well-formed
// two-byte sequence led by C2 to CB), else 0.
inline std::size_t simpleLength(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xCB && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80)
        return 2;
    return 0;
}

// Calls `visit(character, firstCodePoint)` for every character of `text` in order; each
// character is a view into `text`.
template <class Visit>
void forEach(std::string_view text, Visit&& visit) {
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        if (const auto length = simpleLength(text, i); length != 0 && (i + length == n || simpleLength(text, i + length) != 0)) {
            if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') {
                visit(text.substr(i, 2), U'\r');
                i += 2;
            } else if (length == 1) {
                visit(text.substr(i, 1), static_cast<char32_t>(text[i]));
                i += 1;
            } else {
                const auto first = (static_cast<char32_t>(static_cast<unsigned char>(text[i]) & 0x1F) << 6) |
                                   (static_cast<unsigned char>(text[i + 1]) & 0x3F);
                visit(text.substr(i, 2), first);
                i += 2;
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

// As `forEach`, for callers to whom CR and LF are alike: an ASCII byte followed by another ASCII
// byte (or by the end) is visited on its own at once (CR LF as CR, then LF); only the stretches up
// to where two ASCII bytes meet are walked by characters.
template <class Visit>
void forEachApartCRLF(std::string_view text, Visit&& visit) {
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        if (isASCIIByte(text[i]) && (i + 1 == n || isASCIIByte(text[i + 1]))) {
            visit(text.substr(i, 1), static_cast<char32_t>(text[i]));
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < n && !(isASCIIByte(text[end - 1]) && isASCIIByte(text[end]))) ++end;
        forEach(text.substr(i, end - i), visit);
        i = end;
    }
}

} // namespace scrivet::GraphemeWalk
