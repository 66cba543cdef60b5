// Word splitting of a dictated transcript, as every recognition tier, reconciler and the learner do.

#include "ScrivetCore/Words/CommonWordsTable.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"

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

// Argument 0: plain ASCII; 1: with curly quotes and dashes.
void BM_TokenizerWords(benchmark::State& state) {
    const std::string text = transcript(state.range(0) == 1);
    for (auto _ : state) benchmark::DoNotOptimize(scrivet::Tokenizer::words(text));
    state.SetItemsProcessed(state.iterations() * 1000);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    state.SetLabel(state.range(0) == 1 ? "typographic" : "ascii");
}
BENCHMARK(BM_TokenizerWords)->Arg(0)->Arg(1);

} // namespace
