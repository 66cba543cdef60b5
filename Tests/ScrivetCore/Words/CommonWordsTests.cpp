/*
 * Checks the common-word queries from three sides: the shape of the word table, a hand-written
 * list of queries with their answers, and a reference worked out inside the test. The first two
 * tests look at the data itself, so a changed list fails there before it puzzles anyone in the
 * query tests. The last test trims and lower-cases each word with Text, looks the result up in the
 * sets, and expects the queries to answer the same.
 */
#include "ScrivetCore/Words/CommonWords.hpp"
#include "ScrivetCore/Words/CommonWordsTable.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace scrivet;

namespace {

TEST(CommonWordsTable, HoldsTheRankedListAsDescribed) {
    const std::vector<std::string_view> firstForty{
        "the", "of",  "and",  "to",  "in",   "for", "is",   "on",   "that", "by",  "this", "with", "you", "it",
        "not", "or",  "be",   "are", "from", "at",  "as",   "your", "all",  "have", "new", "more", "an",  "was",
        "we",  "will", "home", "can", "us",  "about", "if", "page", "my",  "has",  "search", "free"};
    for (std::size_t i = 0; i < firstForty.size(); ++i) EXPECT_EQ(CommonWordsTable::words[i], firstForty[i]) << i;

    // Counts the words by length. The expected counts add up to 9,974, the size the set of all
    // words must have below, which is how a word listed twice would show. They also notice a word
    // past the first forty being replaced by one of another length.
    std::map<std::size_t, std::size_t> lengths;
    for (std::string_view word : CommonWordsTable::words) {
        ++lengths[word.size()];
        for (char c : word) ASSERT_TRUE(c >= 'a' && c <= 'z') << word;
    }
    const std::map<std::size_t, std::size_t> expected{{2, 396},  {3, 672},  {4, 1125}, {5, 1382}, {6, 1509}, {7, 1466},
                                                      {8, 1166}, {9, 909},  {10, 610}, {11, 376}, {12, 209}, {13, 101},
                                                      {14, 39},  {15, 10},  {16, 3},   {18, 1}};
    EXPECT_EQ(lengths, expected);
    EXPECT_EQ(CommonWords::all().size(), 9'974u); // no duplicates
    EXPECT_EQ(CommonWords::contractions().size(), 65u);
    EXPECT_EQ(CommonWords::stopwords().size(), 119u);
}

TEST(CommonWordsTable, HoldsWebColloquialAndAbbreviatedWords) {
    // "telecommunications" has 18 letters, and the counts above hold one word of that length, so
    // this also looks up the longest entry.
    for (const char* word : {"email", "online", "click", "html", "php", "sql", "www", "ok", "okay", "yeah", "um", "uh",
                             "gonna", "wanna", "pm", "re", "vs", "etc", "inc", "ltd", "faq", "telecommunications"}) {
        EXPECT_TRUE(CommonWords::isCommon(word)) << word;
    }
}

struct Query {
    std::string word;
    // The flags are independent: "hello" is common but no stopword, while "a" is a stopword but
    // not common, since the shortest words in the table have two letters.
    bool common;
    bool commonOrContraction;
    bool stopword;
};

TEST(CommonWordsQueries, NormalizeOnlyWhiteSpaceAndCase) {
    // A contraction counts as a stopword but not as common, so "don't" expects false, true, true.
    const std::vector<Query> cases{
        {"The", true, true, true},
        {" The\n", true, true, true},
        {"\u3000THE\u2029", true, true, true},
        {"the,", false, false, false}, // punctuation is not stripped
        {"", false, false, false},
        {" \t", false, false, false},
        {"of the", false, false, false}, // a phrase is never common
        {"a", false, false, true},
        {"I", false, false, true},
        {"don't", false, true, true},
        {"Don't", false, true, true},
        {"don\u2019t", false, false, false}, // typographic apostrophe
        {"won't", false, true, true},
        {"hello", true, true, false},
        {"qzxvjkq", false, false, false},
    };
    for (const Query& q : cases) {
        EXPECT_EQ(CommonWords::isCommon(q.word), q.common) << q.word;
        EXPECT_EQ(CommonWords::isCommonOrContraction(q.word), q.commonOrContraction) << q.word;
        EXPECT_EQ(CommonWords::isStopword(q.word), q.stopword) << q.word;
    }
}

// The queries follow the rule as Text states it (ICU trimming and lower-casing) on words of every
// kind: ASCII with case, white space and control characters at the ends, apostrophes, words longer
// than any of the sets, and non-ASCII text whose trimming or lower-casing only ICU knows.
TEST(CommonWordsQueries, AgreeWithTextTrimmingAndLowerCasing) {
    // Some literals are split, as in "\xaa" "ey", because a hex escape would otherwise take the
    // following e as another digit. The word ending in a zero byte is given its length, or the
    // constructor would stop before that byte.
    std::vector<std::string> words{
        "the", "THE", "tHe", "\tthe", "the\r\n", "\x0bthe\x0c", " \t\n\r the \r\n\t ", "\x1fthe", "the\x1f",
        "\x7fthe", std::string("the\0", 4), "\xa0the", "the\xc2\xa0", "\xc2\xa0The", "\xe2\x80\x83THE\xe2\x80\xa8",
        "\xe1\xa0\x8ethe", "\xe2\x80\x8bthe", "\xef\xbb\xbfthe", "\xe2\x84\xaa" "ey", "KEY", "\xe2\x84\xaa" "EEP",
        "Ma\xc3\x91" "ana", "caf\xc3\xa9", "CAF\xc3\x89", "\xc4\xb0t", "It", "\xc3\x9f", "stra\xc3\x9f" "e",
        "\xce\xa3", "I'M", "i\xe2\x80\x99m", "Y'ALL", "Y\xe2\x80\x99" "all", "THEY'D'VE", "they'd've ",
        "'the", "the'", "-the", "the-", "the.", "of the", "of\tthe", "OF", "TeLeCoMmUnIcAtIoNs",
        "  telecommunications  ", std::string(40, 'a'), std::string(41, 'a'), std::string(100, 'e'),
        std::string(30, ' ') + "Telecommunications" + std::string(30, '\t'), "", " ", "\n\n", "\xff", "the\xff",
        "\xc3", "\xe2\x80"};
    for (std::string_view word : CommonWords::contractions()) words.push_back(Text::uppercased(word) + "\n");
    for (std::string_view word : CommonWords::stopwords()) words.push_back(" " + Text::capitalizedFirst(word));
    // Every 97th word gives 103 samples spread over the whole ranking, from index 0 to 9,894.
    for (std::size_t i = 0; i < CommonWordsTable::words.size(); i += 97)
        words.push_back("\t" + Text::uppercased(CommonWordsTable::words[i]) + " ");

    for (const std::string& word : words) {
        const std::string key = Text::lowercased(Text::trimmedView(word));
        // An empty key or one with an inner blank is never common, whatever the set holds.
        const bool common = !key.empty() && key.find(' ') == std::string::npos && CommonWords::all().contains(key);
        const bool contraction = CommonWords::contractions().contains(key);
        EXPECT_EQ(CommonWords::isCommon(word), common) << word;
        EXPECT_EQ(CommonWords::isCommonOrContraction(word), common || contraction) << word;
        // Contractions are joined in here too, so the stopword set need not list them itself.
        EXPECT_EQ(CommonWords::isStopword(word), CommonWords::stopwords().contains(key) || contraction) << word;
    }
}

} // namespace
