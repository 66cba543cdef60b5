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
    // A character is white space by its first code point, with any marks it carries; CR and LF both
    // end a piece, so the pair may come apart.
    GraphemeWalk::forEachApartCRLF(text, [&](std::string_view character, char32_t first) {
        visit(static_cast<std::size_t>(character.data() - text.data()),
              first < 0x80 ? Text::isASCIIWhiteSpace(first) : Text::isWhiteSpace(first));
    });
    if (start != std::string_view::npos) pieces.push_back({text.substr(start), start});
    return pieces;
}

std::vector<std::string> whitespaceWords(std::string_view text) {
    std::vector<std::string> words;
    for (const auto& piece : whitespacePieces(text)) words.emplace_back(piece.text);
    return words;
}

} // namespace scrivet::AddressCharacters
