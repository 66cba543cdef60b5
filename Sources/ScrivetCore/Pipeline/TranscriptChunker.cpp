// Chunk planning and the chunker's text helpers.

#include "ScrivetCore/Pipeline/TranscriptChunker.hpp"
#include "ScrivetCore/Words/GraphemeWalk.hpp"
#include "ScrivetCore/Pipeline/TranscriptChunkerDetail.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <cstdlib>

namespace scrivet::TranscriptChunker {

using detail::isCloser;
using detail::isTerminator;
using detail::isWhite;

// --- Word tables ---------------------------------------------------------------------------------

const std::unordered_set<std::string>& weakEndWords() {
    // Held in the form normalize() gives, because boundaryScore looks up the normalised word
    // before a cut; an entry with a capital or punctuation would never match. Ending a chunk on
    // one of these costs 10 points, more than the 8 a sentence end earns.
    static const std::unordered_set<std::string> words{
        "and", "but", "or", "because", "so", "that", "which", "who", "when", "where",
        "while", "if", "then", "to", "for", "with", "without", "about", "of", "in",
        "on", "at", "the", "a", "an", "my", "your", "their", "our"};
    return words;
}

// Matched against the normalised word after a cut, where a hit adds 2 points. "for" and "so" are
// weak end words as well: good to start a chunk with, bad to end one on.
const std::unordered_set<std::string>& topicCues() {
    static const std::unordered_set<std::string> words{"also", "another", "second", "third", "finally", "privacy",
                                                       "from", "for", "one", "the", "so"};
    return words;
}

const std::unordered_set<std::string>& connectorStartWords() {
    static const std::unordered_set<std::string> words{"and", "but", "or"};
    return words;
}

// --- Text helpers --------------------------------------------------------------------------------

Characters characters(std::string_view text) {
    Characters chars;
    // The byte count is an upper bound on the number of characters, so the vector does not grow
    // while it is filled.
    chars.reserve(text.size());
    GraphemeWalk::forEach(text, [&](std::string_view character, char32_t) { chars.push_back(character); });
    return chars;
}

std::vector<std::pair<std::size_t, std::size_t>> tokenCharRanges(const Characters& chars) {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::size_t i = 0;
    while (i < chars.size()) {
        if (isWhite(chars[i])) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < chars.size() && !isWhite(chars[i])) ++i;
        ranges.emplace_back(start, i);
    }
    return ranges;
}

std::vector<std::string> tokens(std::string_view text) {
    std::vector<std::string> result;
    detail::forEachToken(text, [&](std::string_view token) {
        result.emplace_back(token);
        return true;
    });
    return result;
}

std::size_t tokenCount(std::string_view text) {
    std::size_t count = 0;
    detail::forEachToken(text, [&](std::string_view) {
        ++count;
        return true;
    });
    return count;
}

// The bytes of a curly apostrophe are dropped while a straight one stays, so "Don't" gives "don't"
// but the curly spelling gives "dont". "3.5" becomes "35", and a token of pure punctuation becomes
// the empty string.
std::string normalize(std::string_view text) {
    std::string lower = Text::lowercased(text);
    std::string result;
    result.reserve(lower.size());
    // Multi-byte UTF-8 sequences never hold ASCII bytes, so keeping ASCII bytes keeps whole characters.
    for (char c : lower) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\'') result.push_back(c);
    }
    return result;
}

std::vector<std::string> normalizedWords(std::string_view text) {
    std::vector<std::string> result;
    detail::forEachToken(text, [&](std::string_view token) {
        auto word = normalize(token);
        if (!word.empty()) result.push_back(std::move(word));
        return true;
    });
    return result;
}

// Looks at the last one or two characters only, so trailing white space makes the answer false and
// callers with untrimmed text must strip it first. With two closers, as in a full stop followed by
// a quote and a bracket, the answer is false too.
bool hasSentenceEnd(std::string_view text) {
    if (Text::isASCII(text)) {
        if (text.empty()) return false;
        std::size_t last = text.size() - 1;
        if (isCloser(text.substr(last, 1))) {
            // A lone closer has nothing before it to end; returning here also keeps the index from
            // wrapping below zero.
            if (last == 0) return false;
            --last;
        }
        return isTerminator(text.substr(last, 1));
    }
    auto chars = characters(text);
    if (chars.empty()) return false;
    std::size_t last = chars.size() - 1;
    if (isCloser(chars[last])) {
        if (last == 0) return false;
        --last;
    }
    return isTerminator(chars[last]);
}

std::string lstrip(std::string_view text) {
    if (Text::isASCII(text)) {
        std::size_t i = 0;
        while (i < text.size() && detail::isWhiteByte(text[i])) ++i;
        return std::string(text.substr(i));
    }
    auto chars = characters(text);
    std::size_t i = 0;
    while (i < chars.size() && isWhite(chars[i])) ++i;
    return detail::slice(chars, i, chars.size());
}

std::string rstrip(std::string_view text) {
    if (Text::isASCII(text)) {
        std::size_t end = text.size();
        while (end > 0 && detail::isWhiteByte(text[end - 1])) --end;
        return std::string(text.substr(0, end));
    }
    auto chars = characters(text);
    std::size_t end = chars.size();
    while (end > 0 && isWhite(chars[end - 1])) --end;
    return detail::slice(chars, 0, end);
}

// --- Planning ------------------------------------------------------------------------------------

int estimatedTranscriptTokens(std::string_view text) {
    return static_cast<int>((Text::graphemeCount(text) + 3) / 4);
}

