/*
 * Checks that a word set finds what was inserted and rejects near misses, through growth,
 * canonically equivalent spellings and extreme lengths.
 */
#include "ScrivetCore/Words/WordSet.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace scrivet;

namespace {

TEST(WordSet, GrowsFromEmptyAndFindsEveryWord) {
    WordSet set; // no size hint: the table grows as words arrive
    EXPECT_FALSE(set.contains("anything"));
    for (int i = 0; i < 50'000; ++i) set.insert("w" + std::to_string(i));
    EXPECT_EQ(set.size(), 50'000u);
    for (int i = 0; i < 50'000; ++i) ASSERT_TRUE(set.contains("w" + std::to_string(i))) << i;
    // These absent words share prefix and length with stored ones, so a lookup that stopped at a
    // partial match would show up.
    for (int i = 50'000; i < 60'000; ++i) ASSERT_FALSE(set.contains("w" + std::to_string(i))) << i;
    EXPECT_FALSE(set.contains("w"));
}

TEST(WordSet, KeepsOneCopyOfCanonicallyEquivalentWords) {
    WordSet set(4);
    set.insert("cafe\u0301");
    set.insert("caf\u00E9");
    set.insert("caf\u00E9");
    // Three inserts leave one entry, because both spellings compose to the same NFC text before
    // they are compared.
    EXPECT_EQ(set.size(), 1u);
    EXPECT_TRUE(set.contains("caf\u00E9"));
    EXPECT_TRUE(set.contains("cafe\u0301"));
    EXPECT_FALSE(set.contains("cafe"));
    EXPECT_EQ(*set.begin(), "caf\u00E9"); // stored in NFC
}

TEST(WordSet, HoldsTheEmptyWordAndWordsLongerThanABlock) {
    WordSet set;
    const std::string longWord(200'000, 'x');
    set.insert("");
    set.insert(longWord);
    set.insert("short");
    EXPECT_TRUE(set.contains(""));
    EXPECT_TRUE(set.contains(longWord));
    EXPECT_TRUE(set.contains("short"));
    // One character shorter than the stored word and otherwise identical, so only the length can
    // tell them apart.
    EXPECT_FALSE(set.contains(std::string(199'999, 'x')));
    EXPECT_EQ(set.size(), 3u);
}

} // namespace
