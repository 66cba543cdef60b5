#include "ScrivetCore/Words/CommonWords.hpp"
#include "ScrivetCore/Words/CommonWordsTable.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace scrivet;

namespace {

TEST(CommonWordsTable, HoldsTheRankedListAsDescribed) {
    const std::vector<std::string_view> firstForty{
        "the", "of",  "and",  "to",  "in",   "for", "is",   "on",   "that", "by",  "this", "with", "you", "it",
        "not", "or",  "be",   "are", "from", "at",  "as",   "your", "all",  "have", "new", "more", "an",  "was",
        "we",  "will", "home", "can", "us",  "about", "if", "page", "my",  "has",  "search", "free"};
    for (std::size_t i = 0; i < firstForty.size(); ++i) EXPECT_EQ(CommonWordsTable::words[i], firstForty[i]) << i;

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
    for (const char* word : {"email", "online", "click", "html", "php", "sql", "www", "ok", "okay", "yeah", "um", "uh",
                             "gonna", "wanna", "pm", "re", "vs", "etc", "inc", "ltd", "faq", "telecommunications"}) {
        EXPECT_TRUE(CommonWords::isCommon(word)) << word;
    }
}

struct Query {
    std::string word;
    bool common;
    bool commonOrContraction;
    bool stopword;
};

TEST(CommonWordsQueries, NormalizeOnlyWhiteSpaceAndCase) {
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

} // namespace
