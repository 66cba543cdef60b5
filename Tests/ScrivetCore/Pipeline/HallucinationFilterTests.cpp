/*
 * Checks the removal of text that a speech recognizer makes up: stock video outros, fillers over
 * silence and echoes of prompt terms. filtered() judges the whole text first, then the segments by
 * their wording, scores and times, and reports the prompt terms found in echoes. If nothing is
 * dropped, the raw text comes back unchanged; otherwise the surviving segments are joined and
 * trimmed. The random tests near the end compare normalisation and the carrier check with a plain
 * reference.
 */
#include "ScrivetCore/Pipeline/HallucinationFilter.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace scrivet;
namespace HF = scrivet::HallucinationFilter;

namespace {

// The struct takes the log probability before the no-speech probability, so the body swaps the
// two. The defaults describe ordinary speech, and a case names just the values it spoils.
TranscriptSegment segment(std::string text, double noSpeech = 0.1, double logprob = -0.3, double compression = 1.2,
                          std::optional<double> start = std::nullopt, std::optional<double> end = std::nullopt) {
    return {std::move(text), logprob, noSpeech, compression, start, end};
}

TEST(HallucinationFilter, Normalize) {
    EXPECT_EQ(HF::normalize("  Hello,   WORLD!! "), "hello world");
    EXPECT_EQ(HF::normalize("I'll"), "i ll");
    // The combining mark after the a survives uncomposed, so two normalised texts can still differ
    // in composition, and term matching has to allow for that.
    EXPECT_EQ(HF::normalize("Caf\u00E9\tna\u0308ive\u00A0\u2014 2"), "caf\u00E9 na\u0308ive 2");
    EXPECT_EQ(HF::normalize("\u266A\u266B ..."), "");
    EXPECT_EQ(HF::cannedArtifacts().size(), 12u);
    // Entries are held in normalised form, with a blank for the apostrophe; a raw spelling would
    // not be found by a lookup.
    EXPECT_TRUE(HF::cannedArtifacts().count("i ll see you in the next video"));
}

TEST(HallucinationFilter, CannedOutroRemix) {
    EXPECT_TRUE(HF::isCannedOutroRemix("thanks for watching the video thank you so much bye everyone"));
    EXPECT_TRUE(HF::isCannedOutroRemix("thank you for watching this video"));
    EXPECT_TRUE(HF::isCannedOutroRemix("like and subscribe"));
    EXPECT_TRUE(HF::isCannedOutroRemix("please subscribe please subscribe bye"));
    // The words of this text and the next all occur in accepted phrases above, so vocabulary alone
    // is not enough without watching or subscribing. In the last text, my demo is left over and
    // rules the match out.
    EXPECT_FALSE(HF::isCannedOutroRemix("thank you so much"));
    EXPECT_FALSE(HF::isCannedOutroRemix("and so bye"));
    EXPECT_FALSE(HF::isCannedOutroRemix("thanks for watching my demo"));
}

TEST(HallucinationFilter, WholeResultArtifactsGiveNoText) {
    for (std::string raw : {"Thank you for watching!", "...", "", "\u266A \u266A"}) {
        // A no-speech probability of 0.0 does not save these texts, and the default outcome means
        // that no prompt term is reported either.
        EXPECT_EQ(HF::filtered(raw, {segment(raw, 0.0)}, {"Kestrel"}), HF::FilterOutcome{}) << raw;
        EXPECT_TRUE(HF::isHallucination(raw, {}));
    }
}

TEST(HallucinationFilter, SuspectFillerDependsOnNoSpeechProbability) {
    EXPECT_FALSE(HF::filtered("Thank you.", {segment("Thank you.", 0.7)}));
    EXPECT_EQ(HF::filtered("Thank you.", {segment("Thank you.", 0.3)}), "Thank you.");
    EXPECT_EQ(HF::filtered("Thank you.", {}), "Thank you.");
    // The whole text decides; a failing segment is not looked at further.
    EXPECT_EQ(HF::filtered("Thank you.", {segment("Thank you.", 0.3, -5.0)}), "Thank you.");
    // Five words are not a suspect filler: the segment checks run.
    EXPECT_FALSE(HF::filtered("Okay, so the plan works.", {segment("Okay, so the plan works.", 0.9)}));
}

struct SegmentCase {
    const char* name;
    TranscriptSegment segment;
    bool hallucination;
};

class SegmentCheck : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(SegmentCheck, FollowsTheFirstMatchingRule) {
    EXPECT_EQ(HF::isSegmentHallucination(GetParam().segment), GetParam().hallucination);
}

// The rows bracket the limits. Three words at a no-speech probability of 0.86 are dropped but nine
// are kept, unless the log probability is low as well: 0.61 with -1.01 is enough. At 0.55, a
// compression of 2.5 fails and exactly 2.4 passes. Bye falls at 0.61 and stays at exactly 0.6. A
// remix of outro phrases needs a high no-speech value, while an exact canned phrase is dropped
// even at the default 0.1.
INSTANTIATE_TEST_SUITE_P(
    Rules, SegmentCheck,
    ::testing::Values(
        SegmentCase{"Empty", segment(" !"), true},
        SegmentCase{"Canned", segment(" Please subscribe."), true},
        SegmentCase{"OutroRemix",
                    segment("Thanks for watching the video, thank you so much, bye everyone", 0.9, -0.5), true},
        SegmentCase{"OutroRemixWithSpeech",
                    segment("Thanks for watching the video, thank you so much, bye everyone", 0.5, -0.5), false},
        SegmentCase{"ShortAndSpeechless", segment("we go now", 0.86), true},
        SegmentCase{"LongWithSpeechlessButConfident", segment("one two three four five six seven eight nine", 0.86), false},
        SegmentCase{"UnsureAndUnlikely", segment("one two three four five six seven eight nine", 0.61, -1.01), true},
        SegmentCase{"RepetitiveAndUnsure", segment("la la la la", 0.55, -0.3, 2.5), true},
        SegmentCase{"CompressionAtLimit", segment("la la la la", 0.55, -0.3, 2.4), false},
        SegmentCase{"SuspectWord", segment(" Bye.", 0.61), true},
        SegmentCase{"SuspectWordWithSpeech", segment(" Bye.", 0.6), false},
        SegmentCase{"Speech", segment(" We deployed it today."), false}));

TEST(HallucinationFilter, AllPassingSegmentsKeepTheRawTextExactly) {
    std::vector<TranscriptSegment> segments{segment(" First part."), segment(" Second part.")};
    EXPECT_EQ(HF::filtered(" First part. Second part.", segments), " First part. Second part.");
}

TEST(HallucinationFilter, DroppedSegmentJoinsTheRestTrimmed) {
    std::vector<TranscriptSegment> segments{segment(" First part."), segment(" Thanks for watching!"),
                                            segment(" Second part. ")};
    EXPECT_EQ(HF::filtered(" First part. Thanks for watching! Second part. ", segments), "First part. Second part.");
    // The outro and the filler at 0.7 both go, and the result is then no text at all rather than
    // an empty string.
    EXPECT_FALSE(HF::filtered("Thanks for watching! Bye.", {segment("Thanks for watching!"), segment(" Bye.", 0.7)}));
}

// Segments without their own leading blank are still joined as separate words.
TEST(HallucinationFilter, JoinNeverGluesWords) {
    std::vector<TranscriptSegment> segments{segment("First part"), segment("please subscribe"), segment("second part")};
    EXPECT_EQ(HF::filtered("First part please subscribe second part", segments), "First part second part");
    // The newline already separates the words, so the join adds no blank after it.
    std::vector<TranscriptSegment> spaced{segment("First part\n"), segment("please subscribe"), segment("second")};
    EXPECT_EQ(HF::filtered("First part\nplease subscribe second", spaced), "First part\nsecond");
}

// speech is the ordinary segment that survives beside an echo. echo() has three words, made of
// terms and one carrier word, so the times decide: 12 s is four seconds a word and counts as
// stretched, 5 s is under two and does not.
class PromptEcho : public ::testing::Test {
protected:
    std::vector<std::string> terms{"Kestrel", "Quorum"};
    TranscriptSegment speech = segment(" We met at noon.", 0.05, -0.2, 1.1, 12.0, 15.0);
    TranscriptSegment echo(double start, double end) { return segment(" Kestrel and Quorum.", 0.1, -0.3, 1.0, start, end); }
};

TEST_F(PromptEcho, StretchedCarrierSegmentIsDroppedAndReported) {
    auto outcome = HF::filtered(" Kestrel and Quorum. We met at noon.", {echo(0.0, 12.0), speech}, terms, 20.0);
    EXPECT_EQ(outcome, (HF::FilterOutcome{"We met at noon.", {"Kestrel", "Quorum"}}));
    auto kept = HF::filtered(" Kestrel and Quorum. We met at noon.", {echo(0.0, 5.0), speech}, terms, 20.0);
    EXPECT_EQ(kept, (HF::FilterOutcome{" Kestrel and Quorum. We met at noon.", {}}));
}

TEST_F(PromptEcho, SegmentPastTheAudioEndIsAnEcho) {
    auto outcome = HF::filtered(" We met at noon. Kestrel.", {speech, segment(" Kestrel.", 0.1, -0.3, 1.0, 26.0, 27.0)},
                                terms, 20.0);
    EXPECT_EQ(outcome, (HF::FilterOutcome{"We met at noon.", {"Kestrel"}}));
    // A duration of zero is treated like a missing one; taken literally, it would put every later
    // segment past the end of the audio.
    for (std::optional<double> duration : {std::optional<double>(0.0), std::optional<double>()}) {
        auto kept = HF::filtered(" We met at noon. Kestrel.", {speech, segment(" Kestrel.", 0.1, -0.3, 1.0, 26.0, 27.0)},
                                 terms, duration);
        EXPECT_EQ(kept.text, " We met at noon. Kestrel.");
    }
}

TEST_F(PromptEcho, SoleSurvivorNeedsAStrongSignal) {
    // Beside other speech, three words over 30 s would be an echo. As the only segment it stays,
    // because dropping it on its times alone would leave nothing.
    auto alone = HF::filtered(" Kestrel and Quorum.", {echo(0.0, 30.0)}, terms, 10.0);
    EXPECT_EQ(alone, (HF::FilterOutcome{" Kestrel and Quorum.", {}}));
    // This segment needs no times: 0.7 with -1.2 lies beyond the 0.61 and -1.01 that already fail
    // in the rules table. Its terms are still reported.
    auto prompt = segment(" The transcript may mention Kestrel and Quorum.", 0.7, -1.2);
    EXPECT_EQ(HF::filtered(" We met at noon. The transcript may mention Kestrel and Quorum.", {speech, prompt}, terms),
              (HF::FilterOutcome{"We met at noon.", {"Kestrel", "Quorum"}}));
    // Nine carrier words pass the segment checks; alone, only a no-speech probability above 0.85 makes
    // them an echo.
    std::string carrier = " Kestrel and Quorum and Kestrel and Quorum and Kestrel.";
    EXPECT_EQ(HF::filtered(carrier, {segment(carrier, 0.86, -0.2)}, terms),
              (HF::FilterOutcome{std::nullopt, {"Kestrel", "Quorum"}}));
    EXPECT_EQ(HF::filtered(carrier, {segment(carrier, 0.7, -0.2)}, terms), (HF::FilterOutcome{carrier, {}}));
}

TEST_F(PromptEcho, WithoutTimesOrPromptTermsNoEchoIsJudged) {
    auto untimed = segment(" Kestrel and Quorum.");
    EXPECT_EQ(HF::filtered(" Kestrel and Quorum. We met at noon.", {untimed, speech}, terms).text,
              " Kestrel and Quorum. We met at noon.");
    // These times would mark an echo, but without prompt terms no segment can be one.
    EXPECT_EQ(HF::filtered(" Kestrel and Quorum. We met at noon.", {echo(0.0, 12.0), speech}, {}).text,
              " Kestrel and Quorum. We met at noon.");
}

TEST_F(PromptEcho, AnchoredTermExemptsOneSegment) {
    std::string raw = " Kestrel and Quorum. We met at noon. Kestrel and Quorum.";
    // Both echoes are stretched, over 12 and 13 s. The anchored Kestrel lets the first stay, and
    // that one reports just Quorum; the second is dropped and adds Kestrel, hence the order.
    // Quorum is not listed twice.
    auto outcome = HF::filtered(raw, {echo(0.0, 12.0), speech, echo(15.0, 28.0)}, terms, 30.0, "Kestrel");
    EXPECT_EQ(outcome, (HF::FilterOutcome{"Kestrel and Quorum. We met at noon.", {"Quorum", "Kestrel"}}));
}

// Prompt terms, anchored terms and recognized text may spell an accent as one code point or as a
// letter and a combining mark; they match all the same.
TEST_F(PromptEcho, TermsMatchWhateverTheirComposition) {
    const std::string composed = "Caf\u00E9";
    const std::string decomposed = "Cafe\u0301";
    const std::vector<std::string> accented{composed, "Quorum"};
    auto echoOf = [](const std::string& term, double start, double end) {
        return segment(" " + term + " and Quorum.", 0.1, -0.3, 1.0, start, end);
    };

    // A decomposed echo of precomposed prompt terms is an echo, reported as the caller spelled the term.
    const std::string raw = " " + decomposed + " and Quorum. We met at noon.";
    // Outcomes compare equal across compositions, so this check cannot tell which spelling was
    // reported. The checks after it compare the terms as bare strings, where the bytes must match.
    EXPECT_EQ(HF::filtered(raw, {echoOf(decomposed, 0.0, 12.0), speech}, accented, 20.0),
              (HF::FilterOutcome{"We met at noon.", {composed, "Quorum"}}));
    // Two spellings of one term are reported once, in the first spelling.
    EXPECT_EQ(HF::filtered(raw, {echoOf(decomposed, 0.0, 12.0), speech}, {composed, decomposed, "Quorum"}, 20.0)
                  .echoedPromptTerms,
              (std::vector<std::string>{composed, "Quorum"}));

    // The anchored term, decomposed, exempts the first echo and is not itself reported from it.
    const std::string anchoredRaw = " " + composed + " and Quorum. We met at noon. " + composed + " and Quorum.";
    const auto anchored = HF::filtered(anchoredRaw, {echoOf(composed, 0.0, 12.0), speech, echoOf(composed, 15.0, 28.0)},
                                       accented, 30.0, decomposed);
    EXPECT_EQ(anchored.text, composed + " and Quorum. We met at noon.");
    EXPECT_EQ(anchored.echoedPromptTerms, (std::vector<std::string>{"Quorum", composed}));
}

TEST(HallucinationFilter, OutcomesCompareByCanonicalEquivalence) {
    const HF::FilterOutcome composed{"Caf\u00E9 at noon.", {"Caf\u00E9"}};
    EXPECT_EQ(composed, (HF::FilterOutcome{"Cafe\u0301 at noon.", {"Cafe\u0301"}}));
    // Equivalence does not ignore accents: Cafe without its mark is a different text. A missing
    // text or an extra term also makes outcomes unequal.
    EXPECT_NE(composed, (HF::FilterOutcome{"Cafe at noon.", {"Caf\u00E9"}}));
    EXPECT_NE(composed, (HF::FilterOutcome{"Caf\u00E9 at noon.", {"Cafe"}}));
    EXPECT_NE(composed, (HF::FilterOutcome{std::nullopt, {"Caf\u00E9"}}));
    EXPECT_NE(composed, (HF::FilterOutcome{"Caf\u00E9 at noon.", {"Caf\u00E9", "Quorum"}}));
}

// Every ASCII character is kept (lower-cased) or blanked as its Unicode category says.
TEST(HallucinationFilter, NormalizeKeepsASCIILettersMarksAndNumbersOnly) {
    // Code point 0 is left out. The x and y keep a blanked character from being trimmed at an
    // edge, so it shows as the one blank in x y.
    for (char32_t c = 1; c < 0x80; ++c) {
        const std::string character(1, static_cast<char>(c));
        const bool kept = c != U' ' && Text::isAlphanumeric(c);
        EXPECT_EQ(HF::normalize("x" + character + "y"), kept ? "x" + Text::lowercased(character) + "y" : "x y")
            << static_cast<int>(c);
    }
}

// ASCII texts normalise as they do within a text of any script (after a leading accented word).
TEST(HallucinationFilter, NormalizeOfASCIITextAgreesWithTheGeneralPath) {
    static const std::string alphabet = "aZk09 \t\r\n.,'-!?_~";
    // The seed is fixed and the numbers come straight from the engine, whose sequence the standard
    // defines, so a failing round can be repeated.
    std::mt19937 random(11);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const auto length = random() % 24;
        for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
        const auto ascii = HF::normalize(text);
        // A text of blanks and punctuation normalises to nothing, and then no blank may trail the
        // accented letter.
        EXPECT_EQ(HF::normalize("\u00E9 " + text), ascii.empty() ? "\u00E9" : "\u00E9 " + ascii) << text;
    }
}

