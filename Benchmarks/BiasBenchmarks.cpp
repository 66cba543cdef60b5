// Term biasing: building the phonetic index of a large dictionary, and ranking a long draft
// against it (the ranking runs before recognition passes, so it must stay far below a round trip).

#include "RealisticDictionary.hpp"

#include "ScrivetCore/Words/CommonWordsTable.hpp"
#include "ScrivetCore/Biasing/DictionaryApplier.hpp"
#include "ScrivetCore/Biasing/PhoneticIndex.hpp"
#include "ScrivetCore/Dictionary/UserDictionary.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace scrivet;
using bench::commonWord;
using bench::madeUpWord;

constexpr std::size_t draftWords = 300;

std::vector<DictionaryEntry> syntheticEntries(std::size_t dictionarySize) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> shape(0, 9);
    std::uniform_int_distribution<int> digit(0, 9);
    std::vector<DictionaryEntry> entries;
    for (std::size_t i = 0; i < dictionarySize; ++i) {
        DictionaryEntry::Fields fields;
        switch (shape(random)) {
        case 0: case 1: // a person
            fields.canonical = madeUpWord(random) + " " + madeUpWord(random);
            break;
        case 2: // a product named by two words run together
            fields.canonical = commonWord(random) + commonWord(random);
            break;
        case 3: // a place or a team named by two words
            fields.canonical = commonWord(random) + " " + madeUpWord(random);
            break;
        case 4: // a technical token
            fields.canonical = madeUpWord(random).substr(0, 3) + std::to_string(digit(random)) + "x";
            break;
        default: fields.canonical = madeUpWord(random);
        }
        if (i % 3 == 0) fields.variants.push_back(madeUpWord(random));
        if (i % 4 == 0) {
            fields.provenance = EntryProvenance::learned;
            fields.score = 0.7;
            fields.confusions = std::vector<DictionaryEntry::Confusion>{{madeUpWord(random), 2, Date{}}};
        }
        fields.id = EntryID("bench:" + std::to_string(i));
        entries.emplace_back(std::move(fields));
    }
    return entries;
}

// Common English with a dictionary term, or a misspelling of one, every twenty words or so.
std::string syntheticDraft(const std::vector<DictionaryEntry>& entries) {
    std::mt19937 random(11);
    std::uniform_int_distribution<std::size_t> common(0, 400);
    std::uniform_int_distribution<std::size_t> entry(0, entries.size() - 1);
    std::string draft;
    for (std::size_t i = 0; i < draftWords; ++i) {
        if (!draft.empty()) draft += ' ';
        if (i % 20 == 10) {
            auto term = entries[entry(random)].canonical;
            if (i % 40 == 10) term[term.size() / 2] = 'e';
            draft += term;
        } else {
            draft += CommonWordsTable::words[common(random)];
        }
        if (i % 15 == 14) draft += '.';
    }
    return draft;
}

// The stress case is 5,000 entries; a typical dictionary holds a few hundred.
struct Fixture {
    explicit Fixture(std::size_t size) : entries(syntheticEntries(size)) {}

    std::vector<DictionaryEntry> entries;
    UserDictionary dictionary{entries};
    std::vector<DictionaryEntry> sorted = dictionary.all();
    std::string draft = syntheticDraft(entries);
    DictionaryApplier applier{12, 12, 0.55, true, 12, AliasPrefilter::buckets};

    static const Fixture& of(std::int64_t size) {
        static const Fixture typical(500);
        static const Fixture stress(5000);
        return size == 500 ? typical : stress;
    }
};

using Mode = DictionaryApplier::RelativeGateMode;

void BM_BuildIndex(benchmark::State& state) {
    const auto& f = Fixture::of(state.range(0));
    const auto fingerprint = PhoneticIndex::fingerprintOf(f.sorted);
    for (auto _ : state) benchmark::DoNotOptimize(PhoneticIndex::build(f.sorted, fingerprint));
}
BENCHMARK(BM_BuildIndex)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

// A cache hit: checking the list against the cached index.
void BM_IndexCacheHit(benchmark::State& state) {
    const auto& f = Fixture::of(state.range(0));
    f.applier.indexCache->index(f.sorted);
    for (auto _ : state) benchmark::DoNotOptimize(f.applier.indexCache->index(f.sorted));
}
BENCHMARK(BM_IndexCacheHit)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

// Ranking a 300-word draft in each gate mode: bias terms of a partial (best), clean-up hints with
// every pass (bestInexact, fused-token expansion and aliases), bias and speculative terms of a draft
// (ceilingOnly).
void BM_RankDraft300(benchmark::State& state) {
    const auto& f = Fixture::of(state.range(0));
    const auto mode = static_cast<Mode>(state.range(1));
    const bool everyPass = mode == Mode::bestInexact;
    for (auto _ : state) benchmark::DoNotOptimize(f.applier.rankedMatches(f.draft, f.sorted, mode, everyPass, everyPass));
}
BENCHMARK(BM_RankDraft300)
    ->ArgsProduct({{500, 5000},
                   {static_cast<int>(Mode::best), static_cast<int>(Mode::bestInexact), static_cast<int>(Mode::ceilingOnly)}})
    ->Unit(benchmark::kMillisecond);

// The dictionary's sorted entry list, which every operation reads first.
void BM_DictionaryAll(benchmark::State& state) {
    const auto& f = Fixture::of(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(f.dictionary.all());
}
BENCHMARK(BM_DictionaryAll)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

// What a pipeline caller pays: the entry list, the ranking and the evidence test.
void BM_AsrBiasTermsForDraft300(benchmark::State& state) {
    const auto& f = Fixture::of(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(f.applier.asrBiasTermsForDraft(f.draft, f.dictionary, Date{}));
}
BENCHMARK(BM_AsrBiasTermsForDraft300)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_OrthographicHints300(benchmark::State& state) {
    const auto& f = Fixture::of(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(f.applier.orthographicCandidateHints(f.draft, f.dictionary, state.range(1) != 0));
}
BENCHMARK(BM_OrthographicHints300)->ArgsProduct({{500, 5000}, {0, 1}})->Unit(benchmark::kMillisecond);

} // namespace
