#include "ScrivetCore/Words/Tokenizer.hpp"

#include "ScrivetCore/Words/GraphemeWalk.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <array>
#include <cstdint>

namespace scrivet::Tokenizer {

CharacterClass classOf(char32_t cp) {
    if (Text::isWhiteSpace(cp)) return CharacterClass::whitespace;
    if (cp == U'\'' || cp == U'-') return CharacterClass::kept;
    if (Text::isSymbol(cp) || Text::isPunctuation(cp)) return CharacterClass::edge;
    return CharacterClass::kept;
}

const std::array<CharacterClass, 128>& asciiClasses() {
    static const std::array<CharacterClass, 128> ascii = [] {
        std::array<CharacterClass, 128> table{};
        for (char32_t c = 0; c < 128; ++c) table[c] = classOf(c);
        return table;
    }();
    return ascii;
}

namespace {

// Walks `text`, calling `emit` with the kept span of every piece: from the first to the last
// character that is neither an edge symbol/punctuation nor (when splitting) white space.
template <class Emit>
void scan(std::string_view text, bool splitAtWhitespace, Emit&& emit) {
    constexpr std::size_t none = std::string_view::npos;
    std::size_t keptBegin = none;
    std::size_t keptEnd = 0;
    const auto& ascii = asciiClasses();
    auto flush = [&] {
        if (keptBegin != none) emit(text.substr(keptBegin, keptEnd - keptBegin));
        keptBegin = none;
    };
    const auto visit = [&](std::string_view character, char32_t first) {
        CharacterClass kind = first < 128 ? ascii[first] : classOf(first);
        // Only the bare apostrophe and hyphen-minus are kept; with a mark attached they are punctuation.
        if ((first == U'\'' || first == U'-') && character.size() > 1) kind = CharacterClass::edge;
        if (kind == CharacterClass::whitespace) {
            if (splitAtWhitespace) {
                flush();
                return;
            }
            kind = CharacterClass::kept;
        }
        if (kind == CharacterClass::kept) {
            const auto offset = static_cast<std::size_t>(character.data() - text.data());
            if (keptBegin == none) keptBegin = offset;
            keptEnd = offset + character.size();
        }
    };
    if (Text::isASCII(text)) {
        // Every byte a character of its own (CR and LF apart, as below), none with a mark attached.
        for (std::size_t i = 0; i < text.size(); ++i) visit(text.substr(i, 1), static_cast<unsigned char>(text[i]));
    } else {
        // CR and LF are alike here (white space both): byte by byte, the pair splits or is kept as
        // the one character is.
        GraphemeWalk::forEachApartCRLF(text, visit);
    }
    flush();
}

} // namespace

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> result;
    result.reserve(text.size() / 6 + 1);
    scan(text, true, [&](std::string_view word) { result.emplace_back(word); });
    return result;
}

std::string_view trimmedEdges(std::string_view token) {
    std::string_view result;
    scan(token, false, [&](std::string_view kept) { result = kept; });
    return result;
}

} // namespace scrivet::Tokenizer