// Carrier compositions judged word by word agree with the words of the whole text in NFC, for
// composed and decomposed accents, marks after a blank, final sigma and other scripts.
TEST(HallucinationFilter, CarrierCompositionAgreesWithTheWholeTextInNFC) {
    const std::vector<std::string> pieces{"Caf\u00E9", "cafe\u0301", "\u0301", " \u0301x", "\u039F\u0394\u039F\u03A3",
                                          "\u03C3", "na\u0308ive", "Quorum", "and", "the", "mention", "\u6771\u4EAC",
                                          "Kelvin\u212A", "\u00C5ngstr\u00F6m", "A\u030Angstro\u0308m", ", ", "!"};
    const auto allowed = HF::echoAllowedWords({"Caf\u00E9", "\u039F\u0394\u039F\u03A3 na\u0308ive", "\u00C5ngstr\u00F6m", "\u03C3"});
    const auto reference = [&](const std::string& text) {
        const auto normalized = Text::nfc(HF::normalize(text));
        std::size_t words = 0;
        for (const auto& word : Text::split(normalized, " ")) {
            // Empty pieces are not words, so a text without words leaves the count at 0 and is no
            // carrier.
            if (word.empty()) continue;
            ++words;
            if (!allowed.count(word)) return false;
        }
        return words > 0;
    };
    std::mt19937 random(3);
    std::size_t carriers = 0;
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const auto count = random() % 5;
        // Pieces are joined with or without a blank, so a lone combining mark can attach to the
        // word before it, and a sigma that ended its word can land in the middle of a longer one.
        for (std::size_t k = 0; k < count; ++k) text += (random() % 2 ? " " : "") + pieces[random() % pieces.size()];
        const bool expected = reference(text);
        carriers += expected ? 1 : 0;
        EXPECT_EQ(HF::isCarrierComposition(segment(text), allowed), expected) << text;
    }
    // If no round produced a carrier, the two sides would agree on false alone and the test would
    // prove little.
    EXPECT_GT(carriers, 0u);
}

} // namespace
