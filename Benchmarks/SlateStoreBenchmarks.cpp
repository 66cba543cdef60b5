// The Slate's notes store at a heavy user's size: 1,000 notes of about 5 KB of mixed-script text,
// each with 20 versions. Saving the notes file (encoding and the atomic write, bytes reported), a
// durable landing, a spoken "add to" take, reading both files when the store opens, and searching.

#include "BenchmarkFolder.hpp"

#include "ScrivetCore/Store/SlateFiles.hpp"
#include "ScrivetCore/Store/SlateNotesStore.hpp"
#include "ScrivetCore/Store/StoreFiles.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace scrivet;

using bench::Folder;

// About `bytes` of dictated notes: names with accents, addresses, lists and checkboxes.
std::string noteText(std::mt19937& random, std::size_t bytes) {
    const std::vector<std::string> lines = {
        "Call Zoë Delacroix about the lease at 14 rue de la Roquette, 75011 Paris.\n",
        "- [ ] Pick up the Ärztebrief from Dr. Müller before Thursday\n",
        "- [x] Book the train to Kraków for Renée and José\n",
        "Budget for Q3: 12,500 € for the São Paulo office, approved by François.\n",
        "1. Email jose.garcia@example.com the slides\n",
        "Notes from Åsa's talk on İstanbul logistics — ask about the Bahnhofstraße depot.\n",
        "\"Crème brûlée\" recipe: 6 yolks, 500 ml cream, vanilla from Madagascar.\n",
    };
    std::string text;
    while (text.size() < bytes) text += lines[random() % lines.size()];
    return text;
}

std::vector<SlateStore::Note> heavyNotes(std::size_t count) {
    std::mt19937 random(7);
    std::vector<SlateStore::Note> notes(count);
    const Date start = Date{} + std::chrono::hours(24 * 365 * 56);
    for (std::size_t i = 0; i < count; ++i) {
        auto& note = notes[i];
        note.id = Uuid::random();
        note.title = "Réunion " + std::to_string(i);
        note.titleSource = i % 2 ? "auto" : "manual";
        note.origin = i % 3 ? SlateStore::Origin::dictated : SlateStore::Origin::manual;
        note.createdAt = start + std::chrono::seconds(i);
        for (int v = 0; v < 20; ++v) {
            note.text = noteText(random, 5000);
            note.versions.push_back({Uuid::random(), v % 2 ? SlateStore::VersionLabel::edited
                                                           : SlateStore::VersionLabel::dictated,
                                     note.text, v % 2 ? std::nullopt : std::optional<std::string>("raw take"),
                                     note.createdAt + std::chrono::minutes(v)});
        }
        note.modifiedAt = note.versions.back().at;
    }
    return notes;
}

struct HeavyStore {
    Folder folder;
    RunLoop mainQueue;
    std::shared_ptr<SlateNotesStore> store;
    std::size_t fileBytes = 0;
    explicit HeavyStore(std::size_t count) {
        const auto bytes = SlateFiles::encodeNotes(heavyNotes(count));
        fileBytes = bytes.size();
        StoreFiles::writeAtomically(bytes, folder.path / SlateFiles::notesFile);
        store = open();
    }
    std::shared_ptr<SlateNotesStore> open() {
        return SlateNotesStore::create({folder.path, 0.5, {}}, *SystemClock::shared(), mainQueue);
    }
};

// A rename: the whole notes file encoded and replaced atomically (synced file and folder).
void BM_SlateSaveThousandNotes(benchmark::State& state) {
    HeavyStore heavy(1000);
    const Uuid id = heavy.store->notes().front().id;
    int round = 0;
    for (auto _ : state) heavy.store->rename(id, "Titre " + std::to_string(++round));
    state.counters["fileBytes"] = static_cast<double>(heavy.fileBytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * heavy.fileBytes));
}
BENCHMARK(BM_SlateSaveThousandNotes)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SlateOpenThousandNotes(benchmark::State& state) {
    HeavyStore heavy(1000);
    for (auto _ : state) benchmark::DoNotOptimize(heavy.open());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * heavy.fileBytes));
}
BENCHMARK(BM_SlateOpenThousandNotes)->Unit(benchmark::kMillisecond)->Iterations(3);

// A recovered take landed in a note: the change, the whole notes file written, the file and the folder
// synced before it returns.
void BM_SlateDurableLandingThousandNotes(benchmark::State& state) {
    HeavyStore heavy(1000);
    const Uuid target = heavy.store->notes()[500].id;
    for (auto _ : state)
        benchmark::DoNotOptimize(heavy.store->applyDurableDictation(
            "Rappeler Zoë au 14 rue de la Roquette", "rappeler zoë", target, Uuid::random().lowercaseString()));
}
BENCHMARK(BM_SlateDurableLandingThousandNotes)->Unit(benchmark::kMillisecond)->Iterations(5);

// A spoken "add to" take: the display order, the command routed against 1,000 titles, an immediate save.
void BM_SlateSpokenAppendThousandNotes(benchmark::State& state) {
    HeavyStore heavy(1000);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            heavy.store->applyDictation("Add to réunion 917: apporter la crème fraîche", std::nullopt, std::nullopt));
}
BENCHMARK(BM_SlateSpokenAppendThousandNotes)->Unit(benchmark::kMillisecond)->Iterations(5);

// A query that occurs late in a few notes only, so every title and text is folded and scanned.
void BM_SlateSearchThousandNotes(benchmark::State& state) {
    HeavyStore heavy(1000);
    for (auto _ : state) benchmark::DoNotOptimize(heavy.store->displayNotes("\tmadagascar vanilla "));
}
BENCHMARK(BM_SlateSearchThousandNotes)->Unit(benchmark::kMillisecond);

void BM_SlateListThousandNotes(benchmark::State& state) {
    HeavyStore heavy(1000);
    for (auto _ : state) benchmark::DoNotOptimize(heavy.store->displayNotes(""));
}
BENCHMARK(BM_SlateListThousandNotes)->Unit(benchmark::kMillisecond);

} // namespace
