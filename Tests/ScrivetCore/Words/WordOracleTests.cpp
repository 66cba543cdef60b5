/*
 * Checks how a token is judged to be a real word, and how the list behind that judgement is found
 * and read. The rule tests write a small list to a temporary folder, load it and hand it to the
 * oracle, so each answer follows from known entries plus what the oracle accepts unlisted, such as
 * "house". The loading tests lay out folders with and without a list to pin the search order. The
 * last test passes no list and relies on the process-wide one.
 */
#include "ScrivetCore/Words/WordOracle.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

using namespace scrivet;
namespace fs = std::filesystem;

namespace {

// Relative to a candidate folder: the tests put "first/" or "second/" before it when writing, but
// give the search only that folder.
std::string bundledListPath() {
    return std::string(WordOracle::bundleName) + "/" + std::string(WordOracle::resourceFileName);
}

class WordOracleRules : public ::testing::Test {
protected:
    void SetUp() override {
        // "zymurgy" and friends are neither common words nor contractions.
        const fs::path file = folder.write(
            "list.txt",
            "zymurgy\ncat\ndogs\nwell\nknown\nice cream\ncaf\u00E9\nit\u2019s\n\nZebu\nqanat \n");
        list = WordOracle::loadList(file);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so real() never
        // dereferences an empty optional.
        ASSERT_TRUE(list.has_value());
    }

    bool real(std::string_view token) const { return WordOracle::isRealWord(token, &*list); }

    testsupport::TemporaryDirectory folder;
    std::optional<WordSet> list;
};

TEST_F(WordOracleRules, DecidesAsSpecified) {
    struct Case {
        std::string token;
        bool real;
    };
    // Hyphenated tokens need every piece to pass: "well-known" splits into two listed words, while
    // "well-qzx" fails on its second piece. An empty piece does no harm, so "-known" passes on
    // "known" alone, but "-" yields no piece at all and fails.
    const std::vector<Case> cases{
        {"", true}, {"\u2026", true}, {"\u2014", true}, // nothing left after normalization
        {"-", false},                                  // survives, is not listed, has no pieces
        {"Zymurgy", true}, {"zymurgy,", true}, {"(zymurgy)", true}, {"\u201Czymurgy\u201D", true},
        {"qzxvjkq", false},
        {"cat's", true}, {"dogs'", true}, {"zebra's", false},
        {"well-known", true}, {"well-qzx", false}, {"qzx-known", false}, {"-known", true}, {"'zymurgy", true},
        {"house", true},      // common, though not listed
        {"don't", true},      // a contraction, though not listed
        {"don\u2019t", false}, // typographic apostrophe: neither split nor a contraction
        {"it\u2019s", true},   // ... unless the list holds it
        {"ice cream", true}, {"hot dog", false}, {"cat dog", false}, // a blank never splits
        {"Caf\u00E9", true}, {"cafe\u0301", true},                  // canonical equivalence
        {"zebu", false}, {"qanat", false}, // entries with capitals or a trailing blank never match
    };
    for (const Case& c : cases) EXPECT_EQ(real(c.token), c.real) << c.token;
}

TEST_F(WordOracleRules, FailsOpenWithoutAList) {
    // The fixture's list rejects all three of these tokens, so only the null list can make them
    // pass here.
    for (const char* token : {"qzxvjkq", "-", "zebra's"}) EXPECT_TRUE(WordOracle::isRealWord(token, nullptr)) << token;
}

TEST(WordOracleNormalized, LowerCasesAndTrimsEdgePunctuationOnly) {
    EXPECT_EQ(WordOracle::normalized("\u201CHello!\u201D"), "hello");
    // The blanks are the outermost characters and are not punctuation, so trimming stops at once
    // and only the case changes.
    EXPECT_EQ(WordOracle::normalized(" Hi "), " hi "); // white space stays
    EXPECT_EQ(WordOracle::normalized("'Tis"), "'tis");
    // Lower-casing has to reach beyond ASCII, or capitalised accented words would miss their
    // lower-case entries.
    EXPECT_EQ(WordOracle::normalized("\u00C9COLE."), "\u00E9cole");
}

TEST(WordOracleLoading, ReadsLineFeedAndCarriageReturnListsAlike) {
    testsupport::TemporaryDirectory folder;
    const auto lf = WordOracle::loadList(folder.write("lf.txt", "alpha\nbeta\n\ngamma"));
    // A carriage return left on a line would become part of the word and make contains("alpha")
    // fail. The blank line must add no entry, hence a size of 3 for both files.
    const auto crlf = WordOracle::loadList(folder.write("crlf.txt", "alpha\r\nbeta\r\n\r\ngamma\r\n"));
    ASSERT_TRUE(lf && crlf);
    for (const auto* list : {&*lf, &*crlf}) {
        EXPECT_EQ(list->size(), 3u);
        for (const char* word : {"alpha", "beta", "gamma"}) EXPECT_TRUE(list->contains(word)) << word;
        EXPECT_FALSE(WordOracle::isRealWord("qzxvjkq", list));
    }
}

TEST(WordOracleLoading, MissingOrUnreadableListIsAbsent) {
    testsupport::TemporaryDirectory folder;
    EXPECT_FALSE(WordOracle::loadList(folder.path() / "none.txt"));
    // The byte C3 opens a two-byte UTF-8 sequence, but 28 cannot continue one. One broken line
    // rejects the whole list, even though "good" before it is readable.
    EXPECT_FALSE(WordOracle::loadList(folder.write("bad.txt", "good\n\xC3\x28\n")));
    EXPECT_FALSE(WordOracle::loadList(folder.path())); // a folder, not a file
}

TEST(WordOracleLoading, TakesTheFirstCandidateHoldingTheBundle) {
    testsupport::TemporaryDirectory folder;
    const fs::path missing = folder.path() / "missing";
    const fs::path empty = folder.path() / "empty";
    fs::create_directories(empty / WordOracle::bundleName); // a bundle without the list
    const fs::path first = folder.write("first/" + bundledListPath(), "first\n");
    folder.write("second/" + bundledListPath(), "second\n");

    // A missing folder and a bundle without its list are both passed over, so the search depends
    // on the list file itself and not on the bundle folder.
    EXPECT_EQ(WordOracle::locateResource({missing, empty, folder.path() / "first", folder.path() / "second"}), first);
    EXPECT_FALSE(WordOracle::locateResource({missing, empty}));
    EXPECT_FALSE(WordOracle::load({missing, empty}));

    // The order is reversed here to show that the position in the argument decides, and that lists
    // from later candidates are not merged in.
    const auto loaded = WordOracle::load({empty, folder.path() / "second", folder.path() / "first"});
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->contains("second"));
    EXPECT_FALSE(loaded->contains("first"));
}

