// Seam windows between cleaned chunks, seam repair, and the checks of the model's output.

#include "ScrivetCore/Pipeline/TranscriptChunker.hpp"
#include "ScrivetCore/Pipeline/TranscriptChunkerDetail.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <array>
#include <set>

namespace scrivet::TranscriptChunker {

using detail::slice;
using detail::tokenCountIn;

// Entries are compared with the last word normalizedWords gives for a left window, so a new entry
// must be a single lowercase word. The set is built on the first call and lives until the program
// ends, so callers may keep the reference.
const std::unordered_set<std::string>& boundaryWeakEndWords() {
    static const std::unordered_set<std::string> words{
        "and", "but", "or", "because", "so", "that", "which", "who", "when", "where", "while", "if", "then",
        "to", "into", "for", "with", "without", "about", "of", "in", "on", "at", "the", "a", "an"};
    return words;
}

// Shorter than the end list on purpose of use: a right window may open with "the", "to" or "if"
// without being flagged, while a left window that ends on one of them is.
const std::unordered_set<std::string>& boundaryWeakStartWords() {
    static const std::unordered_set<std::string> words{"and", "but", "because", "so", "that",
                                                       "which", "who", "when", "where", "while"};
    return words;
}

// Matched against a whole line that has been trimmed, lowercased and stripped of one final dot, so
// entries must be lowercase and carry no dot at the end.
const std::unordered_set<std::string>& commandTokenLines() {
    static const std::unordered_set<std::string> lines{"new paragraph", "quote", "end quote", "um", "uh"};
    return lines;
}

namespace {

// Searched for as substrings of the lowercased repair, so a marker with a capital letter would
// never be found.
constexpr std::array<std::string_view, 4> metaMarkers{"previous chunk", "next chunk", "revised boundary",
                                                      "boundary repair"};

// Lets a sentence window grow past the requested word count: a request for 20 words still accepts
// a sentence of up to 45, a request for 60 accepts 60. The floor also keeps a negative count from
// reaching the cast.
std::size_t sentenceWordLimit(int wordCount) { return static_cast<std::size_t>(std::max(45, wordCount)); }

} // namespace

// Takes the last sentence as the window and returns it with its start position in the untrimmed
// text, which applyBoundaryRepairs later uses as the cut. An empty optional makes tailWordWindow
// count words instead.
std::optional<WindowText> tailSentenceWindow(std::string_view text, int wordCount) {
    auto chars = characters(text);
    auto spans = sentenceSpans(chars);
    if (spans.empty()) return std::nullopt;
    const std::size_t limit = sentenceWordLimit(wordCount);
    std::size_t start = spans.back().start;
    const std::size_t end = spans.back().end;
    std::size_t words = tokenCountIn(chars, start, end);
    if (words > limit) return std::nullopt;
    // A closing sentence of three words or fewer gives too little context, so the sentence before
    // it joins the window. With a limit of 45, 3 words plus a sentence of 50 are too many and the
    // result is empty, as it is when no earlier sentence exists.
    if (words <= 3) {
        if (spans.size() < 2) return std::nullopt;
        start = spans[spans.size() - 2].start;
        if (tokenCountIn(chars, start, end) > limit) return std::nullopt;
    }
    return WindowText{Text::trimmed(slice(chars, start, end)), start};
}

// Mirror of tailSentenceWindow for the start of a chunk; the position returned is the end of the
// window, exclusive.
std::optional<WindowText> headSentenceWindow(std::string_view text, int wordCount) {
    auto chars = characters(text);
    auto spans = sentenceSpans(chars);
    if (spans.empty()) return std::nullopt;
    const std::size_t limit = sentenceWordLimit(wordCount);
    const auto& first = spans.front();
    std::size_t end = first.end;
    std::size_t words = tokenCountIn(chars, first.start, end);
    // A first sentence of 4 words up to the limit is taken as it is. A longer one gives no window,
    // because the test for more than 3 words catches it. A complete one of up to 3 words needs a
    // complete second sentence to join it, and an incomplete one that short is returned alone.
    if (words < 4 || words > limit) {
        if (first.complete || words > limit) {
            if (words > 3 || spans.size() < 2 || !spans[1].complete) return std::nullopt;
            end = spans[1].end;
            if (tokenCountIn(chars, first.start, end) > limit) return std::nullopt;
        }
    }
    return WindowText{Text::trimmed(slice(chars, first.start, end)), end};
}

// Prefers whole sentences and otherwise takes the last wordCount tokens: with 12 tokens and a
// count of 5, the window starts at token index 7.
WindowText tailWordWindow(std::string_view text, int wordCount) {
    if (auto window = tailSentenceWindow(text, wordCount)) return *window;
    auto chars = characters(text);
    auto ranges = tokenCharRanges(chars);
    if (ranges.empty()) return {std::string(), chars.size()};
    std::size_t count = static_cast<std::size_t>(std::max(wordCount, 0));
    if (count >= ranges.size()) return {Text::trimmed(text), 0};
    // A count of 0 is handled apart because the index would otherwise be ranges.size(), one past
    // the last token.
    std::size_t start = count == 0 ? chars.size() : ranges[ranges.size() - count].first;
    return {Text::trimmed(slice(chars, start, chars.size())), start};
}

// Prefers whole sentences and otherwise takes the first wordCount tokens: a count of 5 ends the
// window where token index 4 ends.
WindowText headWordWindow(std::string_view text, int wordCount) {
    if (auto window = headSentenceWindow(text, wordCount)) return *window;
    auto chars = characters(text);
    auto ranges = tokenCharRanges(chars);
    if (ranges.empty()) return {std::string(), 0};
    std::size_t count = static_cast<std::size_t>(std::max(wordCount, 0));
    if (count >= ranges.size()) return {Text::trimmed(text), chars.size()};
    std::size_t end = count == 0 ? 0 : ranges[count - 1].second;
    return {Text::trimmed(slice(chars, 0, end)), end};
}

std::vector<BoundaryWindow> boundaryWindows(const std::vector<std::string>& texts, int windowWords) {
    std::vector<BoundaryWindow> windows;
    if (texts.size() < 2) return windows;
    std::size_t smallest = tokenCount(texts.front());
    for (const auto& text : texts) smallest = std::min(smallest, tokenCount(text));
    // One size serves all seams. Half the smallest chunk keeps the word-counted windows at its two
    // ends apart: chunks of 30 and 200 tokens with windowWords 40 give 15. Below 10 tokens the
    // floor of 5 wins and they may overlap, which applyBoundaryRepairs allows for.
    const int size = std::max(5, std::min(static_cast<int>(smallest / 2), windowWords));
    for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
        auto left = tailWordWindow(texts[i], size);
        auto right = headWordWindow(texts[i + 1], size);
        // A skipped seam leaves a gap in the indexes, so look a window up by its index field, not
        // by its place in the result.
        if (Text::trimmed(left.first).empty() || Text::trimmed(right.first).empty()) continue;
        windows.push_back({static_cast<int>(i), std::move(left.first), std::move(right.first), left.second,
                           right.second});
    }
    return windows;
}

