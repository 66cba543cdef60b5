#include "ScrivetCore/Words/EditDiffer.hpp"

#include "ScrivetCore/Words/Tokenizer.hpp"

#include <gtest/gtest.h>

using namespace scrivet;
using Kind = AtomicEdit::Kind;
using Words = std::vector<std::string>;

namespace {

struct DiffCase {
    const char* name;
    Words first;
    Words second;
    std::vector<EditDiffer::IndexedRun> runs;
    std::vector<AtomicEdit> edits;
};

std::string describe(const EditDiffer::IndexedRun& indexed) {
    std::string text = "[";
    for (const auto& w : indexed.run.from) text += w + " ";
    text += "] -> [";
    for (const auto& w : indexed.run.to) text += w + " ";
    return text + "] at " + std::to_string(indexed.fromStart) + "," + std::to_string(indexed.toStart);
}

class EditDifferCases : public ::testing::TestWithParam<DiffCase> {};

TEST_P(EditDifferCases, GivesRunsAndAtomicEdits) {
    const DiffCase& c = GetParam();
    const auto runs = EditDiffer::indexedRuns(c.first, c.second);
    ASSERT_EQ(runs.size(), c.runs.size()) << c.name;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i], c.runs[i]) << c.name << " run " << i << ": " << describe(runs[i]);
    }
    std::vector<EditDiffer::Run> plain;
    for (const auto& indexed : c.runs) plain.push_back(indexed.run);
    EXPECT_EQ(EditDiffer::runs(c.first, c.second), plain) << c.name;
    EXPECT_EQ(EditDiffer::diff(c.first, c.second), c.edits) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditDifferCases,
    ::testing::Values(
        DiffCase{"both empty", {}, {}, {}, {}},
        DiffCase{"equal", {"a", "b"}, {"a", "b"}, {}, {}},
        DiffCase{"case only", {"hello", "world"}, {"Hello", "world"}, {{{{"hello"}, {"Hello"}}, 0, 0}},
                 {{Kind::substitution, "hello", "Hello"}}},
        DiffCase{"all inserted", {}, {"a", "b"}, {{{{}, {"a", "b"}}, 0, 0}},
                 {{Kind::insertion, "", "a"}, {Kind::insertion, "", "b"}}},
        DiffCase{"all deleted", {"a", "b"}, {}, {{{{"a", "b"}, {}}, 0, 0}},
                 {{Kind::deletion, "a", ""}, {Kind::deletion, "b", ""}}},
        DiffCase{"one word replaced", {"the", "cat", "sat"}, {"the", "dog", "sat"}, {{{{"cat"}, {"dog"}}, 1, 1}},
                 {{Kind::substitution, "cat", "dog"}}},
        DiffCase{"substitution pairs the later words", {"a", "b", "c"}, {"a", "x", "y", "c"},
                 {{{{"b"}, {"x", "y"}}, 1, 1}}, {{Kind::insertion, "", "x"}, {Kind::substitution, "b", "y"}}},
        DiffCase{"two runs", {"a", "b", "c", "d"}, {"a", "x", "c", "y"},
                 {{{{"b"}, {"x"}}, 1, 1}, {{{"d"}, {"y"}}, 3, 3}},
                 {{Kind::substitution, "b", "x"}, {Kind::substitution, "d", "y"}}},
        DiffCase{"ties settled from the end", {"x", "a"}, {"a", "y"}, {{{{"x", "a"}, {"a", "y"}}, 0, 0}},
                 {{Kind::substitution, "x", "a"}, {Kind::substitution, "a", "y"}}},
        DiffCase{"leading deletion", {"a", "b"}, {"b"}, {{{{"a"}, {}}, 0, 0}}, {{Kind::deletion, "a", ""}}},
        DiffCase{"run after a kept word counts its position", {"keep", "old"}, {"keep"}, {{{{"old"}, {}}, 1, 1}},
                 {{Kind::deletion, "old", ""}}},
        DiffCase{"case change joins its neighbours' run", {"a", "b", "c"}, {"x", "B", "c"},
                 {{{{"a", "b"}, {"x", "B"}}, 0, 0}}, {{Kind::substitution, "a", "x"}, {Kind::substitution, "b", "B"}}},
        DiffCase{"unicode case and canonical forms", {"\u00C9cole", "caf\u00E9"}, {"\u00E9cole", "cafe\u0301"},
                 {{{{"\u00C9cole"}, {"\u00E9cole"}}, 0, 0}}, {{Kind::substitution, "\u00C9cole", "\u00E9cole"}}}));

TEST(EditDifferTexts, CutWordsWithTheTokenizer) {
    EXPECT_EQ(EditDiffer::runs("Hello, world.", "hello world"), (std::vector<EditDiffer::Run>{{{"Hello"}, {"hello"}}}));
    EXPECT_EQ(EditDiffer::diff("Hello, world.", "hello world"),
              (std::vector<AtomicEdit>{{Kind::substitution, "Hello", "hello"}}));
    EXPECT_TRUE(EditDiffer::runs("  the cat\n", "the cat!").empty());
}

TEST(AtomicEditKind, RawValuesRoundTrip) {
    for (Kind kind : {Kind::substitution, Kind::insertion, Kind::deletion}) EXPECT_EQ(fromRaw<Kind>(toRaw(kind)), kind);
    EXPECT_EQ(toRaw(Kind::insertion), "insertion");
    EXPECT_FALSE(fromRaw<Kind>("Insertion"));
    EXPECT_FALSE(fromRaw<Kind>(""));
}

} // namespace
