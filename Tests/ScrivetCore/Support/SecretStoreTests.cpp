/*
 * Checks how a key's value is found: by parsing .env text, by walking up the folders to a .env
 * file that holds the key, and by ranking an explicit key, the environment and that file. The
 * store turns to the file only when the sources before it gave nothing. The file tests build a
 * folder chain in a temporary directory, fresh for each test, and rewrite files between lookups,
 * which works because each lookup reads them again.
 */
#include "ScrivetCore/Support/SecretStore.hpp"

#include "ScrivetCore/Support/ScrivetError.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using Pairs = std::map<std::string, std::string>;

TEST(SecretStoreTest, ParseDotEnvReadsTheDefinedSyntax) {
    struct Case {
        std::string text;
        Pairs expected;
    };
    // A line splits at its first equals sign, so URL keeps "?a=b=c"; both sides are trimmed, then
    // one matching pair of quotes comes off. A lone quote or a mixed pair stays as text. A line
    // that starts with # is skipped even if it has an equals sign, but a # after a value belongs
    // to it. The last of two equal keys wins, and an empty key is kept.
    const std::vector<Case> cases = {
        {"KEY = \"quoted value\"\n", {{"KEY", "quoted value"}}},
        {"A='single'\nB='mixed\"\nC=\"\nD=\"\"\n", {{"A", "single"}, {"B", "'mixed\""}, {"C", "\""}, {"D", ""}}},
        {"URL=https://x.example/?a=b=c", {{"URL", "https://x.example/?a=b=c"}}},
        {"  # comment=1\nno equals here\n\n\t\nK=v", {{"K", "v"}}},
        {"K=first\nK=second\n", {{"K", "second"}}},
        {"=empty key\nEMPTY=\n", {{"", "empty key"}, {"EMPTY", ""}}},
        {"export K=v\nL=v # not a comment\n", {{"export K", "v"}, {"L", "v # not a comment"}}},
        {"\u00a0K\u2003=\u3000v\u00a0\n", {{"K", "v"}}}, // Unicode space separators are blanks
        {"k=lower\nK=upper\n", {{"k", "lower"}, {"K", "upper"}}},
        {"Q=\"in \"side\"\n", {{"Q", "in \"side"}}}, // one pair only
    };
    for (const auto& c : cases) EXPECT_EQ(SecretStore::parseDotEnv(c.text), c.expected) << c.text;
}

TEST(SecretStoreTest, ParseDotEnvReadsCRLFAndCRLinesLikeLFLines) {
    const Pairs expected = {{"A", "1"}, {"B", "two words"}, {"C", "3"}};
    // The last text mixes endings: "\r\r\n" and "\n\r" each leave an empty line, which is skipped.
    for (std::string text : {"A=1\nB=two words\nC=3\n", "A=1\r\nB=two words\r\nC=3\r\n", "A=1\rB=two words\rC=3\r",
                             "A=1\r\nB=two words\rC=3", "\r\n\r\nA=1\r\r\nB=two words\n\rC=3"})
        EXPECT_EQ(SecretStore::parseDotEnv(text), expected) << testing::PrintToString(text);
}

class SecretStoreFiles : public testing::Test {
protected:
    // a/b/c/d/e/f/g/h/i: nine folders under the temporary one.
    std::filesystem::path folder(int depth) const {
        std::filesystem::path path = temp.path();
        for (int i = 0; i < depth; ++i) path /= std::string(1, static_cast<char>('a' + i));
        // Folders that already exist are no error, so tests can ask for the same depth repeatedly.
        std::filesystem::create_directories(path);
        return path;
    }
    // Nine deep, so a search of eight folders ends at depth 2, still inside the temporary folder,
    // and no .env outside it can change a result.
    std::filesystem::path deepest() const { return folder(9); }
    void writeEnv(int depth, std::string_view contents) const { temp.write(folder(depth) / ".env", contents); }

    testsupport::TemporaryDirectory temp;
};