// Judges the seam by its words alone. It passes only if the left side does not end on a weak word,
// the right side does not open with one and the left side ends a sentence; a side without words is
// not worth a repair.
bool needsRepair(const BoundaryWindow& window) {
    auto left = normalizedWords(window.left);
    auto right = normalizedWords(window.right);
    if (left.empty() || right.empty()) return false;
    if (boundaryWeakEndWords().count(left.back())) return true;
    if (boundaryWeakStartWords().count(right.front())) return true;
    return !hasSentenceEnd(Text::trimmed(window.left));
}

// A repair replaces both windows of its seam: the whole of it goes to the left chunk, and the
// right chunk loses its window. The windows are computed again here, so texts and windowWords must
// be those the repairs were made for, or the cuts fall elsewhere.
std::vector<std::string> applyBoundaryRepairs(std::vector<std::string> texts, const std::map<int, std::string>& repairs,
                                              int windowWords) {
    auto windows = boundaryWindows(texts, windowWords);
    if (windows.empty() || repairs.empty()) return texts;

    // Where the last applied repair began rewriting its left text: its chunk index, the window's
    // start and how many characters before it were kept (trailing white space goes). Positions
    // refer to the texts as they were when the windows were taken; a repair whose right cut would
    // reach into text that a later seam already rewrote is skipped, and a cut in the white space
    // that went stops at the kept text.
    struct Rewrite {
        std::size_t chunk = 0;
        std::size_t windowStart = 0;
        std::size_t kept = 0;
    };
    std::optional<Rewrite> rewrittenFrom;
    // Runs from the last seam to the first, so the tail of a chunk is rewritten before its head is
    // cut. In the other order, the head cut would shift the text and make leftStart wrong for the
    // next seam.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const auto& window = *it;
        auto entry = repairs.find(window.index);
        if (entry == repairs.end()) continue;
        std::string repair = Text::trimmed(entry->second);
        if (repair.empty()) continue;
        // A rejected repair leaves both chunks as they were.
        if (!validateBoundaryRepair(window.left, window.right, repair).accepted) continue;

        const auto m = static_cast<std::size_t>(window.index);
        std::size_t cut = window.rightEnd;
        // Say the later seam's window began at 60 and 57 characters were kept: the joining space
        // is now at 57 and the repair starts at 58. A right cut at 60 would eat two characters of
        // that repair, so it moves back to 57; a right cut at 61 skips this seam.
        if (rewrittenFrom && rewrittenFrom->chunk == m + 1) {
            if (window.rightEnd > rewrittenFrom->windowStart) continue;
            cut = std::min(cut, rewrittenFrom->kept);
        }

        auto leftChars = characters(texts[m]);
        auto rightChars = characters(texts[m + 1]);
        std::string leftPart = rstrip(slice(leftChars, 0, std::min(window.leftStart, leftChars.size())));
        std::string rightPart = lstrip(slice(rightChars, std::min(cut, rightChars.size()), rightChars.size()));
        const std::size_t kept = Text::graphemeCount(leftPart);
        texts[m] = leftPart.empty() ? repair : leftPart + " " + repair;
        // May leave an empty string when the window covered the whole chunk. The element stays, so
        // the indexes of the remaining windows still fit.
        texts[m + 1] = std::move(rightPart);
        rewrittenFrom = Rewrite{m, window.leftStart, kept};
    }
    return texts;
}

