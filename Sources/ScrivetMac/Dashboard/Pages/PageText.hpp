#pragma once
// Text rules the pages' forms share; no Qt.

#include <string>
#include <string_view>

namespace scrivet {

// Trimmed of spaces and tabs (not line breaks).
std::string trimmedBlanks(std::string_view text);

} // namespace scrivet
