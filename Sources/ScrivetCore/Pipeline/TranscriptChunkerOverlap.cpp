// Removing the openings of cleaned chunks that repeat what was already kept.

#include "ScrivetCore/Pipeline/TranscriptChunker.hpp"
#include "ScrivetCore/Pipeline/TranscriptChunkerDetail.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <set>

namespace scrivet::TranscriptChunker {

using detail::isCloser;
using detail::isTerminator;
using detail::isWhite;

// Compared with normalised words, so "it's" with a straight apostrophe is not covered by "its" and
// counts as a content word.
const std::unordered_set<std::string>& fuzzyStopwords() {
    static const std::unordered_set<std::string> words{
        "a", "an", "and", "are", "as", "be", "but", "by", "for", "from", "if", "in", "into",
        "is", "it", "its", "of", "on", "or", "should", "that", "the", "their", "this", "to", "with"};
    return words;
}

namespace {

// Where the sentence that a terminator at `i` would end stops (after the optional closer), or
// nothing when the character after it shows that it ends no sentence ('3.5', 'e.g.x').
std::optional<std::size_t> sentenceEndAfter(const Characters& chars, std::size_t i, std::size_t limit) {
    std::size_t k = i + 1;
    // Steps over one closer at most. In a run such as "?!" or "..." the next mark is not white
    // space, so the last mark of the run is the one that ends the sentence.
    if (k < limit && isCloser(chars[k])) k = i + 2;
    if (k < limit && !isWhite(chars[k])) return std::nullopt;
    return k;
}

bool holdsNonWhite(const Characters& chars, std::size_t start, std::size_t end) {
    for (std::size_t i = start; i < end; ++i)
        if (!isWhite(chars[i])) return true;
    return false;
}

// How many tokens at the start of the text hold its first `words` normalised words; tokens that
// normalise to nothing (a lone dash) among them count too.
std::size_t tokensHoldingWords(std::string_view text, std::size_t words) {
    std::size_t tokens = 0;
    std::size_t seen = 0;
    detail::forEachToken(text, [&](std::string_view token) {
        ++tokens;
        if (!normalize(token).empty()) ++seen;
        return seen < words;
    });
    return tokens;
}

// As a set, a repeated word counts once, so the ratios in dropFuzzyDuplicateOpening are based on
// distinct words.
std::set<std::string> contentWordSet(std::string_view text) {
    auto words = contentWords(text);
    return {words.begin(), words.end()};
}

} // namespace

// The spans follow one another without gaps up to the last non-white character, and a remainder
// without a terminator becomes an incomplete span. "Done. Next bit" gives [0, 6) complete and [6,
// 14) incomplete.
std::vector<SentenceSpan> sentenceSpans(const Characters& chars) {
    std::vector<SentenceSpan> spans;
    std::size_t g = chars.size();
    while (g > 0 && isWhite(chars[g - 1])) --g;
    if (g == 0) return spans;

    std::size_t s = 0;
    std::size_t i = 0;
    while (i < g) {
        if (!isTerminator(chars[i])) {
            ++i;
            continue;
        }
        auto k = sentenceEndAfter(chars, i, g);
        if (!k) {
            ++i;
            continue;
        }
        std::size_t e = *k;
        while (e < g && isWhite(chars[e])) ++e;
        if (holdsNonWhite(chars, s, e)) spans.push_back({s, e, true});
        s = e;
        i = e;
    }
    if (s < g && holdsNonWhite(chars, s, g)) spans.push_back({s, g, false});
    return spans;
}

std::string firstSentence(std::string_view text) {
    std::string t = lstrip(text);
    if (t.empty()) return {};
    auto chars = characters(t);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (!isTerminator(chars[i])) continue;
        if (auto k = sentenceEndAfter(chars, i, chars.size())) return Text::trimmed(detail::slice(chars, 0, *k));
    }
    // Text without a sentence end passes as one sentence up to 18 tokens. Longer text gives an
    // empty result, which dropFuzzyDuplicateOpening takes as nothing to compare.
    return tokenCount(t) < 19 ? t : std::string();
}

std::vector<std::string> tailSentences(std::string_view text, std::size_t max) {
    std::string trimmed = Text::trimmed(text);
    auto chars = characters(trimmed);
    auto spans = sentenceSpans(chars);
    // Fewer sentences than asked for means starting at the first; the subtraction is guarded
    // because the sizes are unsigned.
    std::size_t first = spans.size() > max ? spans.size() - max : 0;
    std::vector<std::string> result;
    for (std::size_t i = first; i < spans.size(); ++i) {
        auto sentence = Text::trimmed(detail::slice(chars, spans[i].start, spans[i].end));
        if (!sentence.empty()) result.push_back(std::move(sentence));
    }
    return result;
}

std::vector<std::string> contentWords(std::string_view text) {
    std::vector<std::string> result;
    for (auto& word : normalizedWords(text)) {
        // Normalised words are ASCII, so bytes are characters.
        if (word.size() >= 3 && !fuzzyStopwords().count(word)) result.push_back(std::move(word));
    }
    return result;
}

