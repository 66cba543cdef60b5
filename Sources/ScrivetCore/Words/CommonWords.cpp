/*
 * Answers whether a word belongs to fixed English word sets. Three tables feed `makeSet`, which
 * fills one set per table when its accessor is first called. The yes-or-no queries pass their word
 * through `withKey`, which trims and lower-cases it and hands the key to a lambda that looks it
 * up. Keys must match table entries exactly, so table entries have to stay lower case and free of
 * outer white space.
 */
#include "ScrivetCore/Words/CommonWords.hpp"

#include "ScrivetCore/Words/CommonWordsTable.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <array>
#include <string>

namespace scrivet::CommonWords {

namespace {

// The array size must follow the list: one entry too many fails to compile, while one too few
// leaves an empty view at the end, which `makeSet` would insert as a word.
constexpr std::array<std::string_view, 65> contractionTable{
    "i'm",      "i'll",     "i've",     "i'd",      "you're",    "you'll",   "you've",    "you'd",    "he's",
    "he'll",    "he'd",     "she's",    "she'll",   "she'd",     "it's",     "it'll",     "it'd",     "we're",
    "we'll",    "we've",    "we'd",     "they're",  "they'll",   "they've",  "they'd",    "that's",   "that'll",
    "there's",  "there'll", "here's",   "what's",   "what're",   "who's",    "where's",   "when's",   "how's",
    "let's",    "y'all",    "ain't",    "isn't",    "aren't",    "wasn't",   "weren't",   "don't",    "doesn't",
    "didn't",   "won't",    "wouldn't", "can't",    "couldn't",  "shouldn't", "shan't",   "mustn't",  "hasn't",
    "haven't",  "hadn't",   "mightn't", "needn't",  "would've",  "could've", "should've", "might've", "must've",
    "i'd've",   "they'd've",
};

constexpr std::array<std::string_view, 119> stopwordTable{
    "a",     "an",    "the",   "and",     "or",     "but",    "nor",   "so",    "yet",   "for",   "of",    "to",
    "in",    "on",    "at",    "by",      "with",   "from",   "as",    "into",  "onto",  "upon",  "about", "over",
    "under", "out",   "up",    "down",    "off",    "above",  "below", "between", "through", "i",  "you",   "he",
    "she",   "it",    "we",    "they",    "me",     "him",    "her",   "us",    "them",  "my",    "your",  "his",
    "its",   "our",   "their", "mine",    "yours",  "hers",   "ours",  "theirs", "this", "that",  "these", "those",
    "here",  "there", "who",   "whom",    "whose",  "which",  "what",  "when",  "where", "why",   "how",   "is",
    "am",    "are",   "was",   "were",    "be",     "been",   "being", "have",  "has",   "had",   "do",    "does",
    "did",   "done",  "will",  "would",   "shall",  "should", "can",   "could", "may",   "might", "must",  "not",
    "no",    "all",   "any",   "some",    "each",   "every",  "both",  "few",   "more",  "most",  "other", "such",
    "if",    "then",  "else",  "than",    "too",    "very",   "just",  "only",  "own",   "same",  "now",
};

// A template because arrays of different lengths are different types.
template <class Table>
WordSet makeSet(const Table& table) {
    WordSet set(table.size());
    for (std::string_view word : table) set.insert(word);
    return set;
}

// Trimmed of white space and newlines at both ends, then lower-cased.
std::string normalized(std::string_view word) {
    return Text::lowercased(Text::trimmedView(word));
}

// Calls `query` with the word trimmed and lower-cased. An ASCII word is done on the stack: in ASCII
// text, white space is tab to carriage return and the space, and lower-casing maps A-Z alone, as
// ICU has them. Other words, and words too long for the buffer, go through Text.
template <class Query>
bool withKey(std::string_view word, Query&& query) {
    constexpr std::size_t capacity = 40; // longer than any word of the sets
    if (Text::isASCII(word)) {
        std::size_t begin = 0;
        // For a word of white space alone, `begin` has already reached `end`, so this loop does
        // not run and the key is empty.
        std::size_t end = word.size();
        while (begin < end && Text::isASCIIWhiteSpace(static_cast<unsigned char>(word[begin]))) ++begin;
        while (end > begin && Text::isASCIIWhiteSpace(static_cast<unsigned char>(word[end - 1]))) --end;
        // The length is taken after trimming, so wide padding does not force the slower path;
        // exactly 40 bytes still fit.
        if (end - begin <= capacity) {
            std::array<char, capacity> key{};
            // With " Don't\n", `begin` is 1 and `end` is 6, so the key is the five bytes "don't".
            for (std::size_t i = begin; i < end; ++i) key[i - begin] = Text::asciiLowered(word[i]);
            // The view points into this stack buffer, so `query` must not keep it after returning.
            return query(std::string_view(key.data(), end - begin));
        }
    }
    // The temporary string lives until the full expression ends, which covers the whole call of
    // `query`.
    return query(std::string_view(normalized(word)));
}

bool isCommonNormalized(std::string_view word) {
    if (word.empty() || word.find(' ') != std::string_view::npos) return false;
    return all().contains(word);
}

} // namespace

const WordSet& all() {
    // A local static is initialised by the first caller, and threads arriving meanwhile wait, so
    // no lock is needed here.
    static const WordSet set = makeSet(CommonWordsTable::words);
    return set;
}

const WordSet& contractions() {
    static const WordSet set = makeSet(contractionTable);
    return set;
}

const WordSet& stopwords() {
    static const WordSet set = makeSet(stopwordTable);
    return set;
}

bool isCommon(std::string_view word) {
    return withKey(word, [](std::string_view key) { return isCommonNormalized(key); });
}

bool isCommonOrContraction(std::string_view word) {
    // "don't" passes by the second test alone, since the common words hold no apostrophe.
    return withKey(word, [](std::string_view key) { return isCommonNormalized(key) || contractions().contains(key); });
}

bool isStopword(std::string_view word) {
    // Does not consult `all`, so "I" is a stopword here although `isCommon` rejects it for having
    // one letter.
    return withKey(word, [](std::string_view key) { return stopwords().contains(key) || contractions().contains(key); });
}

} // namespace scrivet::CommonWords
