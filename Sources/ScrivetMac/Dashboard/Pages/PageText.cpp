/*
 * Gives Text::trimmed a test that matches just space and tab, so " \ta\n" becomes "a\n".
 */
#include "ScrivetMac/Dashboard/Pages/PageText.hpp"

#include "ScrivetCore/Support/Text.hpp"

namespace scrivet {

std::string trimmedBlanks(std::string_view text) {
    return Text::trimmed(text, [](char32_t cp) { return cp == U' ' || cp == U'\t'; });
}

} // namespace scrivet