// Counts tokens, including those that are pure punctuation, so a caller with a number of
// normalised words must convert it through tokensHoldingWords first. The rest keeps its own
// spacing and line breaks.
std::string dropFirstWords(std::string_view text, int count) {
    if (count < 1) return std::string(text);
    auto chars = characters(text);
    auto ranges = tokenCharRanges(chars);
    if (static_cast<std::size_t>(count) >= ranges.size()) return {};
    return lstrip(detail::slice(chars, ranges[static_cast<std::size_t>(count)].first, chars.size()));
}

// Compares the first sentence of the new text with the last three sentences kept, by shared
// content words regardless of order. Sentences outside 4 to 18 words, or with under three distinct
// content words, offer too little or too loose evidence and leave the text unchanged.
std::string dropFuzzyDuplicateOpening(std::string_view base, std::string_view next) {
    std::string sentence = firstSentence(next);
    if (sentence.empty()) return std::string(next);
    std::size_t wordCount = normalizedWords(sentence).size();
    if (wordCount < 4 || wordCount > 18) return std::string(next);
    auto opening = contentWordSet(sentence);
    if (opening.size() < 3) return std::string(next);

    for (const auto& previous : tailSentences(base, 3)) {
        auto kept = contentWordSet(previous);
        if (kept.size() < 4) continue;
        std::size_t shared = 0;
        for (const auto& word : opening) shared += kept.count(word);
        std::size_t united = opening.size() + kept.size() - shared;
        double coverage = static_cast<double>(shared) / static_cast<double>(std::max<std::size_t>(1, opening.size()));
        double overlap = static_cast<double>(shared) / static_cast<double>(std::max<std::size_t>(1, united));
        // A high share of the opening's words is enough alone; a middling one also needs the two
        // sentences to be of similar extent. With 4 of 5 opening words shared, coverage is 0.8:
        // against 6 kept words the overlap is 4 / 7 = 0.57 and the opening goes, against 12 it is
        // 4 / 13 = 0.31 and it stays.
        if (coverage >= 0.86 || (coverage >= 0.72 && overlap >= 0.45)) {
            // firstSentence strips the same leading white space, so the sentence's character count
            // is the position in rest where the remainder begins.
            const std::string rest = lstrip(next);
            const auto chars = characters(rest);
            return lstrip(detail::slice(chars, Text::graphemeCount(sentence), chars.size()));
        }
    }
    return std::string(next);
}

// Looks for the longest run of 3 to 24 words that both ends the base and opens the new text,
// ignoring case and punctuation. The first match found settles the outcome; shorter runs are not
// tried after it. Without a match the fuzzy comparison decides.
std::string strippedOfOverlap(std::string_view base, std::string_view next, std::optional<std::string_view> rawNext) {
    auto kept = normalizedWords(base);
    auto incoming = normalizedWords(next);
    std::size_t k0 = std::min({std::size_t{24}, kept.size(), incoming.size()});
    if (k0 < 3) return dropFuzzyDuplicateOpening(base, next);

    for (std::size_t k = k0; k >= 3; --k) {
        if (!std::equal(kept.end() - static_cast<std::ptrdiff_t>(k), kept.end(), incoming.begin())) continue;
        if (rawNext) {
            auto raw = normalizedWords(*rawNext);
            // A repetition the speaker made is in the raw text too: keep it.
            if (raw.size() >= k && std::equal(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(k), incoming.begin()))
                return std::string(next);
        }
        // More than seven equal words are proof enough. A shorter run must cover the whole first
        // sentence, since a few common words can agree by chance: after a base ending in "we ship
        // on Friday", the opening "We ship on Friday." has 4 words, k is 4, and it is dropped.
        std::size_t opening = normalizedWords(firstSentence(next)).size();
        if (k > 7 || (opening >= 1 && opening <= k))
            return dropFirstWords(next, static_cast<int>(tokensHoldingWords(next, k)));
        return dropFuzzyDuplicateOpening(base, next);
    }
    return dropFuzzyDuplicateOpening(base, next);
}

// The result can be shorter than the input, because blank chunks and chunks that were nothing but
// repetition are left out; its indexes then no longer match those of the input.
std::vector<std::string> dedupOverlaps(const std::vector<std::string>& cleaned, const std::vector<std::string>& rawCores) {
    std::vector<std::string> result;
    std::string base;
    for (std::size_t i = 0; i < cleaned.size(); ++i) {
        std::string text = Text::trimmed(cleaned[i]);
        if (text.empty()) continue;
        if (result.empty()) {
            base = text;
            result.push_back(std::move(text));
            continue;
        }
        std::optional<std::string_view> raw;
        // Indexed by the position in cleaned, not in result, so a chunk keeps its own raw text
        // after earlier ones were skipped. Without a raw text the check for the speaker's own
        // repetition is left out.
        if (i < rawCores.size()) raw = rawCores[i];
        std::string stripped = strippedOfOverlap(base, text, raw);
        if (Text::trimmed(stripped).empty()) continue;
        // The base grows by the stripped text, so later chunks are compared with what was really
        // kept.
        base += "\n\n";
        base += stripped;
        result.push_back(std::move(stripped));
    }
    return result;
}

} // namespace scrivet::TranscriptChunker
