// Word splitting of a dictated transcript, as every recognition tier, reconciler and the learner do.

#include "ScrivetCore/Dictionary/CommonWordsTable.hpp"
#include "ScrivetCore/Dictionary/Tokenizer.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// A 1,000-word transcript of common words with sentence punctuation; `typographic` adds curly
// quotes and dashes, which take the full Unicode path.
std::string transcript(bool typographic) {
    std::string text;
    for (std::size_t i = 0; i < 1000; ++i) {
        std::string_view word = scrivet::CommonWordsTable::words[(i * 37) % scrivet::CommonWordsTable::wordCount];
        if (typographic && i % 50 == 7) {
            text += "\u201C" + std::string(word) + "\u201D";
        } else {
            text += word;
        }
        if (i % 12 == 11) {
            text += ". ";
        } else if (i % 7 == 6) {
            text += typographic ? " \u2014 " : ", ";
        } else {
            text += ' ';
        }
    }
    return text;
}

void BM_TokenizerWordsASCII(benchmark::State& state) {
    const std::string text = transcript(false);
    for (auto _ : state) benchmark::DoNotOptimize(scrivet::Tokenizer::words(text));
    state.SetItemsProcessed(state.iterations() * 1000);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_TokenizerWordsASCII);

void BM_TokenizerWordsTypographic(benchmark::State& state) {
    const std::string text = transcript(true);
    for (auto _ : state) benchmark::DoNotOptimize(scrivet::Tokenizer::words(text));
    state.SetItemsProcessed(state.iterations() * 1000);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_TokenizerWordsTypographic);

} // namespace
