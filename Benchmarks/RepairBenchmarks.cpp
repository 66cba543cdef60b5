// Transcript repair: hallucination filter and pass reconciliation on a 300-word take, chunk
// planning and the final merge on a 5,000-word take.

#include "ScrivetCore/Words/WordOracle.hpp"
#include "ScrivetCore/Pipeline/ASRReconciler.hpp"
#include "ScrivetCore/Pipeline/HallucinationFilter.hpp"
#include "ScrivetCore/Pipeline/TranscriptChunker.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <benchmark/benchmark.h>

#include <random>

using namespace scrivet;

namespace {

// Builds synthetic transcripts from a small word list and times four repair stages on them: the
// hallucination filter, two ways of reconciling an unbiased with a biased pass, chunk planning,
// and the final merge. Inputs are prepared before each timing loop, so only the stage itself is
// measured. The merge benchmark gets its input by running the chunker first and then imitating a
// cleaning step on each chunk.
const char* const vocabulary[] = {
    "the",  "team",     "deployed", "service", "today", "and",   "we",      "checked", "metrics",  "after",
    "lunch", "because", "latency",  "went",    "up,",   "so",    "rollback", "was",    "planned.", "Then",
    "Sarah", "asked",   "about",    "budget",  "for",   "next",  "quarter", "which",   "is",       "tight.",
    "new",  "paragraph.", "Also",   "the",     "cooburnetties", "cluster", "needs", "more",  "nodes?",  "okay,"};

// Takes the raw generator output modulo the list size, because the standard fixes mt19937's
// sequence but not that of its distributions; a given seed therefore yields the same text on every
// platform. Words are joined by single spaces with no line breaks.
std::string transcript(std::size_t words, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::string> list;
    for (std::size_t i = 0; i < words; ++i) list.push_back(vocabulary[random() % std::size(vocabulary)]);
    return Text::join(list, " ");
}

// The same take as heard by a biased pass: a few words replaced by dictionary spellings.
std::string biasedPass(const std::string& unbiased) {
    std::string biased = Text::replacingAll(unbiased, "cooburnetties", "Kubernetes");
    // Matches only where the two words fall side by side, and turns two words into three, so the
    // passes can differ in length as well as spelling.
    return Text::replacingAll(biased, "Sarah asked", "Sara Kestrel asked");
}

void BM_HallucinationFilter300Words(benchmark::State& state) {
    const std::string text = transcript(300, 1);
    std::vector<TranscriptSegment> segments;
    auto words = Text::split(text, " ");
    // Cuts 300 words into 15 segments of 20, each spanning 8.0: the last starts at 280 * 0.4 =
    // 112.0 and ends at 120.0, where the extra segments below begin.
    for (std::size_t i = 0; i < words.size(); i += 20) {
        std::vector<std::string> piece(words.begin() + static_cast<std::ptrdiff_t>(i),
                                       words.begin() + static_cast<std::ptrdiff_t>(std::min(i + 20, words.size())));
        segments.push_back({" " + Text::join(piece, " "), -0.3, 0.1, 1.4, i * 0.4, i * 0.4 + 8.0});
    }
    // These two phrases exist only as segments and are absent from the text. The second consists
    // of listed terms and ends at 135.0, past the 130.0 given to the filter.
    segments.push_back({" Thanks for watching!", -0.2, 0.9, 1.0, 120.0, 121.0});
    segments.push_back({" Kestrel and Kubernetes.", -0.3, 0.1, 1.0, 121.0, 135.0});
    const std::vector<std::string> terms{"Kestrel", "Kubernetes", "Grafana"};
    for (auto _ : state) benchmark::DoNotOptimize(HallucinationFilter::filtered(text, segments, terms, 130.0));
}
BENCHMARK(BM_HallucinationFilter300Words);

// A 300-word unbiased pass, the biased pass of the same take, its canonicals and the word oracle.
struct TwoPasses {
    std::string unbiased = transcript(300, 2);
    // Must stay declared after unbiased, since members are initialized in declaration order and
    // this one reads it.
    std::string biased = biasedPass(unbiased);
    std::vector<std::string> canonicals{"Kubernetes", "Kestrel", "Grafana"};
    RealWordTest isRealWord = [](const std::string& word) { return WordOracle::isRealWord(word); };
    TwoPasses() { isRealWord("warm"); } // loads the word list before timing
};

void BM_Reconcile300Words(benchmark::State& state) {
    const TwoPasses passes;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ASRReconciler::reconcile(passes.unbiased, passes.biased, passes.canonicals, passes.isRealWord));
}
BENCHMARK(BM_Reconcile300Words);

void BM_ReconcileUnion300Words(benchmark::State& state) {
    const TwoPasses passes;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ASRReconciler::reconcileUnion(passes.unbiased, passes.biased, passes.canonicals, passes.isRealWord));
}
BENCHMARK(BM_ReconcileUnion300Words);

void BM_ChunkPlan5000Words(benchmark::State& state) {
    const std::string text = transcript(5000, 4);
    for (auto _ : state) benchmark::DoNotOptimize(TranscriptChunker::chunk(text));
}
BENCHMARK(BM_ChunkPlan5000Words);

void BM_FinalMerge5000Words(benchmark::State& state) {
    const std::string text = transcript(5000, 5);
    std::vector<std::string> cleaned;
    for (const auto& chunk : TranscriptChunker::chunk(text)) {
        // Cleaned chunks come back with paragraphs.
        std::string withBreaks = Text::replacingAll(chunk.coreText, "paragraph. ", "paragraph.\n\n");
        // Puts a lone filler paragraph between two breaks: "okay, we" becomes "okay,", "Um." and
        // "we" as three paragraphs.
        cleaned.push_back(Text::replacingAll(withBreaks, "okay, ", "okay,\n\nUm.\n\n"));
    }
    for (auto _ : state) benchmark::DoNotOptimize(TranscriptChunker::finalizeMerge(cleaned, text));
}
BENCHMARK(BM_FinalMerge5000Words);

} // namespace
