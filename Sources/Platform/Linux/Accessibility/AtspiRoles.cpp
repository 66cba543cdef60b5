/*
 * Maps an AT-SPI role name to an AX role name, first by four fixed cases, then by joining its
 * capitalized words.
 */
#include "Platform/Linux/Accessibility/AtspiRoles.hpp"

namespace scrivet {

std::string axRoleForAtspiRole(std::string_view atspiRoleName, bool multiLine) {
    if (atspiRoleName == "password text") return "AXSecureTextField";
    if (atspiRoleName == "entry") return "AXTextField";
    if (atspiRoleName == "text") return multiLine ? "AXTextArea" : "AXTextField";
    if (atspiRoleName == "document web") return "AXWebArea";
    std::string name = "AX";
    bool wordStart = true;
    for (const char c : atspiRoleName) {
        // Role names are ASCII words separated by spaces.
        if (c == ' ' || c == '-' || c == '_') {
            wordStart = true;
            continue;
        }
        // Only a lowercase ASCII letter at a word start is raised; the rest is copied, so
        // "check-box" gives "AXCheckBox" and an empty name "AX".
        name += wordStart && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        wordStart = false;
    }
    return name;
}

} // namespace scrivet
