#pragma once
// The one word splitter of the core: transcripts are looked at word by word through it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::Tokenizer {

// How `words` treats a character: white space ends a word, an edge character (a symbol or
// punctuation other than the apostrophe and the hyphen-minus) is trimmed from a word's ends.
enum class CharacterClass : std::uint8_t { whitespace, edge, kept };
CharacterClass classOf(char32_t cp);
// The classes of the ASCII characters, worked out once.
const std::array<CharacterClass, 128>& asciiClasses();

// Splits `text` at white space (Unicode White_Space) and trims each piece at both edges of
// symbols and punctuation, except the apostrophe "'" and the hyphen-minus "-". Returns the
// non-empty words in text order; case, inner punctuation and letters of every script are kept.
std::vector<std::string> words(std::string_view text);

// Trims one token at both edges the way `words` trims each word, without splitting it (white
// space inside or at the edges stays). The result is a view into `token`.
std::string_view trimmedEdges(std::string_view token);

} // namespace scrivet::Tokenizer
