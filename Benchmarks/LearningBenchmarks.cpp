// Learning from one edit of a long inserted take: about 2,000 characters of dictation in which the
// user corrected misheard names, fixed casing, rewrote a spoken address and removed a learned term,
// against a dictionary of the four terms alone or with 500 more entries.

#include "DictationWords.hpp"

#include "ScrivetCore/Learning/LearningEngine.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace scrivet;

struct Edit {
    std::string inserted;
    std::string finalText;
};

Edit longEdit() {
    const auto& words = bench::dictationWords();
    Edit edit;
    for (std::size_t i = 0; edit.inserted.size() < 2000; ++i) {
        const std::string& word = words[i % words.size()];
        std::string heard = word;
        std::string kept = word;
        if (i % 41 == 12) heard = " Mueller";                  // misheard name, corrected to Müller
        if (i % 53 == 6) heard = " zoe dot quinlan at example dot com"; // spoken address, written by the user
        if (i % 37 == 3) heard = " kubernetis", kept = " Kubernetes";
        if (i % 29 == 10) kept = " Please";                    // casing kept, nothing to learn
        if (i % 61 == 20) heard = " Grafana", kept = " graphs"; // a learned term removed
        edit.inserted += heard;
        edit.finalText += kept;
    }
    return edit;
}

UserDictionary dictionary(int generated) {
    std::vector<DictionaryEntry> entries;
    for (int i = 0; i < generated; ++i) {
        DictionaryEntry::Fields fields;
        fields.canonical = "Término" + std::to_string(i);
        fields.provenance = i % 3 == 0 ? EntryProvenance::manual : EntryProvenance::learned;
        fields.score = 0.4 + (i % 10) * 0.05;
        entries.emplace_back(std::move(fields));
    }
    for (const char* term : {"Müller", "Kubernetes", "Grafana", "Ødegaard"}) {
        DictionaryEntry::Fields fields;
        fields.canonical = term;
        fields.provenance = EntryProvenance::learned;
        fields.score = 0.7;
        entries.emplace_back(std::move(fields));
    }
    return UserDictionary(std::move(entries));
}

void BM_LearnFromLongEdit(benchmark::State& state) {
    const auto edit = longEdit();
    const auto base = dictionary(int(state.range(0)));
    const LearningEngine engine;
    const Date now = std::chrono::system_clock::now();
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = base;
        state.ResumeTiming();
        benchmark::DoNotOptimize(engine.learn(edit.inserted, edit.finalText, copy, now, true, "obs", "take"));
    }
    state.counters["characters"] = double(edit.inserted.size());
}
BENCHMARK(BM_LearnFromLongEdit)->Arg(0)->Arg(500)->Unit(benchmark::kMillisecond);

} // namespace
