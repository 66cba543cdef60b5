#include "ScrivetCore/Addresses/AddressCharacters.hpp"

#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Words/GraphemeWalk.hpp"

namespace scrivet::AddressCharacters {

bool isAsciiLetters(std::string_view s, std::size_t minimum, std::size_t maximum) {
    // Every ASCII letter is one byte and one character, so bytes count characters here.
    if (s.size() < minimum || s.size() > maximum) return false;
    for (const char c : s)
        if (!isAsciiLetter(std::string_view(&c, 1))) return false;
    return true;
}

std::vector<Piece> whitespacePieces(std::string_view text) {
    std::vector<Piece> pieces;
    pieces.reserve(text.size() / 6 + 1);
    std::size_t start = std::string_view::npos;
    const auto visit = [&](std::size_t at, bool white) {
        if (white) {
            if (start != std::string_view::npos) pieces.push_back({text.substr(start, at - start), start});
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = at;
        }
    };
    // A character is white space by its first code point, with any marks it carries. An ASCII byte
    // followed by another (or by the end) is a character of its own, but for CR LF, whose halves
    // are both white space and so end a piece alike; other stretches, up to where two ASCII bytes
    // meet, are walked by characters.
    const std::size_t n = text.size();
    const auto isAsciiAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]) < 0x80; };
    for (std::size_t i = 0; i < n;) {
        if (isAsciiAt(i) && (i + 1 == n || isAsciiAt(i + 1))) {
            const char c = text[i];
            visit(i, c == ' ' || (c >= '\t' && c <= '\r'));
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < n && !(isAsciiAt(end - 1) && isAsciiAt(end))) ++end;
        GraphemeWalk::forEach(text.substr(i, end - i), [&](std::string_view character, char32_t first) {
            visit(static_cast<std::size_t>(character.data() - text.data()), Text::isWhiteSpace(first));
        });
        i = end;
    }
    if (start != std::string_view::npos) pieces.push_back({text.substr(start), start});
    return pieces;
}

std::vector<std::string> whitespaceWords(std::string_view text) {
    std::vector<std::string> words;
    for (const auto& piece : whitespacePieces(text)) words.emplace_back(piece.text);
    return words;
}

} // namespace scrivet::AddressCharacters
