// The dictionary work of one take, step by step and as a whole, on a realistic dictionary of 0 to
// 20,000 entries and a 300-word take: bias terms and prompt, speculative terms, the address carrier,
// the reconcilers and the hallucination filter, the clean-up hints (English) or orthographic hints
// (German), and the clean-up hints of a one-sentence take (few hints: the alias pass runs). Each
// runs warm (the index of the dictionary built) and right after a dictionary change (the take pays
// the index build). The index build has its own benchmark. Successive takes
// alternate between two drafts, so that no take finds the previous one's work.
//
// Peak memory: the counter `peakKiB` is the most heap live above the starting level during one more
// run of the benchmarked work, after the timed ones (PeakHeap.hpp).

#include "PeakHeap.hpp"
#include "RealisticDictionary.hpp"

#include "ScrivetCore/Addresses/AddressCarrier.hpp"
#include "ScrivetCore/Biasing/DictionaryApplier.hpp"
#include "ScrivetCore/Biasing/PhoneticIndex.hpp"
#include "ScrivetCore/Pipeline/ASRReconciler.hpp"
#include "ScrivetCore/Pipeline/DictationPipeline.hpp"
#include "ScrivetCore/Pipeline/HallucinationFilter.hpp"
#include "ScrivetCore/Words/WordOracle.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

using namespace scrivet;
using namespace scrivet::bench;

// --- The take --------------------------------------------------------------------------------------

// The dictionary of a size, a second one with one entry more (the same dictionary right after an
// addition), and the takes.
struct Fixture {
    explicit Fixture(std::size_t size)
        : entries(realisticEntries(size)), dictionary(entries), changed(withOneMore(entries)),
          takes{englishTake(entries, 300, 11), englishTake(entries, 300, 12)},
          germans{germanTake(entries, 300, 13), germanTake(entries, 300, 14)},
          shorts{englishTake(entries, 8, 15), englishTake(entries, 8, 16)} {
        for (const auto& take : takes) segments.push_back({{take.biased, -0.2, 0.01, 1.6, 0.0, 110.0}});
    }

    static UserDictionary withOneMore(std::vector<DictionaryEntry> entries) {
        entries.push_back(DictionaryEntry({.id = EntryID("bench:added"), .canonical = "Quillfeather Analytics"}));
        return UserDictionary(std::move(entries));
    }

    static const Fixture& of(std::int64_t size) {
        static std::map<std::int64_t, std::unique_ptr<Fixture>> made;
        auto& f = made[size];
        if (!f) f = std::make_unique<Fixture>(static_cast<std::size_t>(size));
        return *f;
    }

    std::vector<DictionaryEntry> entries;
    UserDictionary dictionary;
    UserDictionary changed;
    std::array<Take, 2> takes;
    std::array<std::string, 2> germans;
    // One-sentence takes: few hints from the word windows, so the clean-up hints run the alias pass.
    std::array<Take, 2> shorts;
    std::vector<std::vector<TranscriptSegment>> segments;
};

struct Step {
    enum Kind { biasTerms, speculative, candidateHints, orthographicHints, englishTake, germanTake, shortCandidateHints };
};

