/*
 * Checks how a transcript is cut into chunks, and the text helpers that measure and compare words.
 * Up to 900 words stay in one chunk; beyond that a cut is chosen by score, weighing the distance
 * from a target size against how well the text breaks there. Cores joined by blanks must give back
 * the transcript, while the neighbouring words travel in separate context fields. The tests build
 * transcripts with a special word at a known position, so that the expected cut can be read off
 * that position.
 */
#include "ScrivetCore/Pipeline/TranscriptChunker.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

using namespace scrivet;
namespace TC = scrivet::TranscriptChunker;

namespace {

// `count` words "w0 w1 …", with the words at the given positions replaced.
std::vector<std::string> words(std::size_t count, const std::map<std::size_t, std::string>& special = {},
                               const std::string& filler = "") {
    std::vector<std::string> list;
    for (std::size_t i = 0; i < count; ++i) {
        // A special word wins over the filler, and an empty filler means numbered words.
        auto it = special.find(i);
        list.push_back(it != special.end() ? it->second : filler.empty() ? "w" + std::to_string(i) : filler);
    }
    return list;
}

std::string joined(const std::vector<std::string>& list) { return Text::join(list, " "); }

// Four characters make one token and a started group counts in full, so five characters give 2.
TEST(TranscriptChunkerPlan, TokenEstimateDecidesWhenATranscriptIsLong) {
    EXPECT_EQ(TC::estimatedTranscriptTokens(""), 0);
    EXPECT_EQ(TC::estimatedTranscriptTokens("abcd"), 1);
    EXPECT_EQ(TC::estimatedTranscriptTokens("abcde"), 2);
    EXPECT_EQ(TC::estimatedTranscriptTokens(std::string(4800, 'a')), 1200);
    EXPECT_EQ(TC::estimatedTranscriptTokens(std::string(4801, 'a')), 1201);
    // Characters, not bytes: an accented letter in decomposed form is one character.
    EXPECT_EQ(TC::estimatedTranscriptTokens("e\u0301e\u0301e\u0301e\u0301e\u0301"), 2);
}

// The values fit four thirds of a token for each word: 712 words are 949.33 and round to 949, 713
// are 950.67 and round to 951.
TEST(TranscriptChunkerPlan, WordEstimateRoundsHalfAwayFromZero) {
    EXPECT_EQ(TC::wordTokenEstimate(1), 1);
    EXPECT_EQ(TC::wordTokenEstimate(2), 3);
    EXPECT_EQ(TC::wordTokenEstimate(3), 4);
    EXPECT_EQ(TC::wordTokenEstimate(712), 949);
    EXPECT_EQ(TC::wordTokenEstimate(713), 951);
}

TEST(TranscriptChunkerPlan, EmptyOrBlankTranscriptPlansNoChunk) {
    EXPECT_TRUE(TC::chunk("").empty());
    // A no-break space counts as blank too.
    EXPECT_TRUE(TC::chunk(" \n\t\u00A0 ").empty());
}

TEST(TranscriptChunkerPlan, ShortTranscriptIsOneChunkWithSingleBlanks) {
    // 900 words is the most that one chunk may hold.
    auto list = words(900);
    std::string text = "  " + joined(list) + "\n";
    // Untidy blanks inside the text, next to those at its ends, must all come out as single
    // blanks.
    text.replace(text.find(" w5 "), 4, "\n\n w5\t ");
    auto chunks = TC::chunk(text);
    ASSERT_EQ(chunks.size(), 1u);
    // No context and no mid-thought flag, although the text has no full stop: there is no
    // neighbour to be cut off from.
    EXPECT_EQ(chunks[0], (TC::Chunk{0, joined(list), "", "", false, false}));
}

TEST(TranscriptChunkerPlan, NineHundredAndOneWordsMakeTwoChunks) {
    auto list = words(901);
    auto chunks = TC::chunk(joined(list));
    ASSERT_EQ(chunks.size(), 2u);
    auto first = TC::tokens(chunks[0].coreText).size();
    // One word too many does not give chunks of 900 and 1: the first cut has to leave the usual
    // bounds intact.
    EXPECT_GE(first, 356u);
    EXPECT_LE(first, 900u);
    EXPECT_EQ(joined({chunks[0].coreText, chunks[1].coreText}), joined(list));
    EXPECT_EQ(chunks[1].index, 1);
}

// A special word at position n ends the first chunk at n + 1 words, since positions count from
// zero. With "end." at 702 and 722 the cuts are 703 and 723, both ten words from the target of
// 713, and the earlier one wins.
struct CutCase {
    const char* name;
    std::vector<std::string> words;
    std::size_t expectedCut; // words in the first chunk
};

class ChunkCut : public ::testing::TestWithParam<CutCase> {};

// Where the filler is "because", almost every cut ends on a weak word. A plain word giving cut 837
// is 124 words from the target and still wins; one giving 839 is 126 away and loses. "paragraph."
// wins at distance 9 over the sentence end at distance 2. After "ok," and "and" the cut moves one
// word on to 714.
TEST_P(ChunkCut, FirstChunkEndsAtTheBestBoundary) {
    auto chunks = TC::chunk(joined(GetParam().words));
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(TC::tokens(chunks[0].coreText).size(), GetParam().expectedCut);
}

// The target end is 713 words; cuts may fall between 356 and 900 words.
INSTANTIATE_TEST_SUITE_P(
    Scores, ChunkCut,
    ::testing::Values(
        CutCase{"PlainWordsCutAtTheTarget", words(1000), 713},
        CutCase{"EqualScoresTakeTheEarlierCut", words(1000, {{702, "end."}, {722, "end."}}), 703},
        CutCase{"SentenceEndAtTargetBeatsOneThirtyWordsAway", words(1000, {{712, "end."}, {742, "end."}}), 713},
        CutCase{"SentenceEndOutweighsDistance", words(1000, {{800, "end."}}), 801},
        CutCase{"WeakEndLosesToPlainBoundaryLessThan125Away", words(1000, {{836, "plain"}}, "because"), 837},
        CutCase{"WeakEndWinsAgainstPlainBoundaryMoreThan125Away", words(1000, {{838, "plain"}}, "because"), 713},
        CutCase{"SpokenParagraphBreakEarnsItsBonus",
                words(1000, {{703, "paragraph."}, {710, "done."}}), 704},
        CutCase{"ConnectorStartAndCommaArePenalised",
                words(1000, {{711, "ok,"}, {712, "and"}}), 714}));

TEST(TranscriptChunkerPlan, ContextsAndMidThoughtFlags) {
    // Budgets: target 6 words, max 9, min 3, context 2.
    TC::Parameters small{8, 12, 4, 3};
    // Fourteen words exceed the maximum of nine, and the sentence end at position 5 falls exactly
    // on the target of six words.
    auto list = words(14, {{5, "five."}});
    auto chunks = TC::chunk(joined(list), small);
    ASSERT_EQ(chunks.size(), 2u);
    // The context is the two words beyond the seam. They are also in the core of the next chunk,
    // so contexts must not be joined into the text.
    EXPECT_EQ(chunks[0], (TC::Chunk{0, "w0 w1 w2 w3 w4 five.", "", "w6 w7", false, false}));
    EXPECT_EQ(chunks[1], (TC::Chunk{1, "w6 w7 w8 w9 w10 w11 w12 w13", "w4 five.", "", false, false}));

    // Without the full stop the same seam marks both of its sides. The end of the last chunk is
    // the end of the transcript and is not flagged.
    auto plain = TC::chunk(joined(words(14)), small);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_TRUE(plain[0].endsMidThought);
    EXPECT_TRUE(plain[1].startsMidThought);
    EXPECT_FALSE(plain[1].endsMidThought);
}

// Long synthetic transcripts: the cores give back every word once, in order, and every chunk
// stays within the token bounds.
TEST(TranscriptChunkerPlan, LongTranscriptsKeepEveryWordWithinBounds) {
    // Connectors, sentence ends, commas, brackets and the two words of the spoken command, so that
    // the scoring rules meet in random mixtures.
    const char* vocabulary[] = {"the", "and", "we", "shipped", "Kubernetes,", "today.", "but", "really?",
                                "new", "paragraph.", "so", "budget", "which", "(aside)", "okay!", "for"};
    for (unsigned seed : {1u, 7u, 42u}) {
        for (std::size_t count : {1500u, 5000u, 12000u}) {
            std::mt19937 random(seed);
            std::vector<std::string> list;
            // The remainder must match the sixteen words above. Taking it from the generator
            // directly gives the same text with each standard library, which the library's
            // distributions do not promise.
            for (std::size_t i = 0; i < count; ++i) list.push_back(vocabulary[random() % 16]);
            auto chunks = TC::chunk(joined(list));
            std::vector<std::string> cores;
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                SCOPED_TRACE(testing::Message() << "seed " << seed << " words " << count << " chunk " << i);
                EXPECT_EQ(chunks[i].index, static_cast<int>(i));
                const auto size = TC::tokens(chunks[i].coreText).size();
                EXPECT_LE(size, 900u);
                // The last chunk is exempt from the minimum, as it takes what is left.
                if (i + 1 < chunks.size()) {
                    EXPECT_GE(size, 356u);
                }
                EXPECT_EQ(chunks[i].previousContext.empty(), i == 0);
                EXPECT_EQ(chunks[i].nextContext.empty(), i + 1 == chunks.size());
                cores.push_back(chunks[i].coreText);
            }
            // One comparison finds a word that is lost, doubled or out of order at a seam.
            EXPECT_EQ(joined(cores), joined(list));
        }
    }
}

