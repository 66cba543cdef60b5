#pragma once
// Upper- and lower-case tests of one user-perceived character: a single scalar by its Unicode
// property; a character of several scalars when its case mapping leaves it as it is and it is cased.

#include <string_view>

namespace scrivet::CharacterCase {

bool isUppercase(std::string_view character);
bool isLowercase(std::string_view character);

} // namespace scrivet::CharacterCase
