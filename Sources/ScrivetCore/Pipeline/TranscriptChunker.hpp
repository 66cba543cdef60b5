#pragma once
// Cutting a long transcript into chunks for clean-up, and joining the cleaned chunks again:
// chunk planning, overlap removal, seam windows and seam repair, output checks and the final merge.
//
// Characters are user-perceived characters (grapheme clusters); every position below counts them.
// A token is a maximal run of non-white-space characters.
//
// Files: TranscriptChunker.cpp (planning, text helpers), TranscriptChunkerOverlap.cpp (overlap
// removal), TranscriptChunkerSeams.cpp (seam windows, seam repair, output checks),
// TranscriptChunkerMerge.cpp (final merge); TranscriptChunkerDetail.hpp holds what they share.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace scrivet::TranscriptChunker {

// --- Planning --------------------------------------------------------------------------------------

struct Parameters {
    int targetTokens = 950;  // preferred chunk size
    int maxTokens = 1200;    // largest chunk size; the rest becomes the last chunk once it fits
    int minTokens = 475;     // smallest chunk size at which a cut may be placed
    int contextTokens = 95;  // context attached on each side of a chunk

    // 950 / 1200 / 475 / 95.
    static constexpr Parameters defaults() { return {}; }
    bool operator==(const Parameters&) const = default;
};

struct Chunk {
    int index = 0;
    std::string coreText;        // the chunk's words joined by single blanks
    std::string previousContext; // words just before the chunk (empty for the first)
    std::string nextContext;     // words just after the chunk (empty for the last)
    bool startsMidThought = false;
    bool endsMidThought = false;
    bool operator==(const Chunk&) const = default;
};

// (characters + 3) / 4.
int estimatedTranscriptTokens(std::string_view text);

// The token estimate of a span of n words: n / 0.75 rounded half away from zero.
int wordTokenEstimate(std::size_t words);
// max(1, wordTokenEstimate(number of tokens of the text)): the size measure of output checks.
int estimatedTokens(std::string_view text);

std::vector<Chunk> chunk(std::string_view transcript, const Parameters& parameters = Parameters::defaults());

const std::unordered_set<std::string>& weakEndWords();
const std::unordered_set<std::string>& topicCues();
const std::unordered_set<std::string>& connectorStartWords();

// --- Text helpers ----------------------------------------------------------------------------------

// The characters of a text, as views into it.
using Characters = std::vector<std::string_view>;
Characters characters(std::string_view text);

// (start, end) of every maximal run of non-white-space characters; end exclusive.
std::vector<std::pair<std::size_t, std::size_t>> tokenCharRanges(const Characters& chars);
std::vector<std::string> tokens(std::string_view text);
std::size_t tokenCount(std::string_view text);
// Lower-cased, then only a–z, 0–9 and the straight apostrophe kept.
std::string normalize(std::string_view text);
std::vector<std::string> normalizedWords(std::string_view text);
// Ends with . ! or ?, allowing one closing ", ', ) or ] after it; the text is not trimmed.
bool hasSentenceEnd(std::string_view text);
std::string lstrip(std::string_view text);
std::string rstrip(std::string_view text);

// --- Overlap removal -------------------------------------------------------------------------------

struct SentenceSpan {
    std::size_t start = 0;
    std::size_t end = 0; // exclusive; a terminated span includes the white space after it
    bool complete = false;
    bool operator==(const SentenceSpan&) const = default;
};

const std::unordered_set<std::string>& fuzzyStopwords();

// The cleaned chunk texts without the openings that repeat what was kept before them.
std::vector<std::string> dedupOverlaps(const std::vector<std::string>& cleaned,
                                       const std::vector<std::string>& rawCores);
std::string strippedOfOverlap(std::string_view base, std::string_view next,
                              std::optional<std::string_view> rawNext = std::nullopt);
std::string dropFuzzyDuplicateOpening(std::string_view base, std::string_view next);
std::vector<SentenceSpan> sentenceSpans(const Characters& chars);
std::string firstSentence(std::string_view text);
std::vector<std::string> tailSentences(std::string_view text, std::size_t max);
std::vector<std::string> contentWords(std::string_view text);
std::string dropFirstWords(std::string_view text, int count);

// --- Seams and output checks -----------------------------------------------------------------------

struct BoundaryWindow {
    int index = 0;             // the seam between chunk index and index + 1
    std::string left;          // the end of chunk index, trimmed
    std::string right;         // the start of chunk index + 1, trimmed
    std::size_t leftStart = 0; // where the left window starts in chunk index
    std::size_t rightEnd = 0;  // where the right window ends in chunk index + 1
    bool operator==(const BoundaryWindow&) const = default;
};

struct ChunkValidation {
    bool accepted = false;
    double ratio = 0.0;
    std::vector<std::string> issues;
    bool operator==(const ChunkValidation&) const = default;
};

struct BoundaryRepairValidation {
    bool accepted = false;
    double ratio = 0.0;
    double retainedContentRatio = 0.0;
    std::vector<std::string> issues;
    bool operator==(const BoundaryRepairValidation&) const = default;
};

// A window text and its start (tail windows) or end (head windows) position.
using WindowText = std::pair<std::string, std::size_t>;

const std::unordered_set<std::string>& boundaryWeakEndWords();
const std::unordered_set<std::string>& boundaryWeakStartWords();
const std::unordered_set<std::string>& commandTokenLines();

std::vector<BoundaryWindow> boundaryWindows(const std::vector<std::string>& texts, int windowWords);
WindowText tailWordWindow(std::string_view text, int wordCount);
WindowText headWordWindow(std::string_view text, int wordCount);
std::optional<WindowText> tailSentenceWindow(std::string_view text, int wordCount);
std::optional<WindowText> headSentenceWindow(std::string_view text, int wordCount);
bool needsRepair(const BoundaryWindow& window);
// Puts accepted seam repairs (keyed by seam index) back into the chunk texts.
std::vector<std::string> applyBoundaryRepairs(std::vector<std::string> texts, const std::map<int, std::string>& repairs,
                                              int windowWords);
ChunkValidation validateChunk(std::string_view rawCore, std::string_view processed);
BoundaryRepairValidation validateBoundaryRepair(std::string_view left, std::string_view right,
                                                std::string_view repair);
bool hasStandaloneCommandLine(std::string_view text);

// --- Final merge -----------------------------------------------------------------------------------

using ProtectedStarts = std::unordered_set<std::string>;

std::string finalizeMerge(const std::vector<std::string>& texts, std::string_view rawTranscript);
ProtectedStarts protectedParagraphStarts(std::string_view rawTranscript);
std::string collapseBlankRuns(std::string_view text);
std::vector<std::string> paragraphs(std::string_view text);
bool startsProtected(std::string_view paragraph, const ProtectedStarts& protectedStarts);
std::string normalizeMergedParagraphs(std::string_view text, const ProtectedStarts& protectedStarts);
std::vector<std::string> mergeToParagraphBudget(std::vector<std::string> paragraphs,
                                                const ProtectedStarts& protectedStarts);

} // namespace scrivet::TranscriptChunker