TEST(TranscriptChunkerText, HasSentenceEnd) {
    EXPECT_TRUE(TC::hasSentenceEnd("done."));
    EXPECT_TRUE(TC::hasSentenceEnd("done?\""));
    EXPECT_TRUE(TC::hasSentenceEnd("(done!)"));
    // One closing quote or bracket may follow the terminator, but not two.
    EXPECT_FALSE(TC::hasSentenceEnd("done.\")"));
    EXPECT_FALSE(TC::hasSentenceEnd("done. "));
    EXPECT_FALSE(TC::hasSentenceEnd("Dr"));
    EXPECT_FALSE(TC::hasSentenceEnd(""));
    EXPECT_FALSE(TC::hasSentenceEnd(")"));
    EXPECT_TRUE(TC::hasSentenceEnd("caf\u00E9."));
    EXPECT_TRUE(TC::hasSentenceEnd("\u00BFqu\u00E9?)"));
    // The curly closing quote is not among the closers, unlike the straight one.
    EXPECT_FALSE(TC::hasSentenceEnd("done.\u201D"));
    EXPECT_FALSE(TC::hasSentenceEnd("done.\u00A0"));
}

TEST(TranscriptChunkerText, NormalizeKeepsAsciiLettersDigitsAndApostrophe) {
    EXPECT_EQ(TC::normalize("Don't!"), "don't");
    // An accented letter is dropped and not turned into its base letter.
    EXPECT_EQ(TC::normalize("Café"), "caf");
    EXPECT_EQ(TC::normalize("\u2014"), "");
    EXPECT_EQ(TC::normalize("Paragraph."), "paragraph");
    // The curly apostrophe is dropped while the straight one stays, so the two spellings of the
    // word do not match.
    EXPECT_EQ(TC::normalize("it\u2019s"), "its");
    // A lone dash normalises to nothing and gives no word.
    EXPECT_EQ(TC::normalizedWords("Hello, — World 2!"), (std::vector<std::string>{"hello", "world", "2"}));
}

