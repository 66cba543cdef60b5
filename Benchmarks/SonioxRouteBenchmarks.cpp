// The realtime route's decisions around a take: context selection over a large dictionary, the
// landing test of a long dictated transcript, result safety over a long stream's evidence and the
// speculation probe per result frame.

#include "ScrivetCore/Pipeline/Soniox/SonioxContextLanding.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxContextSelector.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxFingerprint.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxResultSafety.hpp"
#include "ScrivetCore/Pipeline/Soniox/SpeculationProbe.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "RealisticDictionary.hpp"

#include <benchmark/benchmark.h>

#include <map>

namespace {

using namespace scrivet;
using namespace scrivet::bench;

// Every fiftieth entry suppressed, two skip terms.
void runSelect(benchmark::State& state, const UserDictionary& dictionary) {
    SonioxContextSuppression suppression;
    std::size_t i = 0;
    for (const auto& [id, entry] : dictionary.entries()) {
        if (i++ % 50 != 0) continue;
        suppression.recordAdverseLanding(id, "a", benchNow);
        suppression.recordAdverseLanding(id, "b", benchNow);
    }
    const std::set<std::string> skip = {"Kubernetes", "Grafana"};
    std::size_t attached = 0;
    for (auto _ : state) {
        auto selection = SonioxContextSelector::select(dictionary, suppression, 0.0, skip);
        attached = selection.terms.size();
        benchmark::DoNotOptimize(selection);
    }
    state.counters["entries"] = double(dictionary.entries().size());
    state.counters["attached"] = double(attached);
}

// The realistic dictionary as generated: at this size some phonetic key gathers more than six
// entries, so the walk ends after grouping with no terms.
void BM_ContextSelect5000(benchmark::State& state) { runSelect(state, UserDictionary(realisticEntries(5000))); }
BENCHMARK(BM_ContextSelect5000)->Unit(benchmark::kMillisecond);

// 5,000 realistic entries, leaving out those that would make a homophone group larger than six, so
// that every step runs and the budgets cut the list.
void BM_ContextSelect5000WithinGroupBound(benchmark::State& state) {
    std::vector<DictionaryEntry> kept;
    std::map<std::string, int> groups;
    for (auto& entry : realisticEntries(12000)) {
        if (kept.size() == 5000) break;
        const auto key = SonioxContextSelector::phoneticKey(entry.canonical);
        if (!key.empty() && ++groups[key] > 6) continue;
        kept.push_back(std::move(entry));
    }
    runSelect(state, UserDictionary(std::move(kept)));
}
BENCHMARK(BM_ContextSelect5000WithinGroupBound)->Unit(benchmark::kMillisecond);

void BM_ContextLanding3000Words512Terms(benchmark::State& state) {
    const auto entries = realisticEntries(2000);
    const UserDictionary dictionary(entries);
    auto terms = SonioxContextSelector::select(dictionary, {}, 0.0, {}).terms;
    terms.resize(std::min<std::size_t>(terms.size(), 512));
    const auto take = englishTake(entries, 3000);
    // The user removed a few of the terms that landed and kept the passage.
    std::string finalText = take.biased;
    for (std::size_t i = 0; i < terms.size(); i += 40) finalText = Text::replacingAll(finalText, terms[i], "that");
    const std::optional<std::string> inserted = take.biased;
    const std::optional<std::string> edited = finalText;
    std::int64_t landed = 0;
    for (auto _ : state) {
        auto summary = SonioxContextLanding::evaluate(terms, take.biased, inserted, edited);
        landed = summary.landedCount;
        benchmark::DoNotOptimize(summary);
    }
    state.counters["terms"] = double(terms.size());
    state.counters["landed"] = double(landed);
}
BENCHMARK(BM_ContextLanding3000Words512Terms)->Unit(benchmark::kMillisecond);

void BM_ResultSafety4096Tokens(benchmark::State& state) {
    const auto take = englishTake(realisticEntries(500), 4096);
    const auto words = Text::split(take.biased, " ");
    SonioxFinalEvidence evidence;
    std::int64_t at = 0;
    for (std::size_t i = 0; i < 4096; ++i) {
        SonioxToken token{" " + words[i % words.size()], at, at + 240, 0.6 + double(i % 4) * 0.1, true,
                          std::string(i % 9 == 0 ? "de" : "en")};
        at += 300;
        evidence.aggregates.ingest(token);
        evidence.text += token.text;
        evidence.finalTokens.push_back(std::move(token));
    }
    evidence.finalAudioProcMs = at;
    evidence.audioDurationSeconds = double(at) / 1000 + 0.5;
    evidence.admittedLanguages = {"en-US"};
    for (auto _ : state) benchmark::DoNotOptimize(SonioxResultSafety::evaluate(evidence));
}
BENCHMARK(BM_ResultSafety4096Tokens)->Unit(benchmark::kMicrosecond);

// One observation per 120 ms result frame of a 20-minute stream; the preview changes on most frames.
void BM_SpeculationProbeObservePerFrame(benchmark::State& state) {
    std::vector<std::string> hashes;
    std::string preview;
    for (int i = 0; i < 10'000; ++i) {
        if (i % 5 != 4) preview += " word" + std::to_string(i % 97);
        hashes.push_back(SonioxFingerprint::hex(preview));
    }
    SpeculationProbe probe;
    std::int64_t tick = 0;
    std::size_t frame = 0;
    for (auto _ : state) {
        tick += 120'000'000;
        probe.observe(tick, hashes[frame]);
        if (++frame == hashes.size()) {
            state.PauseTiming();
            probe = SpeculationProbe();
            frame = 0;
            state.ResumeTiming();
        }
    }
    benchmark::DoNotOptimize(probe);
}
BENCHMARK(BM_SpeculationProbeObservePerFrame);

} // namespace
