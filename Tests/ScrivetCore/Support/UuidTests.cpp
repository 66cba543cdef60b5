/*
 * Checks that random identifiers carry their version and variant bits in both bytes and text, and
 * that parsing takes either letter case but refuses text outside the hyphenated 8-4-4-4-12 form.
 */
#include "ScrivetCore/Support/Uuid.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace scrivet {
namespace {

TEST(Uuid, RandomIsVersion4WithTheStandardVariant) {
    std::set<Uuid> seen;
    for (int i = 0; i < 200; ++i) {
        const Uuid id = Uuid::random();
        // The version is the high half of byte 6 and the variant the top two bits of byte 8: 0x4F
        // >> 4 is 4, and 0xA3 >> 6 is 2.
        EXPECT_EQ(id.bytes()[6] >> 4, 4);
        EXPECT_EQ(id.bytes()[8] >> 6, 2);
        const std::string text = id.lowercaseString();
        // Index 14 opens the third group and 19 the fourth, where variant bits 10 leave 8, 9, a or
        // b.
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, TextFormsAndParsing) {
    const auto id = Uuid::parse("e621e1f8-C36C-495a-93fc-0C247A3E6E5F");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->uppercaseString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(id->lowercaseString(), "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    EXPECT_EQ(Uuid::parse(id->lowercaseString()), id);
    EXPECT_EQ(Uuid().uppercaseString(), "00000000-0000-0000-0000-000000000000");
    const Uuid random = Uuid::random();
    EXPECT_EQ(Uuid::parse(random.uppercaseString()), random);
    // Several of these are 36 characters long, so a length check alone would not refuse them.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "E621E1F8-C36C-495A-93FC_0C247A3E6E5F",
                            "E621E1F-8C36C-495A-93FC-0C247A3E6E5F", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                            "{621E1F8-C36C-495A-93FC-0C247A3E6E5}", " E621E1F8-C36C-495A-93FC-0C247A3E6E5"}) {
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
    }
}

} // namespace
} // namespace scrivet
