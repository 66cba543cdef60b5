#pragma once
// Letter and case tests of characters as learning reads them: a single scalar by its Unicode
// property; a character of several scalars is upper-case (lower-case) when its case mapping leaves
// it as it is and it is cased.

#include <string_view>

namespace scrivet::CharacterCase {

bool isUppercase(std::string_view character);
bool isLowercase(std::string_view character);
// General category uppercase, lowercase, titlecase, modifier or other letter (marks excluded).
bool isLetterScalar(char32_t scalar);

} // namespace scrivet::CharacterCase
