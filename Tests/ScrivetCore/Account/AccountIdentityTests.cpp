// Account name normalisation, dictionary terms, memory seeding, and the data folder's one-time copy.

#include "ScrivetCore/Account/AccountIdentity.hpp"
#include "ScrivetCore/Support/SupportDir.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace scrivet {
namespace {

using testsupport::TemporaryDirectory;

// Runs of spaces, tabs and line ends shrink to one space and vanish at the ends, so a name of
// blanks alone becomes empty. Letters keep their case and accents.
TEST(AccountIdentity, NormalizedNameJoinsWordsBySingleSpaces) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  Ada \t Lovelace\r\n", "Ada Lovelace"},
        {"", ""},
        {" \t\r\n ", ""},
        {"josé  ÁLVAREZ", "josé ÁLVAREZ"},
        {"a\n\nb", "a b"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(AccountIdentity::normalizedName(name), expected) << name;
}

// A word of one character is dropped, while "J." has two and stays. The full name follows only if
// at least two words are left: "J Lovelace" leaves one and gives just "Lovelace". "ada ADA" keeps
// the first spelling of the repeated word, yet still adds the full name.
TEST(AccountIdentity, DictionaryTermsDropInitialsAndCaseDuplicates) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"Ada", {"Ada"}},
        {"Ada King Lovelace", {"Ada", "King", "Lovelace", "Ada King Lovelace"}},
        {"J Lovelace", {"Lovelace"}},
        {"J. Lovelace", {"J.", "Lovelace", "J. Lovelace"}},
        {"ada ADA", {"ada", "ada ADA"}},
        {"  ", {}},
        {"Él Ñu", {"Él", "Ñu", "Él Ñu"}},
        {"É Ñu", {"Ñu"}}, // one character, two bytes: still an initial
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(AccountIdentity::dictionaryTermsForName(name), expected) << name;
}

// The first line that starts with "name:", in any case and after any indentation, is replaced
// where it stands; a later one stays, as "name: second" shows. "Names:" does not match because the
// colon has to follow directly. A blank name adds no line, and blanks around the whole memory are
// trimmed while the empty line inside it is kept.
TEST(AccountIdentity, SeedNameReplacesTheFirstNameLineOrPutsItFirst) {
    struct Case {
        std::string name, memory, expected;
    };
    const std::vector<Case> cases = {
        {"Ada", "", "Name: Ada"},
        {"Ada", " \n\t\n", "Name: Ada"},
        {"Ada  Lovelace", "\n likes tea\n\nand cake \n", "Name: Ada Lovelace\nlikes tea\n\nand cake"},
        {"Ada", "x\n  NAME: old\nname: second", "x\nName: Ada\nname: second"},
        {"Ada", "Names: many\nsurname: x", "Name: Ada\nNames: many\nsurname: x"},
        {"Ada", "name:Bob", "Name: Ada"},
        {" \t", "Names: x", "Names: x"},
        {"Ada", "\tName: old\r", "Name: Ada"},
    };
    for (const auto& c : cases) EXPECT_EQ(AccountIdentity::seedName(c.name, c.memory), c.expected) << c.memory;
    EXPECT_EQ(AccountIdentity::memoryNameLine(" Ada\tKing "), "Name: Ada King");
}

class SupportDirTest : public ::testing::Test {
protected:
    TemporaryDirectory root;
    std::filesystem::path target() const { return root.path() / "Velmora"; }
};

TEST_F(SupportDirTest, FirstLaunchCreatesAnEmptyFolder) {
    EXPECT_EQ(SupportDir::url(root.path()), target());
    EXPECT_TRUE(std::filesystem::is_directory(target()));
    EXPECT_TRUE(std::filesystem::is_empty(target()));
}

TEST_F(SupportDirTest, LegacyFolderIsCopiedOnceAndKept) {
    root.write("Scrivet/history.json", "[1]");
    root.write("Scrivet/nested/clip.m4a", "clip");
    // Stands for a copy that was broken off halfway: its content must not reach the new folder,
    // and the leftover folder must be gone afterwards.
    root.write("Velmora.migrating/stale.txt", "stale");
    SupportDir::url(root.path());
    EXPECT_TRUE(std::filesystem::exists(target() / "history.json"));
    EXPECT_TRUE(std::filesystem::exists(target() / "nested/clip.m4a"));
    EXPECT_FALSE(std::filesystem::exists(target() / "stale.txt"));
    EXPECT_FALSE(std::filesystem::exists(root.path() / "Velmora.migrating"));
    EXPECT_TRUE(std::filesystem::exists(root.path() / "Scrivet/history.json"));
    // A second call copies nothing: a file added to the legacy folder stays there alone.
    root.write("Scrivet/later.json", "{}");
    // The target folder still exists without this file, so the second call shows that the folder's
    // presence alone decides: a file deleted there does not come back from the legacy folder.
    std::filesystem::remove(target() / "history.json");
    SupportDir::url(root.path());
    EXPECT_FALSE(std::filesystem::exists(target() / "later.json"));
    EXPECT_FALSE(std::filesystem::exists(target() / "history.json"));
}

TEST_F(SupportDirTest, BothFoldersPresentLeavesTheCurrentOneAlone) {
    root.write("Velmora/settings.json", "new");
    root.write("Scrivet/settings.json", "old");
    SupportDir::url(root.path());
    std::ifstream in(target() / "settings.json");
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "new");
}

// The environment is passed in as a map, so the result does not depend on the variables of the
// test process. A relative XDG_DATA_HOME is treated as if it were not set, and the path is built
// from HOME.
TEST(SupportDirFolder, FollowsXdgDataHomeElseHome) {
    EXPECT_EQ(SupportDir::applicationSupport({{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}}), "/x/data");
    EXPECT_EQ(SupportDir::applicationSupport({{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}}),
              "/home/u/.local/share");
    EXPECT_EQ(SupportDir::applicationSupport({{"HOME", "/home/u"}}), "/home/u/.local/share");
}

} // namespace
} // namespace scrivet