TEST(TranscriptChunkerText, TokensAndStrips) {
    EXPECT_EQ(TC::tokens(" done,\u00A0next\n\nline "), (std::vector<std::string>{"done,", "next", "line"}));
    auto chars = TC::characters("ab  c");
    // Ranges are half-open character offsets: "c" after the two blanks is 4 to 5.
    EXPECT_EQ(TC::tokenCharRanges(chars), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {4, 5}}));
    EXPECT_EQ(TC::lstrip(" \n a b \n"), "a b \n");
    EXPECT_EQ(TC::rstrip(" \n a b \n"), " \n a b");
    // Text beyond ASCII takes the character path and gives the same answers.
    EXPECT_EQ(TC::lstrip("\u3000\u00A0 caf\u00E9 \u2028"), "caf\u00E9 \u2028");
    EXPECT_EQ(TC::rstrip("\u3000 caf\u00E9 \u2028\r\n"), "\u3000 caf\u00E9");
    EXPECT_EQ(TC::tokenCount("na\u0308ive\u2003x\u00A0\u00A0y"), 3u);
    // Splitting leaves the letters as they are: the decomposed and the composed accent both come
    // back unchanged.
    EXPECT_EQ(TC::tokens("e\u0301t\u00E9\u202Fdone"), (std::vector<std::string>{"e\u0301t\u00E9", "done"}));
}

} // namespace