TEST(WordOracleLoading, SearchesTheDataFolderThenTheExecutableFolder) {
    const std::vector<fs::path> candidates = WordOracle::candidateDirectories();
    ASSERT_EQ(candidates.size(), 2u);
    // On Linux this link resolves to the running binary. For /opt/bin/tests the candidates are
    // /opt/share/scrivet and then /opt/bin; lexically_normal folds the ".." as text, so the share
    // folder need not exist.
    const fs::path executableFolder = fs::read_symlink("/proc/self/exe").parent_path();
    EXPECT_EQ(candidates[0], (executableFolder / ".." / "share" / "scrivet").lexically_normal());
    EXPECT_EQ(candidates[1], executableFolder);
}

// The build places the list beside the executables, so the process-wide oracle has it.
TEST(WordOracleShippedList, IsAvailableAndAnswersTheProbeWords) {
    // Has to be fatal, because the next line dereferences words().
    ASSERT_TRUE(WordOracle::isAvailable());
    EXPECT_GT(WordOracle::words()->size(), 100'000u);
    EXPECT_TRUE(WordOracle::isRealWord("provide"));
    EXPECT_TRUE(WordOracle::isRealWord("Provided,"));
    EXPECT_FALSE(WordOracle::isRealWord("qzxvjkq"));
    EXPECT_TRUE(WordOracle::isRealWord("teacher's"));
    EXPECT_TRUE(WordOracle::isRealWord("state-of-the-art"));
}

} // namespace
