// Joining chunk transcripts without the words their shared audio repeats.

#include "ScrivetCore/Pipeline/ChunkTranscriptAssembler.hpp"

#include <gtest/gtest.h>

using namespace scrivet;

namespace {

TEST(ChunkTranscriptAssembler, JoinsWithoutTheRepeatedOverlap) {
    struct Case {
        std::vector<std::string> texts;
        std::int64_t maxOverlap;
        std::string joined;
    };
    const Case cases[] = {
        {{}, 12, ""},
        {{"  ", "\n"}, 12, ""},
        {{"one two", "   ", "three four"}, 12, "one two three four"},
        {{"we went to the store", "to the store and then"}, 12, "we went to the store and then"},
        {{"I saw The Store.", "the store, later"}, 12, "I saw The Store. later"},
        {{"hello world", "world again"}, 12, "hello world world again"},
        {{"x a b a b", "a b a b c"}, 12, "x a b a b c"},
        {{"see the store", "the store"}, 12, "see the store"},
        {{"and then", "— and then we"}, 12, "and then then we"},
        // An overlap re-spaces the rest; without one the next text is appended as it is (trimmed).
        {{"go to the", "to the  park\nnow"}, 12, "go to the park now"},
        {{"first", "  second\n\nthird  "}, 12, "first second\n\nthird"},
        // Below two overlap words the removal is off.
        {{"to the store", "to the store"}, 1, "to the store to the store"},
        // A repetition longer than the limit is found only where a shorter length matches.
        {{"a b c d", "a b c d e"}, 3, "a b c d a b c d e"},
        // Canonically equivalent spellings match; a hyphenated word is one entry.
        {{"un caf\u00e9 well-known", "cafe\u0301 well known ici"}, 12, "un caf\u00e9 well-known cafe\u0301 well known ici"},
        {{"un caf\u00e9 well-known", "cafe\u0301 Well-Known ici"}, 12, "un caf\u00e9 well-known ici"},
    };
    for (const auto& c : cases) EXPECT_EQ(ChunkTranscriptAssembler::join(c.texts, c.maxOverlap), c.joined);
}

} // namespace
