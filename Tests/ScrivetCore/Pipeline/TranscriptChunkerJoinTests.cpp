// Overlap removal, seam windows and repairs, output checks and the final merge.

#include "ScrivetCore/Pipeline/TranscriptChunker.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace scrivet;
namespace TC = scrivet::TranscriptChunker;

namespace {

// `count` distinct words "<stem>0 <stem>1 …".
std::string numbered(const std::string& stem, std::size_t count, std::size_t from = 0) {
    // With `from` the numbers start later: ("w", 5, 195) gives w195 to w199.
    std::vector<std::string> list;
    for (std::size_t i = from; i < from + count; ++i) list.push_back(stem + std::to_string(i));
    return Text::join(list, " ");
}

// --- Overlap removal ------------------------------------------------------------------------------

TEST(ChunkOverlap, SentenceSpansSplitAtRealTerminatorsOnly) {
    // The dot in 3.5 has no blank after it and so ends nothing. The blank after "dollars." belongs
    // to the span before it, which is why the first span ends at 22 and not at 21. The flag is
    // false for "Done", which has no terminator.
    auto spans = TC::sentenceSpans(TC::characters("It costs 3.5 dollars. Done"));
    EXPECT_EQ(spans, (std::vector<TC::SentenceSpan>{{0, 22, true}, {22, 26, false}}));
    // Abbreviations are not recognised, so "Dr. " is a span of its own. The blank at the very end
    // of the text is in no span: the last one stops at 15 of 16 characters.
    EXPECT_EQ(TC::sentenceSpans(TC::characters("Dr. Smith came. ")),
              (std::vector<TC::SentenceSpan>{{0, 4, true}, {4, 15, true}}));
    // A closing quote after the terminator still belongs to the sentence.
    EXPECT_EQ(TC::sentenceSpans(TC::characters("He said \"stop.\" Then")),
              (std::vector<TC::SentenceSpan>{{0, 16, true}, {16, 20, false}}));
    EXPECT_TRUE(TC::sentenceSpans(TC::characters(" \n ")).empty());
}

TEST(ChunkOverlap, FirstSentenceAndTailSentences) {
    EXPECT_EQ(TC::firstSentence("  Hello there. More"), "Hello there.");
    // Text without a terminator passes as one sentence while it is short; at 25 words it is too
    // long for that and the answer is empty.
    EXPECT_EQ(TC::firstSentence(numbered("w", 10)), numbered("w", 10));
    EXPECT_EQ(TC::firstSentence(numbered("w", 25)), "");
    // The sentences come back in text order, and the unfinished "Four" counts as one of the two.
    EXPECT_EQ(TC::tailSentences("One. Two! Three? Four", 2), (std::vector<std::string>{"Three?", "Four"}));
    // The blank after the last dropped word goes too. Dropping no words leaves the text untouched,
    // with its leading blank.
    EXPECT_EQ(TC::dropFirstWords("a b  c d", 2), "c d");
    EXPECT_EQ(TC::dropFirstWords("a b", 2), "");
    EXPECT_EQ(TC::dropFirstWords(" a b", 0), " a b");
    // Function words such as "the", "and", "its" and "to" are left out and the rest is lowercased.
    // Repeats stay, so "cat" is listed twice.
    EXPECT_EQ(TC::contentWords("The cat and its big dog ran to the cat."),
              (std::vector<std::string>{"cat", "big", "dog", "ran", "cat"}));
}

// The base ends with the same ten words that open the next chunk. The raw text given as third
// argument does not hold them, so they count as overlap and are cut.
TEST(ChunkOverlap, ExactOverlapOfTenWordsIsRemoved) {
    std::string base = "Start of the text. " + numbered("w", 10);
    std::string next = numbered("w", 10) + " and then we went on with a long sentence of many words here";
    EXPECT_EQ(TC::strippedOfOverlap(base, next, std::string_view("unrelated raw words first")),
              "and then we went on with a long sentence of many words here");
}

// A lone dash among the repeated words is no word of the overlap, but it goes with it: no repeated
// word stays behind.
TEST(ChunkOverlap, LoneDashInTheOverlapLeavesNoRepeatedWord) {
    std::string base = "Start here. we went to the store \u2014 and bought milk";
    // Words are compared without case and punctuation, so "We" matches "we" and "milk," matches
    // "milk". The repeat has eight words but nine pieces with the dash: dropping just eight pieces
    // would leave "milk," behind.
    std::string next = "We went to the store \u2014 and bought milk, and then more words follow after that point.";
    EXPECT_EQ(TC::strippedOfOverlap(base, next), "and then more words follow after that point.");
}

TEST(ChunkOverlap, ShortExactOverlapNeedsTheWholeFirstSentence) {
    std::string base = "We looked at the numbers. alpha bravo charlie delta echo";
    // The five repeated words are the whole first sentence: removed.
    EXPECT_EQ(TC::strippedOfOverlap(base, "Alpha bravo charlie delta echo. Then more."), "Then more.");
    // Inside a longer first sentence the fuzzy rule decides, and it finds no repeated sentence.
    std::string longer = "Alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima. Then more.";
    // Five of the twelve words in this first sentence are repeated, too few to call it a
    // duplicate, so the text comes back whole.
    EXPECT_EQ(TC::strippedOfOverlap(base, longer), longer);
}

// Same shape as the ten-word case above, but here the raw text itself opens with the ten words.
// The repetition then comes from the speaker and not from the chunk overlap, and removing it would
// lose content.
TEST(ChunkOverlap, RepetitionInTheRawCoreIsKept) {
    std::string base = "Opening words. " + numbered("w", 10);
    std::string next = numbered("w", 10) + " continues.";
    std::string raw = numbered("w", 10) + " continues";
    EXPECT_EQ(TC::strippedOfOverlap(base, next, std::string_view(raw)), next);
}

// Two equal words at a seam are easily chance. The fuzzy rule does not step in either, since the
// rest of the opening sentence is new.
TEST(ChunkOverlap, TwoWordOverlapIsNeverRemovedByTheExactRule) {
    EXPECT_EQ(TC::strippedOfOverlap("We went home. go now", "Go now, said nobody at all today."),
              "Go now, said nobody at all today.");
}

TEST(ChunkOverlap, DedupDropsEmptyAndFullyRepeatedChunks) {
    // The third chunk repeats the end of the first one. The blank chunk between them does not hide
    // that, because the comparison is with the text kept so far.
    std::vector<std::string> cleaned{" First part here. " + numbered("w", 10), "  \n ", numbered("w", 10), "Tail part."};
    // The raw texts share no words with the chunks, so none of them excuses a repetition.
    auto result = TC::dedupOverlaps(cleaned, {"a", "b", "c", "d"});
    EXPECT_EQ(result, (std::vector<std::string>{"First part here. " + numbered("w", 10), "Tail part."}));
    EXPECT_TRUE(TC::dedupOverlaps({" ", ""}, {}).empty());
}

// One opening sentence set against the end of the text before it. In the first two cases the
// shared words are the same four, and only the length of the earlier sentence differs: with seven
// content words the opening is dropped, with nine it stays. An opening of three words stays
// although all three are repeated, and one of nineteen words stays with four of them repeated.
struct FuzzyCase {
    const char* name;
    std::string baseTail;
    std::string next;
    bool removed;
};

class FuzzyOpening : public ::testing::TestWithParam<FuzzyCase> {};

TEST_P(FuzzyOpening, RepeatedOpeningSentenceIsDropped) {
    const auto& c = GetParam();
    // The unrelated sentence in front makes sure that the opening is compared with the sentences
    // at the end and not with the base as a whole.
    std::string base = "Something else entirely. " + c.baseTail;
    std::string result = TC::dropFuzzyDuplicateOpening(base, c.next + " Next part follows.");
    EXPECT_EQ(result, c.removed ? "Next part follows." : c.next + " Next part follows.");
}

// The opening has 5 content words; 4 of them are shared (coverage 0.8).
INSTANTIATE_TEST_SUITE_P(
    Thresholds, FuzzyOpening,
    ::testing::Values(
        FuzzyCase{"CoverageWithHighOverlap", "Alpha bravo charlie delta foxtrot golf hotel.",
                  "Alpha bravo charlie delta echo.", true},
        FuzzyCase{"CoverageWithLowOverlap", "Alpha bravo charlie delta foxtrot golf hotel india juliet.",
                  "Alpha bravo charlie delta echo.", false},
        FuzzyCase{"FullCoverage", "Alpha bravo charlie delta echo and more words.", "Alpha bravo charlie delta echo.",
                  true},
        FuzzyCase{"OpeningOfThreeWords", "Alpha bravo charlie delta.", "Alpha bravo charlie.", false},
        FuzzyCase{"OpeningOfNineteenWords", "Alpha bravo charlie delta.",
                  "Alpha bravo charlie delta " + numbered("x", 15) + ".", false}));

// --- Seams ------------------------------------------------------------------------------------------

TEST(ChunkSeams, WindowSizeFollowsTheSmallestChunk) {
    // A seam needs two chunks.
    EXPECT_TRUE(TC::boundaryWindows({"only one chunk here."}, 30).empty());
    // 200 words without a sentence end: the left window falls back to the last w = 5 words.
    auto windows = TC::boundaryWindows({numbered("w", 200), numbered("r", 8)}, 30);
    ASSERT_EQ(windows.size(), 1u);
    // These are w195 to w199, the last five of the 200 words.
    EXPECT_EQ(windows[0].left, numbered("w", 5, 195));
    // Eight words without a terminator still pass as one sentence, so the right window is the
    // whole chunk and is not cut to five words.
    EXPECT_EQ(windows[0].right, numbered("r", 8));
}

// The second value of a tail window is the character offset where the window starts. "Earlier
// words here. " has 20 characters, so the last sentence starts at 20.
TEST(ChunkSeams, TailWindowIsTheLastSentenceOrTwo) {
    std::string text = "Earlier words here. " + numbered("s", 11) + " end.";
    auto window = TC::tailWordWindow(text, 20);
    EXPECT_EQ(window.first, numbered("s", 11) + " end.");
    EXPECT_EQ(window.second, 20u);
    // A last sentence of two words pulls in the one before it.
    auto pulled = TC::tailWordWindow("Zero one. First sentence has words. Two words.", 20);
    EXPECT_EQ(pulled.first, "First sentence has words. Two words.");
    // "Zero one. " has ten characters, so the two joined sentences start at 10.
    EXPECT_EQ(pulled.second, 10u);
}

// The second value of a head window is the character offset where the window ends, exclusive.
// After a cut by words it falls right behind the last word, with the blank not included.
TEST(ChunkSeams, HeadWindowFallsBackToWordsForALongFirstSentence) {
    std::string text = numbered("h", 60) + ". And more.";
    auto window = TC::headWordWindow(text, 20);
    EXPECT_EQ(window.first, numbered("h", 20));
    EXPECT_EQ(window.second, numbered("h", 20).size());
    auto sentence = TC::headWordWindow("One two three four. Five six.", 20);
    EXPECT_EQ(sentence.first, "One two three four.");
    // The sentence has 19 characters, but its span takes in the following blank, so the offset is
    // 20 while the returned text is without that blank.
    EXPECT_EQ(sentence.second, 20u);
    // A complete first sentence of three words or fewer joins the second.
    EXPECT_EQ(TC::headWordWindow("Yes. It works fine. Later text", 20).first, "Yes. It works fine.");
}

// A window of no words is empty, at the end of the text for a tail and at its start for a head.
TEST(ChunkSeams, WordWindowOfNoWordsIsEmpty) {
    EXPECT_EQ(TC::tailWordWindow("one two three", 0), (TC::WindowText{"", 13}));
    // A negative count is treated like zero instead of wrapping round to a huge unsigned number.
    EXPECT_EQ(TC::tailWordWindow("one two three", -2), (TC::WindowText{"", 13}));
    // Sixty words without a terminator are too many to pass as a sentence, so the window is taken
    // by words and the count of zero takes effect.
    EXPECT_EQ(TC::headWordWindow(numbered("h", 60), 0), (TC::WindowText{"", 0}));
}

TEST(ChunkSeams, NeedsRepair) {
    // The zeros are the seam index and the two character offsets, which do not matter for this
    // check.
    auto window = [](std::string left, std::string right) { return TC::BoundaryWindow{0, left, right, 0, 0}; };
    // The full stop does not help when the last word is a connector such as "and".
    EXPECT_TRUE(TC::needsRepair(window("We went there and.", "The end came.")));
    // Here the left side is complete and the start of the right side alone asks for the repair.
    EXPECT_TRUE(TC::needsRepair(window("We went there.", "which was fine.")));
    EXPECT_TRUE(TC::needsRepair(window("We went there", "The end came.")));
    EXPECT_FALSE(TC::needsRepair(window("We went there.", "The end came.")));
    // A side of dots holds no word to judge, so no repair is asked for.
    EXPECT_FALSE(TC::needsRepair(window("...", "The end came")));
}

class BoundaryRepairs : public ::testing::Test {
protected:
    // Four chunks whose seams all read badly.
    std::vector<std::string> texts{"Chunk zero starts here and goes on for a while until",
                                   "the middle of chunk one keeps going with many words until",
                                   "chunk two has its own words that run on and on towards",
                                   "chunk three which finally closes the whole text nicely."};
};

// Seam 2 lies between chunks 2 and 3. The accepted text goes wholly into the left chunk, behind
// what stood before the left window, and the right chunk keeps just what follows its window. The
// blanks around the repair are trimmed, and the chunks away from the seam must not change.
TEST_F(BoundaryRepairs, AcceptedRepairReplacesBothSidesOfItsSeam) {
    auto windows = TC::boundaryWindows(texts, 30);
    ASSERT_EQ(windows.size(), 3u);
    const auto& seam = windows[2];
    std::string repair = seam.left + " " + seam.right;
    auto result = TC::applyBoundaryRepairs(texts, {{2, "  " + repair + " "}}, 30);
    EXPECT_EQ(result[0], texts[0]);
    EXPECT_EQ(result[1], texts[1]);
    EXPECT_EQ(result[2], TC::rstrip(Text::graphemePrefix(texts[2], seam.leftStart)) +
                             (seam.leftStart > 0 ? " " : "") + repair);
    // `rightEnd` counts characters as a reader sees them, not bytes, so the rest is measured in
    // the same unit.
    EXPECT_EQ(result[3], TC::lstrip(Text::graphemeSuffix(texts[3], Text::graphemeCount(texts[3]) - seam.rightEnd)));
}

// Three ways to be ignored: a blank repair, one that reads like an answer to the prompt, and one
// for a seam that does not exist. None of them may throw or change a chunk.
TEST_F(BoundaryRepairs, BlankOrRefusedRepairLeavesTheSeam) {
    EXPECT_EQ(TC::applyBoundaryRepairs(texts, {{1, "  \n"}}, 30), texts);
    EXPECT_EQ(TC::applyBoundaryRepairs(texts, {{1, "Here is the revised boundary: words"}}, 30), texts);
    EXPECT_EQ(TC::applyBoundaryRepairs(texts, {{7, "no such seam"}}, 30), texts);
}

// Every seam repaired with its own two windows joined by a blank, as an unchanged answer would be.
struct VerbatimRepairs {
    std::vector<TC::BoundaryWindow> windows;
    std::vector<std::string> repairs; // by seam
    std::vector<std::string> result;
};

VerbatimRepairs repairEverySeamVerbatim(const std::vector<std::string>& texts) {
    VerbatimRepairs run{TC::boundaryWindows(texts, 30), {}, {}};
    std::map<int, std::string> repairs;
    for (const auto& window : run.windows) {
        run.repairs.push_back(window.left + " " + window.right);
        // Repairs are looked up by seam index, so the key comes from the window and not from the
        // position in the loop.
        repairs[window.index] = run.repairs.back();
    }
    run.result = TC::applyBoundaryRepairs(texts, repairs, 30);
    return run;
}

// A short middle chunk makes the windows of its two seams overlap: the later seam's repair wins
// and the earlier one, whose cut would reach into that rewritten text, is skipped.
TEST(ChunkSeams, OverlappingWindowsNeverCutARewrittenText) {
    std::vector<std::string> texts{numbered("a", 40) + " and", "Short middle piece of six", numbered("c", 40) + "."};
    auto run = repairEverySeamVerbatim(texts);
    ASSERT_EQ(run.windows.size(), 2u);
    // Both offsets count characters in the middle chunk: where the window of the first seam ends
    // and where that of the second starts. An end beyond the start means that both want the same
    // words.
    ASSERT_GT(run.windows[0].rightEnd, run.windows[1].leftStart);
    EXPECT_EQ(run.result[0], texts[0]);
    // The window covers the whole middle chunk, so nothing is left in front of the repair.
    EXPECT_EQ(run.result[1], run.repairs[1]);
    // Verbatim repairs must neither lose nor double a word, so the token count of the joined text
    // is unchanged.
    const std::string all = Text::join(run.result, " ");
    EXPECT_EQ(TC::tokens(all).size(), TC::tokens(Text::join(texts, " ")).size());
}

// The two windows of a short middle chunk meet across a blank line: the later repair keeps the
// text before it without that blank line, and the earlier cut stops there instead of eating into
// the repair.
TEST(ChunkSeams, AdjacentWindowsAcrossABlankLineKeepBothRepairs) {
    auto run = repairEverySeamVerbatim({numbered("a", 12) + " and", "Mid one two three.\n\nMid five six seven",
                                        "and then the last words of the text end here."});
    ASSERT_EQ(run.windows.size(), 2u);
    // "Mid one two three." has 18 characters and the blank line two more, so the windows meet at
    // 20. After the later repair the kept text is 18 characters and one blank, 19 in all, and a
    // cut at 20 would take the first letter of that repair.
    ASSERT_EQ(run.windows[0].rightEnd, run.windows[1].leftStart);
    // The last chunk is a single sentence that went into the second repair, so it ends up empty
    // but keeps its place in the list.
    EXPECT_EQ(run.result, (std::vector<std::string>{run.repairs[0], run.repairs[1], ""}));
}

struct ChunkCheckCase {
    const char* name;
    std::string raw;
    std::string processed;
    // Expected messages in the order of the checks. An empty list means that the chunk is
    // accepted.
    std::vector<std::string> issues;
};

class ChunkChecks : public ::testing::TestWithParam<ChunkCheckCase> {};

TEST_P(ChunkChecks, ReportIssuesInOrder) {
    auto result = TC::validateChunk(GetParam().raw, GetParam().processed);
    EXPECT_EQ(result.issues, GetParam().issues);
    EXPECT_EQ(result.accepted, GetParam().issues.empty());
}

// Fifteen words out of twenty are too few and sixty are too many, while an added full stop does no
// harm. Empty output fails two checks and reports both. In the last case the length is fine, but
// the spoken command was left standing on a line of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkChecks,
    ::testing::Values(
        ChunkCheckCase{"Accepted", numbered("w", 20), numbered("w", 20) + ".", {}},
        ChunkCheckCase{"Empty", numbered("w", 20), " \n", {"empty output", "low output/input ratio"}},
        ChunkCheckCase{"TooShort", numbered("w", 20), numbered("w", 15), {"low output/input ratio"}},
        ChunkCheckCase{"TripleLength", numbered("w", 20), numbered("w", 60), {"high output/input ratio"}},
        ChunkCheckCase{"CommandLine", "new paragraph we go on", "New paragraph.\nWe go on.",
                       {"standalone command/filler line"}}));

