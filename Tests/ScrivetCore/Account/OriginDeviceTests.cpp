/*
 * Checks how a raw device name becomes a short label. The name is normalized first: whitespace
 * runs become one space, leading and trailing blanks go, and the rest is cut to 64 Unicode
 * scalars. The label then puts the platform's display name in front, with a middle dot between
 * them only if some name is left.
 */
#include "ScrivetCore/Account/OriginDevice.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

TEST(OriginDeviceTest, NormalizedNameJoinsWordsWithOneSpaceAndCutsAt64Scalars) {
    struct Case {
        std::optional<std::string> name;
        std::string expected;
    };
    const std::string seventy(70, 'a');
    // 63 letters, then a space as the 64th scalar.
    const std::string spaceAt64 = std::string(63, 'b') + " word";
    // Woman + skin tone + ZWJ + rocket: 4 scalars; 16 of them make 64 scalars, a 17th is cut inside.
    std::string emoji;
    // Each group takes 15 bytes in UTF-8, so the 64 scalars kept are 240 bytes: the limit does not
    // count bytes.
    for (int i = 0; i < 17; ++i) emoji += "\U0001F469\U0001F3FD\u200D\U0001F680";
    std::string emojiCut;
    for (int i = 0; i < 16; ++i) emojiCut += "\U0001F469\U0001F3FD\u200D\U0001F680";
    const std::vector<Case> cases = {
        {std::nullopt, ""},
        {"", ""},
        {" \t\r\n\u2028\u0085 ", ""},
        {"   Studio\nMac     Pro   ", "Studio Mac Pro"},
        {"Bob\u2029s\u00a0Laptop", "Bob s Laptop"},
        {seventy, std::string(64, 'a')},
        {spaceAt64, std::string(63, 'b') + " "},
        {emoji + " tail", emojiCut},
    };
    for (const auto& c : cases) EXPECT_EQ(OriginDevice::normalizedName(c.name), c.expected) << c.expected;
}

// Platform keys match exactly, in lower case; an unknown one gives an empty label even with a good
// name.
TEST(OriginDeviceTest, LabelNamesKnownPlatformsIncludingLinuxAndNothingElse) {
    EXPECT_EQ(OriginDevice::label("macos", "Studio"), "macOS \xc2\xb7 Studio");
    EXPECT_EQ(OriginDevice::label("ios", "   "), "iOS");
    EXPECT_EQ(OriginDevice::label("android", std::nullopt), "Android");
    EXPECT_EQ(OriginDevice::label("windows", " Work\tPC "), "Windows \xc2\xb7 Work PC");
    EXPECT_EQ(OriginDevice::label("linux", "thinkpad"), "Linux \xc2\xb7 thinkpad");
    // Expects a build whose current platform is Linux.
    EXPECT_EQ(OriginDevice::label(OriginDevice::platformCurrent, std::nullopt), "Linux");
    EXPECT_EQ(OriginDevice::label("MacOS", "Studio"), "");
    EXPECT_EQ(OriginDevice::label("Linux", "Studio"), "");
    EXPECT_EQ(OriginDevice::label("", "Studio"), "");
}

} // namespace
} // namespace scrivet