// Gathers every issue instead of stopping at the first. For an input estimated at 100 tokens, 78
// to 135 pass; 70 gives 0.70 and is too low, 140 gives 1.40 and is too high.
ChunkValidation validateChunk(std::string_view rawCore, std::string_view processed) {
    ChunkValidation result;
    result.ratio = static_cast<double>(estimatedTokens(processed)) / estimatedTokens(rawCore);
    if (Text::trimmed(processed).empty()) result.issues.emplace_back("empty output");
    if (result.ratio < 0.78) result.issues.emplace_back("low output/input ratio");
    if (result.ratio > 1.35) result.issues.emplace_back("high output/input ratio");
    if (hasStandaloneCommandLine(processed)) result.issues.emplace_back("standalone command/filler line");
    result.accepted = result.issues.empty();
    return result;
}

BoundaryRepairValidation validateBoundaryRepair(std::string_view left, std::string_view right, std::string_view repair) {
    BoundaryRepairValidation result;
    std::string input = std::string(left) + " " + std::string(right);
    result.ratio = static_cast<double>(estimatedTokens(repair)) / estimatedTokens(input);

    auto inputWords = contentWords(input);
    // Sets make a repeated word count once. With 10 distinct content words in the input, keeping 6
    // gives 0.60 and fails, keeping 7 gives 0.70 and passes.
    std::set<std::string> inputContent(inputWords.begin(), inputWords.end());
    auto repairWords = contentWords(repair);
    std::set<std::string> repairContent(repairWords.begin(), repairWords.end());
    std::size_t retained = 0;
    for (const auto& word : inputContent) retained += repairContent.count(word);
    // The floor of 1 avoids dividing by zero; an input without content words scores 0 and so fails
    // the 0.62 test.
    result.retainedContentRatio =
        static_cast<double>(retained) / static_cast<double>(std::max<std::size_t>(1, inputContent.size()));

    const std::string lowerRepair = Text::lowercased(repair);
    const std::string lowerInput = Text::lowercased(input);
    if (Text::trimmed(repair).empty()) result.issues.emplace_back("empty boundary repair output");
    if (result.ratio < 0.45) result.issues.emplace_back("low boundary output/input ratio");
    if (result.ratio > 1.45) result.issues.emplace_back("high boundary output/input ratio");
    if (result.retainedContentRatio < 0.62) result.issues.emplace_back("low retained boundary content ratio");
    for (auto marker : metaMarkers) {
        // A marker the speaker really said is in the input too and does not count as a leak.
        if (Text::contains(lowerRepair, marker) && !Text::contains(lowerInput, marker)) {
            result.issues.emplace_back("boundary repair leaked prompt/meta text");
            break;
        }
    }
    std::string opening = lstrip(lowerRepair);
    if (Text::startsWith(opening, "here is ") || Text::startsWith(opening, "here's "))
        result.issues.emplace_back("boundary repair leaked prompt/meta text");
    if (Text::contains(repair, "...") && !Text::contains(input, "..."))
        result.issues.emplace_back("boundary repair omitted text with ellipsis");
    if (hasStandaloneCommandLine(repair)) result.issues.emplace_back("standalone command/filler line");
    result.accepted = result.issues.empty();
    return result;
}

// Shared by both validators. A line " New paragraph. " matches, while "um, yes" does not, since
// the whole line has to be the command.
bool hasStandaloneCommandLine(std::string_view text) {
    for (const auto& line : Text::split(text, "\n")) {
        std::string key = Text::lowercased(Text::trimmed(line));
        // The empty test comes first because back() on an empty string is undefined.
        if (!key.empty() && key.back() == '.') key.pop_back();
        if (commandTokenLines().count(key)) return true;
    }
    return false;
}

} // namespace scrivet::TranscriptChunker
