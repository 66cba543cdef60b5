/*
 * Decides the case of one character, sending both public case tests through a single helper that
 * receives the property and the two mappings in opposite order.
 */
#include "ScrivetCore/Learning/CharacterCase.hpp"

#include "ScrivetCore/Support/Text.hpp"

namespace scrivet::CharacterCase {

namespace {

// `hasProperty` decides a single scalar; otherwise the character must map to itself and be cased.
bool hasCase(std::string_view character, bool (*hasProperty)(char32_t), std::string (*mapping)(std::string_view),
             std::string (*opposite)(std::string_view)) {
    if (character.empty()) return false;
    std::size_t i = 0;
    const char32_t scalar = Text::decodeAt(character, i);
    // decodeAt has moved `i` past the first scalar, so reaching the end means it was the whole
    // character.
    if (i == character.size()) return hasProperty(scalar);
    // The second comparison rejects characters without case: both mappings leave them unchanged,
    // so the first comparison alone would call them upper-case and lower-case at once.
    return mapping(character) == character && opposite(character) != character;
}

} // namespace

bool isUppercase(std::string_view character) {
    return hasCase(character, Text::isUppercase, Text::uppercased, Text::lowercased);
}

bool isLowercase(std::string_view character) {
    return hasCase(character, Text::isLowercase, Text::lowercased, Text::uppercased);
}

bool isLetterScalar(char32_t scalar) {
    using C = Text::GeneralCategory;
    const auto category = Text::generalCategory(scalar);
    return category == C::uppercaseLetter || category == C::lowercaseLetter || category == C::titlecaseLetter ||
           category == C::modifierLetter || category == C::otherLetter;
}

} // namespace scrivet::CharacterCase
