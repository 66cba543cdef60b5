/*
 * Checks the word diff against hand-written cases and against a plain reference. The reference,
 * fullTableDiff, fills the whole distance table and walks it back from the end, settling ties in a
 * fixed order. Random lists are built by randomWords, changed by edited and sometimes by moved,
 * then given to both diffs, whose runs and edits must agree. Smaller tests cover the cutting of
 * texts into words, the raw names of the edit kinds and the numbering of words.
 */
#include "ScrivetCore/Words/EditDiffer.hpp"
#include "ScrivetCore/Words/FullDistanceTable.hpp"

#include "ScrivetCore/Words/Tokenizer.hpp"
#include "ScrivetCore/Words/WordAlignment.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

using namespace scrivet;
using Kind = AtomicEdit::Kind;
using Words = std::vector<std::string>;

namespace {

struct DiffCase {
    const char* name;
    Words first;
    Words second;
    // Stretches of neighbouring changes, each with the position where it starts in both lists.
    std::vector<EditDiffer::IndexedRun> runs;
    // The same changes one word at a time, in reading order; an insertion has an empty first word
    // and a deletion an empty second one.
    std::vector<AtomicEdit> edits;
};

// Gives a run as "[cat ] -> [dog ] at 1,1", for failure messages and for comparing whole lists as
// text.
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
    // Stops the test when the counts differ, since the loop below uses one index for both lists.
    ASSERT_EQ(runs.size(), c.runs.size()) << c.name;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i], c.runs[i]) << c.name << " run " << i << ": " << describe(runs[i]);
    }
    // The plain runs are the indexed ones without their positions, so one expected list serves
    // both calls.
    std::vector<EditDiffer::Run> plain;
    for (const auto& indexed : c.runs) plain.push_back(indexed.run);
    EXPECT_EQ(EditDiffer::runs(c.first, c.second), plain) << c.name;
    EXPECT_EQ(EditDiffer::diff(c.first, c.second), c.edits) << c.name;
}

// The cases pin choices that the edit count alone leaves open. Turning "x a" into "a y" costs two
// either as two substitutions or by deleting x and inserting y, and the substitutions are
// expected. A change of letter case is reported as a substitution, while a composed and a
// decomposed accent count as the same word.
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
    // Punctuation and outer white space give no edits, but the capital H does.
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

// --- The diff against the whole distance table -------------------------------------------------------

// The diff worked out over the whole distance table, as a reference for the banded one.
struct FullTableDiff {
    std::vector<EditDiffer::IndexedRun> runs;
    std::vector<AtomicEdit> edits;
};

// Walks from the ends of both lists to their starts, so runs and edits are collected backwards and
// reversed at the end. At each step i and j are the numbers of words still to be explained.
FullTableDiff fullTableDiff(const Words& a, const Words& b) {
    // Letter case costs nothing in the table, so the alignment pairs "hello" with "Hello" rather
    // than preferring another word; the walk still reports the pair as a change.
    const auto folded = [](const std::string& x, const std::string& y) {
        return Text::canonicalEquals(Text::lowercased(x), Text::lowercased(y));
    };
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    const auto d = scrivet::testing::fullDistanceTable(n, m, [&](std::size_t i, std::size_t j) { return folded(a[i - 1], b[j - 1]); });
    FullTableDiff result;
    EditDiffer::Run pending;
    // Ends the pending run when a kept pair is met. It is called before i and j step past that
    // pair, so they are the positions just after it, where the run starts. For "a b c d" to "a x c
    // y", c is met with i and j at 3, and the run of d and y gets 3,3. With nothing pending it
    // adds no run, as between two kept words.
    const auto close = [&](std::size_t i, std::size_t j) {
        if (pending.from.empty() && pending.to.empty()) return;
        std::reverse(pending.from.begin(), pending.from.end());
        std::reverse(pending.to.begin(), pending.to.end());
        result.runs.push_back({pending, static_cast<int>(i), static_cast<int>(j)});
        pending = {};
    };
    std::size_t i = n;
    std::size_t j = m;
    // A shared exact tail first, then the table's walk.
    bool tail = true;
    while (i > 0 || j > 0) {
        // Once false, this stays false for the rest of the walk.
        tail = tail && i > 0 && j > 0 && Text::canonicalEquals(a[i - 1], b[j - 1]);
        if (tail || (i > 0 && j > 0 && folded(a[i - 1], b[j - 1]))) {
            if (Text::canonicalEquals(a[i - 1], b[j - 1])) {
                close(i, j);
            } else {
                // The words differ only in case: the step is free in the table, but it joins the
                // pending run instead of closing it.
                pending.from.push_back(a[i - 1]);
                pending.to.push_back(b[j - 1]);
                result.edits.push_back({Kind::substitution, a[i - 1], b[j - 1]});
            }
            --i;
            --j;
        } else if (i > 0 && j > 0 && d[i][j] == d[i - 1][j - 1] + 1) {
            // Substitution is tried before insertion and deletion, which settles ties. For "a b c"
            // to "a x y c", after c is kept, b is paired with y, and x is left over as the
            // insertion.
            pending.from.push_back(a[i - 1]);
            pending.to.push_back(b[j - 1]);
            result.edits.push_back({Kind::substitution, a[i - 1], b[j - 1]});
            --i;
            --j;
        } else if (j > 0 && (i == 0 || d[i][j] == d[i][j - 1] + 1)) {
            // With i at 0 only insertions remain, and testing that first keeps the table lookup
            // out of the way.
            pending.to.push_back(b[j - 1]);
            result.edits.push_back({Kind::insertion, "", b[j - 1]});
            --j;
        } else {
            // Here i is above 0: with i at 0, the loop condition leaves j above 0 and the
            // insertion branch is taken.
            pending.from.push_back(a[i - 1]);
            result.edits.push_back({Kind::deletion, a[i - 1], ""});
            --i;
        }
    }
    // A run at the very start has no kept word before it to close it.
    close(0, 0);
    std::reverse(result.runs.begin(), result.runs.end());
    std::reverse(result.edits.begin(), result.edits.end());
    return result;
}