// One step of take `t`, or the whole take, on `dict` with `applier`.
void runStep(int kind, const DictionaryApplier& applier, const UserDictionary& dict, const Fixture& f, std::size_t t) {
    const auto& take = f.takes[t];
    const auto& german = f.germans[t];
    const auto& draft = take.unbiased;
    const auto bias = [&] {
        auto terms = applier.asrBiasTermsForDraft(draft, dict, benchNow);
        benchmark::DoNotOptimize(applier.asrPrompt(terms));
        return terms;
    };
    const auto speculative = [&] {
        std::vector<std::string> canonicals;
        for (auto& term : applier.speculativeBiasTerms(draft, dict, benchNow)) canonicals.push_back(std::move(term.canonical));
        return canonicals;
    };
    const auto carrier = [&](const std::vector<std::string>& terms, const std::vector<std::string>& spec) {
        if (const auto selection = DictationPipeline::addressCandidate(draft, dict, applier))
            benchmark::DoNotOptimize(AddressCarrier::composeCarrier(terms, selection->canonical, spec));
    };
    const auto reconcile = [&](const std::vector<std::string>& terms, const std::vector<std::string>& spec) {
        const RealWordTest isRealWord = [](const std::string& word) { return WordOracle::isRealWord(word); };
        benchmark::DoNotOptimize(ASRReconciler::reconcile(draft, take.biased, terms, isRealWord));
        benchmark::DoNotOptimize(ASRReconciler::reconcileUnion(draft, take.biased, spec, isRealWord));
    };
    const auto filter = [&](const std::vector<std::string>& terms) {
        benchmark::DoNotOptimize(HallucinationFilter::filtered(take.biased, f.segments[t], terms, 110.0));
    };
    switch (kind) {
    case Step::biasTerms: benchmark::DoNotOptimize(bias()); break;
    case Step::speculative: benchmark::DoNotOptimize(speculative()); break;
    case Step::candidateHints: benchmark::DoNotOptimize(applier.candidateHints(draft, dict, benchNow)); break;
    case Step::orthographicHints: benchmark::DoNotOptimize(applier.orthographicCandidateHints(german, dict, false)); break;
    case Step::shortCandidateHints:
        benchmark::DoNotOptimize(applier.candidateHints(f.shorts[t].unbiased, dict, benchNow));
        break;
    case Step::englishTake:
    case Step::germanTake: {
        const auto terms = bias();
        const auto spec = speculative();
        carrier(terms, spec);
        reconcile(terms, spec);
        filter(terms);
        if (kind == Step::englishTake) benchmark::DoNotOptimize(applier.candidateHints(draft, dict, benchNow));
        else benchmark::DoNotOptimize(applier.orthographicCandidateHints(german, dict, false));
        break;
    }
    default: break;
    }
}

// Warm: the applier's index is built before timing. After a change: each take alternates between
// the dictionary and the same with one entry added, so every take rebuilds the index.
void takeBenchmark(benchmark::State& state, int kind) {
    const auto& f = Fixture::of(state.range(0));
    const bool afterChange = state.range(1) != 0;
    const DictionaryApplier applier;
    runStep(kind, applier, f.dictionary, f, 1);
    std::size_t t = 0;
    for (auto _ : state) {
        const auto& dict = afterChange && t == 1 ? f.changed : f.dictionary;
        runStep(kind, applier, dict, f, t);
        t = 1 - t;
    }
    state.counters["peakKiB"] = peakKiB([&] { runStep(kind, applier, afterChange && t == 1 ? f.changed : f.dictionary, f, t); });
}

// The step only: the reconcilers and the filter are given the bias and speculative terms of the
// take beforehand, so that their time is theirs alone.
void BM_Reconcile(benchmark::State& state) {
    const auto& f = Fixture::of(state.range(0));
    const DictionaryApplier applier;
    const auto terms = applier.asrBiasTermsForDraft(f.takes[0].unbiased, f.dictionary, benchNow);
    std::vector<std::string> spec;
    for (auto& term : applier.speculativeBiasTerms(f.takes[0].unbiased, f.dictionary, benchNow)) spec.push_back(term.canonical);
    const RealWordTest isRealWord = [](const std::string& word) { return WordOracle::isRealWord(word); };
    const auto work = [&] {
        benchmark::DoNotOptimize(ASRReconciler::reconcile(f.takes[0].unbiased, f.takes[0].biased, terms, isRealWord));
        benchmark::DoNotOptimize(ASRReconciler::reconcileUnion(f.takes[0].unbiased, f.takes[0].biased, spec, isRealWord));
    };
    for (auto _ : state) work();
    state.counters["peakKiB"] = peakKiB(work);
}

