#pragma once
// The role names of the other desktop's accessibility API for AT-SPI 2 roles: the clean-up rules and
// the password refusal are written for them.

#include <string>
#include <string_view>

namespace scrivet {

// `atspiRoleName` as atspi_role_get_name gives it ("password text", "entry", "text", "document web");
// `multiLine` whether the element has the MULTI_LINE state. Password text is "AXSecureTextField", an
// entry or single-line text "AXTextField", multi-line text "AXTextArea", a web document "AXWebArea";
// any other role is "AX" and its words capitalized ("push button" is "AXPushButton").
std::string axRoleForAtspiRole(std::string_view atspiRoleName, bool multiLine);

} // namespace scrivet