TEST(ChunkSeams, BoundaryRepairChecks) {
    auto accepted = TC::validateBoundaryRepair("we went to the", "store and bought milk", "We went to the store and bought milk.");
    EXPECT_TRUE(accepted.accepted);
    EXPECT_DOUBLE_EQ(accepted.retainedContentRatio, 1.0);

    auto meta = TC::validateBoundaryRepair("we went to the store", "and bought milk today at noon",
                                           "Here is the revised boundary: we went to the store and bought milk");
    // Two checks find prompt text here, and equal messages are not merged. The missing "today at
    // noon" adds no issue of its own.
    EXPECT_EQ(meta.issues, (std::vector<std::string>{"boundary repair leaked prompt/meta text",
                                                     "boundary repair leaked prompt/meta text"}));

    // "the next chunk" sounds like the prompt, but the speaker said it: it stands in the left
    // window, so it is no leak.
    auto echoed = TC::validateBoundaryRepair("see the next chunk of", "the plan for today",
                                             "See the next chunk of the plan for today.");
    EXPECT_TRUE(echoed.accepted);

    // No word is missing here, so the dots alone cause the refusal.
    auto ellipsis = TC::validateBoundaryRepair("we went to the", "store and bought milk", "We went to the store... milk and bought");
    EXPECT_EQ(ellipsis.issues, (std::vector<std::string>{"boundary repair omitted text with ellipsis"}));

    auto lost = TC::validateBoundaryRepair("we compared apples", "oranges bananas cherries", "We compared fruit today.");
    EXPECT_EQ(lost.issues, (std::vector<std::string>{"low retained boundary content ratio"}));
    // Of the five content words compared, apples, oranges, bananas and cherries just "compared" is
    // left, and 1 / 5 is 0.2. "We" does not count.
    EXPECT_DOUBLE_EQ(lost.retainedContentRatio, 0.2);

    auto empty = TC::validateBoundaryRepair("a b", "c d", " ");
    // Further issues may follow for empty output, so the test looks at the first one alone.
    EXPECT_EQ(empty.issues.front(), "empty boundary repair output");
}

