/*
 * Exercises the replacement of low-confidence words in a timed word list by the word that a
 * window's text holds between the same confident neighbours. A swap also needs support from the
 * partial alternates, which are filed under the start time of the word in doubt. Word lists come
 * from timed() and pass through the local reconcile() wrapper, and the result holds the text, the
 * swaps and the refusals. A refusal leaves its word as heard and gives a reason, so a case can
 * spoil one condition and compare that reason.
 */
#include "ScrivetCore/Pipeline/ConfidenceReconciler.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace scrivet;
namespace CR = scrivet::ConfidenceReconciler;

namespace {

// Words 100 ms apart from `startMs`, with the given confidences.
std::vector<CR::Word> timed(std::vector<std::pair<std::string, double>> list, std::int64_t startMs = 0) {
    std::vector<CR::Word> words;
    for (auto& [text, confidence] : list) {
        words.push_back({text, startMs, startMs + 100, confidence});
        // Each word ends where the next begins, so the third word of heaven() starts at 200, the
        // key under which the partials list its alternates.
        startMs += 100;
    }
    return words;
}

CR::RealWordTest realWords(std::set<std::string> known) {
    return [known = std::move(known)](const std::string& word) { return known.count(word) > 0; };
}

// Fixes the confidence limit at 0.6, an available oracle and a small list of real words. A new
// case whose replacement is neither in that list nor a canonical is refused as not_real_word.
CR::Result reconcile(std::vector<CR::Word> words, std::vector<CR::Window> windows, CR::PartialAlternates alternates,
                     std::vector<std::string> canonicals = {}, std::optional<std::int64_t> takeEnd = std::nullopt,
                     bool frameVote = true) {
    return CR::reconcile(std::move(words), windows, 0.6, canonicals,
                         realWords({"seven", "yesterday", "is", "now", "next", "eleven"}), true, alternates, takeEnd,
                         frameVote);
}

// "we need heaven cents": heaven is the only low-confidence word.
std::vector<CR::Word> heaven() { return timed({{"we", 0.95}, {"need", 0.95}, {"heaven", 0.3}, {"cents", 0.95}}); }

TEST(ConfidenceReconciler, WithoutTheOracleNothingIsSwapped) {
    auto result = CR::reconcile(heaven(), {{0, 400, "we need seven cents", {}}}, 0.6, {}, realWords({}), false, {},
                                std::nullopt, true);
    EXPECT_EQ(result, (CR::Result{"we need heaven cents", {}, {"oracle_unavailable"}}));
    EXPECT_EQ(reconcile(heaven(), {}, {}), (CR::Result{"we need heaven cents", {}, {}}));
}

TEST(ConfidenceReconciler, SwapsABracketedWordSeenInTheFrameAndThePartials) {
    // heaven lies between need and cents, both at 0.95. The window has seven between the same two
    // words and the partials list it under 200, so the swap goes through at word index 2.
    auto result = reconcile(heaven(), {{0, 400, "We need seven cents.", {}}}, {{200, {"seven"}}});
    EXPECT_EQ(result, (CR::Result{"we need seven cents", {{"heaven", "seven", 0.3, "word", 2}}, {}}));
}

struct RefusalCase {
    const char* name;
    std::string frame;
    CR::PartialAlternates alternates;
    std::vector<std::string> refusals;
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, AreRecordedWithTheirReason) {
    const auto& c = GetParam();
    auto result = reconcile(heaven(), {{0, 400, c.frame, {}}}, c.alternates);
    EXPECT_EQ(result.text, "we need heaven cents");
    EXPECT_TRUE(result.swaps.empty());
    EXPECT_EQ(result.refusals, c.refusals);
}

// AmbiguousAnchors, SameWord and NotClean have no partials and still get their own reason, so
// those checks come before the one for partial evidence. In NoPartialEvidence seven is listed only
// under 100, the start of need, and a neighbour's entry does not count. yesterday is a real word
// with evidence and fails on spelling alone.
INSTANTIATE_TEST_SUITE_P(
    Reasons, Refusals,
    ::testing::Values(
        RefusalCase{"InsertionBetweenAnchors", "we need the seven cents", {{200, {"seven"}}},
                    {"ins_del_between_anchors:heaven"}},
        RefusalCase{"AmbiguousAnchors", "need one cents need two cents", {}, {"ambiguous_anchor:heaven"}},
        RefusalCase{"SameWord", "we need Heaven cents", {}, {"no_diff:heaven"}},
        RefusalCase{"NotClean", "we need $even cents", {}, {"rep_not_clean:$even"}},
        RefusalCase{"NotReal", "we need zeven cents", {{200, {"zeven"}}}, {"not_real_word:zeven"}},
        RefusalCase{"NoPartialEvidence", "we need seven cents", {{200, {"eleven"}}, {100, {"seven"}}},
                    {"no_partial_evidence:heaven"}},
        RefusalCase{"SpelledTooFar", "we need yesterday cents", {{200, {"yesterday"}}}, {"npd:heaven->yesterday"}}));

TEST(ConfidenceReconciler, AnchorsMustBeConfidentAndAdjacent) {
    // cents at 0.5 is below the limit too, so the nearest confident words, need and more, have two
    // words between them and both are refused.
    auto gap = timed({{"we", 0.95}, {"need", 0.95}, {"heaven", 0.3}, {"cents", 0.5}, {"more", 0.95}});
    EXPECT_EQ(reconcile(gap, {{0, 500, "we need seven cents more", {}}}, {}).refusals,
              (std::vector<std::string>{"anchor_gap:heaven", "anchor_gap:cents"}));
    auto open = timed({{"we", 0.95}, {"need", 0.95}, {"heaven", 0.3}, {"cents", 0.5}});
    EXPECT_EQ(reconcile(open, {{0, 400, "we need seven cents", {}}}, {}).refusals,
              (std::vector<std::string>{"no_confident_anchor:heaven", "no_confident_anchor:cents"}));
}

TEST(ConfidenceReconciler, RegionsWithoutWordsOrFlagsAreRefused) {
    // The words end at 400, so the first window holds none; the second holds just we and need,
    // both at 0.95.
    auto result = reconcile(heaven(), {{5000, 6000, "far away", {}}, {0, 200, "we need", {}}}, {});
    EXPECT_EQ(result.refusals, (std::vector<std::string>{"empty_region", "no_flag_in_region"}));
}

TEST(ConfidenceReconciler, FrameEdgesAreTrimmed) {
    // A window that starts after the take start loses a first frame word spoken right at its start.
    auto words = timed({{"need", 0.95}, {"heaven", 0.3}, {"cents", 0.95}}, 1000);
    const std::string frame = "need one cents need seven cents";
    // need and cents enclose a word twice in this text. Speech 0.1 s into the window drops the
    // first need and leaves one pair, around seven; speech from 0.2 s keeps both pairs.
    EXPECT_EQ(reconcile(words, {{1000, 1400, frame, {{0.1, 0.2}}}}, {{1100, {"seven"}}}).text, "need seven cents");
    EXPECT_EQ(reconcile(words, {{1000, 1400, frame, {{0.2, 0.22}}}}, {{1100, {"seven"}}}).refusals,
              (std::vector<std::string>{"ambiguous_anchor:heaven"}));

    // Speech into the last 0.15 s drops the last frame word unless the window ends the take.
    std::vector<CR::Window> tail{{0, 400, "need seven cents need eleven cents", {{0.05, 0.39}}}};
    EXPECT_EQ(reconcile(heaven(), tail, {{200, {"seven"}}}).text, "we need seven cents");
    // A take end of 400 equals the window's end, so the final cents stays and closes a second
    // pair. The first word is kept in both calls because this window begins with the take.
    EXPECT_EQ(reconcile(heaven(), tail, {{200, {"seven"}}}, {}, 400).refusals,
              (std::vector<std::string>{"ambiguous_anchor:heaven"}));
}

TEST(ConfidenceReconciler, SharedFrameSlotRefusesBothWords) {
    auto words = timed({{"go", 0.95}, {"ex", 0.3}, {"home", 0.95}, {"go", 0.95}, {"ex", 0.3}, {"home", 0.95}});
    // The window has one go-home bracket for two candidates, so neither is swapped, although each
    // has evidence at its own start, 100 and 400.
    auto result = reconcile(words, {{0, 600, "go next home", {}}}, {{100, {"next"}}, {400, {"next"}}});
    EXPECT_EQ(result, (CR::Result{"go ex home go ex home", {}, {"bracket_reused:ex", "bracket_reused:ex"}}));
}

TEST(ConfidenceReconciler, CanonicalSpellingWinsAndKeepsPunctuation) {
    auto words = timed({{"use", 0.95}, {"Sequel,", 0.3}, {"daily", 0.95}});
    auto result = reconcile(words, {{0, 300, "use sql daily", {}}}, {{100, {"sql"}}}, {"SQL"});
    EXPECT_EQ(result, (CR::Result{"use SQL, daily", {{"Sequel,", "SQL,", 0.3, "dictionary", 1}}, {}}));
    // A heard word inside a multi-word canonical is protected.
    auto york = timed({{"in", 0.95}, {"new", 0.3}, {"york", 0.95}});
    EXPECT_EQ(reconcile(york, {{0, 300, "in now york", {}}}, {{100, {"now"}}}, {"New York"}).refusals,
              (std::vector<std::string>{"protects_canonical:new"}));
}

TEST(ConfidenceReconciler, SentenceStartItsBecomesAQuestion) {
    auto words = timed({{"Its", 0.3}, {"raining.", 0.95}});
    std::vector<CR::Window> window{{0, 200, "is raining", {}}};
    // Its has no word on its left, so the sentence start stands in for the left anchor. The swap
    // also changes the mark after raining but is listed once.
    auto result = reconcile(words, window, {{0, {"is"}}});
    EXPECT_EQ(result, (CR::Result{"Is raining?", {{"Its", "Is", 0.3, "frame", 0}}, {}}));
    EXPECT_EQ(reconcile(words, window, {{0, {"is"}}}, {}, std::nullopt, false).refusals,
              (std::vector<std::string>{"frame_class_disabled:Its"}));
    auto shout = timed({{"Its", 0.3}, {"raining!", 0.95}});
    EXPECT_EQ(reconcile(shout, window, {{0, {"is"}}}).refusals, (std::vector<std::string>{"frame_exclamation:Its"}));
    auto open = timed({{"Its", 0.3}, {"raining", 0.95}});
    EXPECT_EQ(reconcile(open, window, {{0, {"is"}}}).refusals, (std::vector<std::string>{"frame_no_sentence_end:Its"}));
}

TEST(ConfidenceReconciler, LaterWindowsSeeEarlierSwaps) {
    // Both candidates have evidence, so the order of the windows decides. The second window meets
    // seven, which is why the refusal names the new word.
    std::vector<CR::Window> windows{{0, 400, "we need seven cents", {}}, {0, 400, "we need eleven cents", {}}};
    auto result = reconcile(heaven(), windows, {{200, {"seven", "eleven"}}});
    EXPECT_EQ(result.text, "we need seven cents");
    EXPECT_EQ(result.refusals, (std::vector<std::string>{"overlap:seven"}));
}

TEST(ConfidenceReconciler, Helpers) {
    EXPECT_EQ(CR::normalizedWord("It\u2019s!"), "it's");
    // h becomes s and the a goes: two edits over the longer length, six. The ! alone normalises to
    // an empty word, which gives five edits over five.
    EXPECT_DOUBLE_EQ(CR::normalizedDistance("heaven", "Seven."), 2.0 / 6.0);
    EXPECT_DOUBLE_EQ(CR::normalizedDistance("!", "seven"), 1.0);
    EXPECT_EQ(CR::trailingPunctuation("word?!,"), "?!,");
    EXPECT_EQ(CR::trailingPunctuation("word"), "");
}

} // namespace