// Words half from a small vocabulary (case variants, a composed and a decomposed accent), so that
// ties, letter-case matches and canonical matches are common, half from a larger one.
Words randomWords(std::mt19937& random, std::size_t count) {
    static const std::array<std::string, 9> vocabulary{"a", "b", "c", "A", "B", "d", "\u00E9", "e\u0301", "\u00C9"};
    Words words;
    for (std::size_t k = 0; k < count; ++k) {
        // A given vocabulary word comes up about once in 18 draws, a given numbered word about
        // once in 120.
        if (random() % 2 == 0) words.push_back(vocabulary[random() % vocabulary.size()]);
        else words.push_back("w" + std::to_string(random() % 60));
    }
    return words;
}

// `words` with `edits` random insertions, deletions and substitutions.
Words edited(std::mt19937& random, Words words, std::size_t edits) {
    for (std::size_t k = 0; k < edits; ++k) {
        // The position may be one past the last word, which appends on insertion but does nothing
        // for the other two kinds. The number of edits is therefore an upper limit.
        const auto at = words.empty() ? 0 : random() % (words.size() + 1);
        const auto word = randomWords(random, 1).front();
        switch (random() % 3) {
        case 0: words.insert(words.begin() + static_cast<std::ptrdiff_t>(at), word); break;
        case 1:
            if (at < words.size()) words.erase(words.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        default:
            if (at < words.size()) words[at] = word;
        }
    }
    return words;
}

// `words` with a stretch of `count` words moved from one place to another: the alignment leaves
// the main diagonal by `count` though the lengths agree.
Words moved(std::mt19937& random, Words words, std::size_t count) {
    if (count > words.size()) return words;
    const auto from = static_cast<std::ptrdiff_t>(random() % (words.size() - count + 1));
    // The block is copied first, because the erase below destroys these words.
    Words block(words.begin() + from, words.begin() + from + static_cast<std::ptrdiff_t>(count));
    words.erase(words.begin() + from, words.begin() + from + static_cast<std::ptrdiff_t>(count));
    // Counted in the shortened list. Adding one allows the end and keeps the divisor above zero
    // when the block was the whole list.
    const auto to = static_cast<std::ptrdiff_t>(random() % (words.size() + 1));
    words.insert(words.begin() + to, block.begin(), block.end());
    return words;
}

std::string exactly(const std::vector<EditDiffer::IndexedRun>& runs) {
    std::string text;
    for (const auto& run : runs) text += describe(run) + "; ";
    return text;
}

TEST(EditDifferBand, AgreesWithTheWholeTable) {
    // The fixed seed gives the same lists on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // Lengths and edit counts from none to past the first band, and unrelated lists.
    for (const std::size_t length : {0, 1, 2, 5, 17, 40, 120, 300}) {
        for (const std::size_t edits : {0, 1, 3, 12, 40, 150}) {
            for (int round = 0; round < 3; ++round) {
                const Words first = randomWords(random, length);
                // An edit count of 150 stands for a second list drawn on its own, up to 19 words
                // longer than the first; adding 20 also keeps the divisor above zero for empty
                // lists.
                Words second = edits == 150 ? randomWords(random, random() % (length + 20)) : edited(random, first, edits);
                // The third round also moves a block as long as the edit count; a list shorter
                // than that stays as it is.
                if (round == 2) second = moved(random, second, edits);
                const auto expected = fullTableDiff(first, second);
                const auto runs = EditDiffer::indexedRuns(first, second);
                const auto label = "length " + std::to_string(length) + ", edits " + std::to_string(edits);
                EXPECT_EQ(exactly(runs), exactly(expected.runs)) << label;
                EXPECT_EQ(EditDiffer::diff(first, second), expected.edits) << label;
            }
        }
    }
}

// Numbers are given in the order first seen, equal texts share one, and the table grows past any
// expected size.
TEST(WordNumbers, EqualTextsShareANumberInOrderFirstSeen) {
    std::vector<std::string> texts;
    for (int k = 0; k < 500; ++k) texts.push_back("w" + std::to_string(k));
    // Two sizes far below the 500 texts make the table outgrow its estimate, and one lies above
    // them.
    for (const std::size_t expected : {0, 3, 1000}) {
        WordAlignment::WordNumbers numbers(expected);
        for (std::size_t k = 0; k < texts.size(); ++k) ASSERT_EQ(numbers.number(texts[k]), k) << expected;
        // Asking again in reverse must find the old numbers instead of giving new ones. The test
        // comes before the decrement, so the unsigned index ends after 0.
        for (std::size_t k = texts.size(); k-- > 0;) ASSERT_EQ(numbers.number(texts[k]), k) << expected;
        // The empty text is a text like any other and takes the next free number, 500.
        EXPECT_EQ(numbers.number(""), texts.size());
        EXPECT_EQ(numbers.number(std::string("w7")), 7u);
    }
}

} // namespace
