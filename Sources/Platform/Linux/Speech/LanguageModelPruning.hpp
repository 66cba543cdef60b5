#pragma once
// The speech engine's language model cut down to the words the decoder listens for: its binary file
// read (a trie of n-grams stored last word first, with quantized probabilities), the n-grams of kept
// words alone taken from it, each context's backoff weight made anew so that its distribution still
// sums to one, and the result written as ARPA text for the engine to build its own file from.
//
// The binary file is read from disk, where anything may have damaged it: every count, offset and
// index is checked against the bytes before use, and a damaged file throws ScrivetError decoding.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

// The n-grams of one order: `order` word indices per n-gram (first word first), sorted by their
// last word, then the one before it, and so on; log10 probabilities and backoff weights (zero for
// the highest order).
struct NGramTable {
    std::size_t order = 0;
    std::vector<std::uint32_t> words;
    std::vector<float> probabilities;
    std::vector<float> backoffs;

    std::size_t size() const { return probabilities.size(); }
    const std::uint32_t* ngram(std::size_t index) const { return words.data() + index * order; }
};

struct NGramModel {
    std::vector<std::string> vocabulary;
    std::vector<NGramTable> orders; // orders[0]: the unigrams, one per word of the vocabulary

    // The probability of `word` after `context` (first word first), backing off through shorter
    // contexts as the model's reader does.
    double log10Probability(const std::uint32_t* context, std::size_t contextSize, std::uint32_t word) const;
    // The index of an n-gram among those of its order, or npos.
    std::size_t find(const std::uint32_t* ngram, std::size_t order) const;
};

// A model file larger than this is refused unread (the English one is 27 MB).
inline constexpr std::size_t largestBinaryLanguageModel = 512u << 20;
// The highest order read.
inline constexpr std::size_t highestLanguageModelOrder = 5;

// The binary model in `bytes`, whose scores are in units of log10 `log10PerUnit` (the engine's log
// base), keeping only the words `keep` accepts among those the model knows (`keep` sees each word
// with its unigram log10 probability) and the n-grams made of them alone. The kept n-grams keep their
// probabilities and backoff weights as read; see withBackoffsRenormalised.
NGramModel readBinaryLanguageModel(std::string_view bytes, double log10PerUnit,
                                   const std::function<bool(std::string_view word, float log10Probability)>& keep);

// The words of the binary model in `bytes` with their unigram log10 probabilities, in its order.
std::vector<std::pair<std::string, float>> unigramsOfBinaryLanguageModel(std::string_view bytes, double log10PerUnit);

// `model` with only about `kept` of its n-grams above the unigrams: the others are those whose loss
// costs the least, each scored by the weighted difference of its log probability and the one its
// context would back off to (weighted by the probability of the context and the n-gram's own). An
// n-gram that a kept longer one starts or ends with stays, as the engine's trie reaches the longer
// through both. Backoff weights stay as they were; see withBackoffsRenormalised.
NGramModel withLeastTellingNGramsDropped(NGramModel model, std::size_t kept);

// `model` with each context's backoff weight recomputed for the n-grams it still holds: the
// probability left by its own n-grams over the probability the shorter context gives the same words
// left out, so that every context's distribution sums to one again.
NGramModel withBackoffsRenormalised(NGramModel model);

// The model as ARPA text.
void writeArpa(const NGramModel& model, std::ostream& out);

} // namespace scrivet