TEST_F(SecretStoreFiles, TheNearestFileHoldingTheKeyWinsWithinEightFolders) {
    // The start folder's file lacks the key; three folders up holds it; further up another value.
    writeEnv(9, "OTHER=x\n");
    // The search passes depth 9, whose file lacks the key, and depths 8 and 7, which have no file,
    // then stops here before it reaches depth 4.
    writeEnv(6, "GROQ_API_KEY=three-up\n");
    writeEnv(4, "GROQ_API_KEY=further\n");
    EXPECT_EQ(SecretStore::readKeyFromDotEnv("GROQ_API_KEY", deepest()), "three-up");
    // With a trailing slash, the parent_path() of a std::filesystem path is the same folder
    // without the slash, not the folder above.
    EXPECT_EQ(SecretStore::readKeyFromDotEnv("GROQ_API_KEY", deepest().string() + "/"), "three-up");
    EXPECT_EQ(SecretStore::readKeyFromDotEnv("OTHER", deepest()), "x");
    EXPECT_EQ(SecretStore::readKeyFromDotEnv("MISSING", deepest()), std::nullopt);
}

TEST_F(SecretStoreFiles, AKeyEightFoldersUpIsNotFound) {
    // From depth 9 the search examines depths 9 down to 2 (eight folders); depth 1 is eight above.
    writeEnv(2, "FAR=eighth\n");
    EXPECT_EQ(SecretStore::readKeyFromDotEnv("FAR", deepest()), "eighth");
    writeEnv(1, "BEYOND=ninth\n");
    EXPECT_EQ(SecretStore::readKeyFromDotEnv("BEYOND", deepest()), std::nullopt);
}

TEST_F(SecretStoreFiles, UnreadableEntriesArePassedOverAndTheSearchGoesOn) {
    writeEnv(3, "K=found\n");
    // The byte 0xFF cannot occur in UTF-8, so the whole file is passed over, although it names the
    // key.
    temp.write(folder(9) / ".env", "K=\xff\xfe not utf-8\n");
    std::filesystem::create_directories(folder(8) / ".env"); // a folder named .env
    temp.write(folder(7) / ".env", std::string(SecretStore::maximumEnvFileBytes + 1, 'x')); // too large
    EXPECT_EQ(SecretStore::readKeyFromDotEnv("K", deepest()), "found");
}

TEST_F(SecretStoreFiles, LookupsFollowExplicitThenEnvironmentThenFile) {
    writeEnv(9, "GROQ_API_KEY=from-file\nSUPABASE_URL=\nEMPTY_IN_ENV=file-value\n");
    // The environment is a map handed to the store, so the variables of the test process play no
    // part.
    SecretStore store{std::nullopt, {{"GROQ_API_KEY", "from-env"}, {"EMPTY_IN_ENV", ""}}, deepest()};
    EXPECT_EQ(store.resolvedGroqAPIKey(), "from-env");
    EXPECT_EQ(store.value("EMPTY_IN_ENV"), "file-value"); // an empty variable is passed over
    EXPECT_EQ(store.value("SUPABASE_URL"), "");           // an empty file value answers
    EXPECT_EQ(store.value("NOWHERE"), std::nullopt);

    store.explicitKey = "explicit";
    EXPECT_EQ(store.resolvedGroqAPIKey(), "explicit");
    EXPECT_EQ(store.value("GROQ_API_KEY"), "from-env"); // value() never reads the explicit key
    // An empty explicit key counts as none, like an empty variable.
    store.explicitKey = "";
    EXPECT_EQ(store.resolvedGroqAPIKey(), "from-env");
    store.environment.clear();
    EXPECT_EQ(store.groqAPIKey(), "from-file");

    // Nothing is cached: the file is read again.
    writeEnv(9, "OTHER=1\n");
    EXPECT_EQ(store.resolvedGroqAPIKey(), std::nullopt);
    // Without a start folder no file is searched, so the key written next stays unseen.
    store.envFileSearchStart.reset();
    writeEnv(9, "GROQ_API_KEY=from-file\n");
    try {
        // Where resolvedGroqAPIKey() answers with nullopt, this call throws; the failure below
        // catches a call that returns.
        store.groqAPIKey();
        ADD_FAILURE() << "a store without a key answered one";
    } catch (const ScrivetError& error) {
        EXPECT_EQ(error, ScrivetError::missingAPIKey());
    }
}

} // namespace
} // namespace scrivet