// --- Final merge -------------------------------------------------------------------------------------

std::string sentence(std::size_t words, const std::string& stem, bool end = true) {
    // Without the full stop the paragraph reads as unfinished, which the budget test below uses.
    return numbered(stem, words) + (end ? "." : "");
}

TEST(ChunkMerge, BlankChunksGiveEmptyText) {
    EXPECT_EQ(TC::finalizeMerge({" ", "\n\n", ""}, "raw"), "");
}

TEST(ChunkMerge, CommandParagraphsAreRemovedAndShortOnesFold) {
    std::string text = sentence(10, "a") + "\n\nUm.\n\n" + sentence(20, "b") + "\n\nNew paragraph\n\n" + sentence(30, "c") +
                       "\n\n" + sentence(10, "d") + "\n\n" + sentence(45, "e");
    // The filler "Um." and the spoken "New paragraph" vanish as paragraphs of their own. With ten
    // words d is short too, yet it stays alone between c with 30 words and e with 45.
    auto result = TC::finalizeMerge({text}, "");
    // Folding cascades: a and b fold into 30 tokens, which is too long to take c.
    EXPECT_EQ(result, sentence(10, "a") + " " + sentence(20, "b") + "\n\n" + sentence(30, "c") + "\n\n" +
                          sentence(10, "d") + "\n\n" + sentence(45, "e"));
}