void BM_Filter(benchmark::State& state) {
    const auto& f = Fixture::of(state.range(0));
    const DictionaryApplier applier;
    const auto terms = applier.asrBiasTermsForDraft(f.takes[0].unbiased, f.dictionary, benchNow);
    const auto work = [&] { benchmark::DoNotOptimize(HallucinationFilter::filtered(f.takes[0].biased, f.segments[0], terms, 110.0)); };
    for (auto _ : state) work();
    state.counters["peakKiB"] = peakKiB(work);
}

void BM_AddressCarrier(benchmark::State& state) {
    const auto& f = Fixture::of(state.range(0));
    const DictionaryApplier applier;
    const auto terms = applier.asrBiasTermsForDraft(f.takes[0].unbiased, f.dictionary, benchNow);
    const auto work = [&] {
        if (const auto selection = DictationPipeline::addressCandidate(f.takes[0].unbiased, f.dictionary, applier))
            benchmark::DoNotOptimize(AddressCarrier::composeCarrier(terms, selection->canonical, {}));
    };
    for (auto _ : state) work();
    state.counters["peakKiB"] = peakKiB(work);
}

void BM_BiasTermsAndPrompt(benchmark::State& state) { takeBenchmark(state, Step::biasTerms); }
void BM_SpeculativeTerms(benchmark::State& state) { takeBenchmark(state, Step::speculative); }
void BM_CandidateHints(benchmark::State& state) { takeBenchmark(state, Step::candidateHints); }
void BM_OrthographicHints(benchmark::State& state) { takeBenchmark(state, Step::orthographicHints); }
void BM_ShortTakeCandidateHints(benchmark::State& state) { takeBenchmark(state, Step::shortCandidateHints); }
void BM_EnglishTake(benchmark::State& state) { takeBenchmark(state, Step::englishTake); }
void BM_GermanTake(benchmark::State& state) { takeBenchmark(state, Step::germanTake); }

void BM_IndexBuild(benchmark::State& state) {
    const auto& f = Fixture::of(state.range(0));
    const auto sorted = f.dictionary.all();
    const auto fingerprint = PhoneticIndex::fingerprintOf(sorted);
    for (auto _ : state) benchmark::DoNotOptimize(PhoneticIndex::build(sorted, fingerprint));
    state.counters["peakKiB"] = peakKiB([&] { benchmark::DoNotOptimize(PhoneticIndex::build(sorted, fingerprint)); });
}

const std::vector<std::int64_t> sizes{0, 100, 500, 1'000, 5'000, 20'000};

void takeArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"entries", "afterChange"});
    for (const auto size : sizes)
        for (const int afterChange : {0, 1}) b->Args({size, afterChange});
    b->Unit(benchmark::kMillisecond)->MinTime(0.3);
}

void stepArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"entries"});
    for (const auto size : sizes) b->Arg(size);
    b->Unit(benchmark::kMillisecond)->MinTime(0.3);
}

BENCHMARK(BM_IndexBuild)->Apply(stepArguments);
BENCHMARK(BM_BiasTermsAndPrompt)->Apply(takeArguments);
BENCHMARK(BM_SpeculativeTerms)->Apply(takeArguments);
BENCHMARK(BM_AddressCarrier)->Apply(stepArguments);
BENCHMARK(BM_Reconcile)->Apply(stepArguments);
BENCHMARK(BM_Filter)->Apply(stepArguments);
BENCHMARK(BM_CandidateHints)->Apply(takeArguments);
BENCHMARK(BM_OrthographicHints)->Apply(takeArguments);
BENCHMARK(BM_ShortTakeCandidateHints)->Apply(takeArguments);
BENCHMARK(BM_EnglishTake)->Apply(takeArguments);
BENCHMARK(BM_GermanTake)->Apply(takeArguments);

} // namespace
