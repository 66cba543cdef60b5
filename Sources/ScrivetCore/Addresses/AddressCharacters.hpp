#pragma once
// Character classes and white-space splitting shared by the e-mail address readers. A character is a
// user-perceived character (grapheme cluster); an ASCII character is one made of a single code point
// below U+0080, so a carriage return and line feed together are not ASCII.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::AddressCharacters {

inline bool isAscii(std::string_view c) { return c.size() == 1 && static_cast<unsigned char>(c[0]) < 0x80; }
inline bool isAsciiLetter(std::string_view c) {
    return c.size() == 1 && ((c[0] >= 'A' && c[0] <= 'Z') || (c[0] >= 'a' && c[0] <= 'z'));
}
inline bool isAsciiDigit(std::string_view c) { return c.size() == 1 && c[0] >= '0' && c[0] <= '9'; }
inline bool isAsciiLetterOrDigit(std::string_view c) { return isAsciiLetter(c) || isAsciiDigit(c); }

// Every character is an ASCII letter; `minimum` to `maximum` characters.
bool isAsciiLetters(std::string_view s, std::size_t minimum, std::size_t maximum);

// A piece of text between white-space characters (Unicode White_Space of their first code point,
// newlines included), with its byte range.
struct Piece {
    std::string_view text;
    std::size_t begin = 0; // byte offset in the split text
};
std::vector<Piece> whitespacePieces(std::string_view text);
std::vector<std::string> whitespaceWords(std::string_view text);

// Removes from both ends the characters for which `trimmed` holds.
template <class Predicate>
std::string_view trimCharacters(std::string_view s, const std::vector<std::string_view>& characters,
                                Predicate trimmed) {
    std::size_t first = 0;
    std::size_t last = characters.size();
    while (first < last && trimmed(characters[first])) ++first;
    while (last > first && trimmed(characters[last - 1])) --last;
    if (first == last) return s.substr(0, 0);
    const auto begin = static_cast<std::size_t>(characters[first].data() - s.data());
    const auto end = static_cast<std::size_t>(characters[last - 1].data() - s.data()) + characters[last - 1].size();
    return s.substr(begin, end - begin);
}

} // namespace scrivet::AddressCharacters