TEST(ChunkMerge, SpokenParagraphStartsStaySeparate) {
    auto starts = TC::protectedParagraphStarts("so that is it new paragraph. Next we discuss budgets");
    // A paragraph the speaker asked for is recognised by the first three words after the command,
    // lowercased and without punctuation.
    EXPECT_EQ(starts, (TC::ProtectedStarts{"next we discuss"}));
    // Both chunks are short enough to fold, as the second call shows; the protected start is what
    // keeps them apart.
    auto result = TC::finalizeMerge({"So that is it.", "Next we discuss budgets."}, "so that is it new paragraph. Next we discuss budgets");
    EXPECT_EQ(result, "So that is it.\n\nNext we discuss budgets.");
    EXPECT_EQ(TC::finalizeMerge({"So that is it.", "Next we discuss budgets."}, "no break spoken"),
              "So that is it. Next we discuss budgets.");
}

TEST(ChunkMerge, ParagraphBudgetMergesCheapestPairsFirst) {
    std::vector<std::string> paragraphs;
    for (std::size_t i = 0; i < 20; ++i) {
        // Five paragraphs end without a full stop and so are the cheapest to join with the one
        // after them.
        bool open = i == 3 || i == 7 || i == 11 || i == 15 || i == 18;
        paragraphs.push_back(sentence(50, "p" + std::to_string(i) + "w", !open));
    }
    auto merged = TC::mergeToParagraphBudget(paragraphs, {});
    // Four joins bring the twenty paragraphs down to sixteen, and merging stops there. The fifth
    // open one, at 18, stays as it is: equal candidates are taken from the front.
    ASSERT_EQ(merged.size(), 16u);
    EXPECT_EQ(merged[3], paragraphs[3] + " " + paragraphs[4]);
    EXPECT_EQ(merged[6], paragraphs[7] + " " + paragraphs[8]);
    EXPECT_EQ(merged[9], paragraphs[11] + " " + paragraphs[12]);
    EXPECT_EQ(merged[12], paragraphs[15] + " " + paragraphs[16]);
    EXPECT_EQ(merged[15], paragraphs[19]);

    // The same number of longer paragraphs is left alone, so the count by itself does not force a
    // merge.
    std::vector<std::string> large(20, sentence(80, "q"));
    EXPECT_EQ(TC::mergeToParagraphBudget(large, {}).size(), 20u);
}

TEST(ChunkMerge, BlankRunsCollapse) {
    EXPECT_EQ(TC::collapseBlankRuns(" a  \n\n\n\nb \t\n\n"), "a\n\nb");
    // A single line break stays inside a paragraph, while a line holding just a blank separates
    // two.
    EXPECT_EQ(TC::paragraphs("a\nb\n \nc"), (std::vector<std::string>{"a\nb", "c"}));
}

} // namespace
