#include "ScrivetCore/Learning/CharacterCase.hpp"

#include "ScrivetCore/Support/Text.hpp"

namespace scrivet::CharacterCase {

namespace {

// One scalar's code point when the character is exactly one scalar.
bool singleScalar(std::string_view character, char32_t& scalar) {
    std::size_t i = 0;
    if (character.empty()) return false;
    scalar = Text::decodeAt(character, i);
    return i == character.size();
}

} // namespace

bool isUppercase(std::string_view character) {
    char32_t scalar = 0;
    if (character.empty()) return false;
    if (singleScalar(character, scalar)) return Text::isUppercase(scalar);
    const std::string upper = Text::uppercased(character);
    return upper == character && Text::lowercased(character) != character;
}

bool isLowercase(std::string_view character) {
    char32_t scalar = 0;
    if (character.empty()) return false;
    if (singleScalar(character, scalar)) return Text::isLowercase(scalar);
    const std::string lower = Text::lowercased(character);
    return lower == character && Text::uppercased(character) != character;
}

} // namespace scrivet::CharacterCase
