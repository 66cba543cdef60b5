/*
 * Checks by table how an AT-SPI role name and a multi-line flag become an AX role name. The flag
 * changes "text" but neither "entry" nor "password text". Names such as "push button" are joined
 * with capitals after "AX", so an empty one leaves "AX" alone.
 */
#include "Platform/Linux/Accessibility/AtspiRoles.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

TEST(AtspiRoles, FieldRolesTakeTheNamesTheCleanUpRulesKnow) {
    const struct {
        const char* atspi;
        bool multiLine;
        const char* ax;
    } cases[] = {
        {"password text", false, "AXSecureTextField"}, {"password text", true, "AXSecureTextField"},
        {"entry", false, "AXTextField"},               {"entry", true, "AXTextField"},
        {"text", false, "AXTextField"},                {"text", true, "AXTextArea"},
        {"document web", false, "AXWebArea"},          {"push button", false, "AXPushButton"},
        {"page tab list", false, "AXPageTabList"},     {"", false, "AX"},
    };
    for (const auto& c : cases) EXPECT_EQ(axRoleForAtspiRole(c.atspi, c.multiLine), c.ax) << c.atspi << " " << c.multiLine;
}

} // namespace
} // namespace scrivet