// n / 0.75 = 4n / 3, whose fraction is never one half, so rounding is (4n + 1) / 3.
int wordTokenEstimate(std::size_t words) { return static_cast<int>((4 * words + 1) / 3); }

// The floor of 1 lets the estimate of an empty text serve as a divisor.
int estimatedTokens(std::string_view text) { return std::max(1, wordTokenEstimate(tokenCount(text))); }

namespace {

// The smallest word count n ≥ 1 whose estimate reaches the token budget.
std::size_t wordBudget(int tokenBudget) {
    // Budgets of zero or less also give one word, so no chunk can be planned empty and chunk()
    // moves forward on each round.
    if (tokenBudget <= 1) return 1;
    // (4n + 1) / 3 reaches T once n is at least (3T - 1) / 4, rounded up here. The default budgets
    // 1200, 950, 475 and 95 give 900, 713, 356 and 71 words. The two loops below hold the result
    // to that definition.
    std::size_t n = (3 * static_cast<std::size_t>(tokenBudget) - 1 + 3) / 4;
    while (n > 1 && wordTokenEstimate(n - 1) >= tokenBudget) --n;
    while (wordTokenEstimate(n) < tokenBudget) ++n;
    return n;
}

// Rates a cut between words[i - 1] and words[i], so i must be at least 1. The distance from the
// target costs 0.08 a word, which makes a sentence end worth a detour of up to 100 words: one that
// lies 50 words away scores 8 - 4 = 4 and beats a plain cut right at the target, which scores 0.
double boundaryScore(const std::vector<std::string>& words, std::size_t i, std::size_t targetEnd) {
    const std::string& before = words[i - 1];
    std::string after = i < words.size() ? normalize(words[i]) : std::string();
    std::string beforeNorm = normalize(before);
    double distance = i > targetEnd ? static_cast<double>(i - targetEnd) : static_cast<double>(targetEnd - i);
    double score = -0.08 * distance;
    if (hasSentenceEnd(before)) score += 8;
    if (beforeNorm == "paragraph" || beforeNorm == "break") score += 2;
    else if (topicCues().count(after)) score += 2;
    if (weakEndWords().count(beforeNorm)) score -= 10;
    if (connectorStartWords().count(after)) score -= 5;
    // Tested on the word as it stands, since normalize() has removed the comma from beforeNorm.
    if (!before.empty() && before.back() == ',') score -= 3;
    return score;
}

std::string joinWords(const std::vector<std::string>& words, std::size_t start, std::size_t end) {
    std::string result;
    for (std::size_t i = start; i < end; ++i) {
        if (i > start) result.push_back(' ');
        result += words[i];
    }
    return result;
}

} // namespace

// The core texts split the word list without gap or overlap: each chunk starts at the previous
// cut, and neighbouring words are repeated only in the context fields. Line breaks of the
// transcript are lost, because words are joined again with single blanks.
std::vector<Chunk> chunk(std::string_view transcript, const Parameters& parameters) {
    auto words = tokens(transcript);
    const std::size_t n = words.size();
    std::vector<Chunk> chunks;
    if (n == 0) return chunks;

    const std::size_t maxWords = wordBudget(parameters.maxTokens);
    const std::size_t minWords = wordBudget(parameters.minTokens);
    const std::size_t targetWords = wordBudget(parameters.targetTokens);
    const std::size_t contextWords = wordBudget(parameters.contextTokens);

    std::size_t start = 0;
    while (true) {
        std::size_t maxEnd = std::min(start + maxWords, n);
        std::size_t cut = maxEnd;
        // When all remaining words fit, they form the last chunk without a boundary search, even
        // if they are fewer than the minimum. With the defaults, 1000 words cut at 713 leave a
        // last chunk of 287.
        if (maxEnd < n) {
            std::size_t minEnd = std::min(start + minWords, n);
            std::size_t targetEnd = std::min(start + targetWords, n);
            std::size_t first = std::max(start + 1, minEnd);
            std::size_t last = std::min(n - 1, maxEnd);
            // A minimum larger than the maximum leaves no candidates; the cut then stays at
            // maxEnd, so the size limit holds.
            if (first <= last) {
                cut = first;
                double best = boundaryScore(words, first, targetEnd);
                for (std::size_t i = first + 1; i <= last; ++i) {
                    double score = boundaryScore(words, i, targetEnd);
                    // The strict comparison keeps the earliest of equal scores, so of two equally
                    // good cuts the shorter chunk wins.
                    if (score > best) {
                        best = score;
                        cut = i;
                    }
                }
            }
        }

        Chunk piece;
        piece.index = static_cast<int>(chunks.size());
        piece.coreText = joinWords(words, start, cut);
        if (start > 0) {
            std::size_t contextStart = start > contextWords ? start - contextWords : 0;
            piece.previousContext = joinWords(words, contextStart, start);
        }
        if (cut < n) piece.nextContext = joinWords(words, cut, std::min(cut + contextWords, n));
        // Both flags look at the word before a cut, so a chunk's endsMidThought equals the
        // startsMidThought of the one after it.
        piece.startsMidThought = start > 0 && !hasSentenceEnd(words[start - 1]);
        piece.endsMidThought = cut < n && !hasSentenceEnd(words[cut - 1]);
        chunks.push_back(std::move(piece));

        if (cut >= n) return chunks;
        start = cut;
    }
}

} // namespace scrivet::TranscriptChunker
