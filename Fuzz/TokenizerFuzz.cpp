// The word splitter over any bytes, held against its definition.
//
// Invariants: the words are exactly the pieces the definition gives: each run between white space
// characters, cut from its first to its last character that is not an edge symbol or punctuation
// (the bare apostrophe and hyphen-minus are kept), so that only white space and edge characters are
// lost; a word is already trimmed and splits into itself alone; trimming a token is stable.

#include "FuzzSupport.hpp"

#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Words/GraphemeWalk.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"

#include <vector>

using namespace scrivet;

namespace {

bool isEdge(std::string_view character, char32_t first) {
    if ((first == U'\'' || first == U'-') && character.size() == 1) return false;
    return Text::isSymbol(first) || Text::isPunctuation(first) || first == U'\'' || first == U'-';
}

std::vector<std::string> definedWords(std::string_view text) {
    std::vector<std::string> words;
    std::size_t begin = std::string_view::npos, end = 0;
    auto close = [&] {
        if (begin != std::string_view::npos) words.emplace_back(text.substr(begin, end - begin));
        begin = std::string_view::npos;
    };
    GraphemeWalk::forEach(text, [&](std::string_view character, char32_t first) {
        if (Text::isWhiteSpace(first)) return close();
        if (isEdge(character, first)) return;
        const auto offset = static_cast<std::size_t>(character.data() - text.data());
        if (begin == std::string_view::npos) begin = offset;
        end = offset + character.size();
    });
    close();
    return words;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = Fuzz::bytesOf(data, size);
    const auto words = Tokenizer::words(text);
    Fuzz::check(words == definedWords(text), "the words differ from the defined ones");
    for (const auto& word : words) {
        Fuzz::check(!word.empty(), "an empty word");
        Fuzz::check(Tokenizer::trimmedEdges(word) == word, "a word is not trimmed", word);
        const auto again = Tokenizer::words(word);
        Fuzz::check(again.size() == 1 && again.front() == word, "a word does not split into itself", word);
    }
    const auto trimmed = Tokenizer::trimmedEdges(text);
    Fuzz::check(trimmed.empty() || (trimmed.data() >= text.data() && trimmed.data() + trimmed.size() <= text.data() + text.size()),
                "trimmedEdges is not a view into the token");
    Fuzz::check(Tokenizer::trimmedEdges(trimmed) == trimmed, "trimming a token's edges is not stable");
    return 0;
}
