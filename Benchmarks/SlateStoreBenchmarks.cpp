// The Slate's notes store at a heavy user's size: 1,000 notes of about 5 KB of mixed-script text,
// each with 20 versions. Saving the notes file (what the main thread pays, steady and first after
// opening; the worker's encoding and atomic write, bytes reported), a durable landing, a spoken "add to" take, reading both files when the store opens, and searching.
// A library of 5,000 shorter notes with accented titles, pins, an archive and collections: the
// library list of one scope with and without a search, and a sync pull of 5,000 merged records.

#include "BenchmarkFolder.hpp"

#include "ScrivetCore/Store/SlateFiles.hpp"
#include "ScrivetCore/Store/SlateNotesStore.hpp"
#include "ScrivetCore/Store/StoreFiles.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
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

// Keeps what is posted until run() runs it on the calling thread: the write queue of a store whose
// writes a benchmark times by themselves.
class HeldQueue final : public WorkQueue {
public:
    void post(std::function<void()> work) override { work_.push_back(std::move(work)); }
    bool isCurrent() const override { return false; }
    void run() {
        auto work = std::move(work_);
        work_.clear();
        for (auto& item : work) item();
    }

private:
    std::vector<std::function<void()>> work_;
};

struct HeavyStore {
    Folder folder;
    RunLoop mainQueue;
    std::shared_ptr<SlateNotesStore> store;
    std::size_t fileBytes = 0;
    explicit HeavyStore(std::size_t count, WorkQueue* writeQueue = nullptr) {
        const auto bytes = SlateFiles::encodeNotes(heavyNotes(count));
        fileBytes = bytes.size();
        StoreFiles::writeAtomically(bytes, folder.path / SlateFiles::notesFile);
        store = open(writeQueue);
    }
    std::shared_ptr<SlateNotesStore> open(WorkQueue* writeQueue = nullptr) {
        return SlateNotesStore::create({folder.path, 0.5, {}, {}, writeQueue}, *SystemClock::shared(), mainQueue);
    }
};

// What the main thread pays for a rename of one note among 1,000 of 20 versions: the change, the
// snapshot of the notes (the unchanged ones shared with the last snapshot) and the hand-over to the
// write queue. The write itself runs on a worker, waited for outside the timing.
void BM_SlateSaveThousandNotesMainThread(benchmark::State& state) {
    HeavyStore heavy(1000);
    const Uuid id = heavy.store->notes().front().id;
    int round = 0;
    for (auto _ : state) {
        heavy.store->rename(id, "Titre " + std::to_string(++round));
        state.PauseTiming();
        heavy.store->flushPendingSave();
        state.ResumeTiming();
    }
    state.counters["fileBytes"] = static_cast<double>(heavy.fileBytes);
}
BENCHMARK(BM_SlateSaveThousandNotesMainThread)->Unit(benchmark::kMillisecond)->Iterations(20);

// The same rename as the first save after the store opened (which took the first snapshot as it read).
void BM_SlateFirstSaveThousandNotesMainThread(benchmark::State& state) {
    HeavyStore heavy(1000);
    const Uuid id = heavy.store->notes().front().id;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        heavy.store.reset();
        heavy.store = heavy.open();
        state.ResumeTiming();
        heavy.store->rename(id, "Titre " + std::to_string(++round));
        state.PauseTiming();
        heavy.store->flushPendingSave();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SlateFirstSaveThousandNotesMainThread)->Unit(benchmark::kMillisecond)->Iterations(3);

// The write job of that save: the whole notes file encoded from the snapshot and replaced atomically
// (synced file and folder).
void BM_SlateSaveThousandNotesWrite(benchmark::State& state) {
    HeldQueue writes;
    HeavyStore heavy(1000, &writes);
    const Uuid id = heavy.store->notes().front().id;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        heavy.store->rename(id, "Titre " + std::to_string(++round));
        state.ResumeTiming();
        writes.run();
    }
    state.counters["fileBytes"] = static_cast<double>(heavy.fileBytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * heavy.fileBytes));
}
BENCHMARK(BM_SlateSaveThousandNotesWrite)->Unit(benchmark::kMillisecond)->Iterations(5);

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

// 5,000 notes of a few lines with accented titles; every 7th pinned, every 11th archived, the rest
// spread over 20 collections. Files are written through a writer that only counts.
struct Library {
    Folder folder;
    RunLoop mainQueue;
    std::shared_ptr<SlateNotesStore> store;
    std::vector<std::string> collections;
    int writes = 0;
    Library() {
        std::mt19937 random(11);
        const std::vector<std::string> titles = {"Réunion avec Zoë", "Crème brûlée", "Ärztebrief Müller",
                                                 "São Paulo budget", "Kraków trip", "Notes de François"};
        std::vector<SlateStore::Note> notes(5000);
        const Date start = Date{} + std::chrono::hours(24 * 365 * 56);
        for (std::size_t i = 0; i < notes.size(); ++i) {
            auto& note = notes[i];
            note.id = Uuid::random();
            note.title = i % 5 ? titles[i % titles.size()] + " " + std::to_string(i) : "";
            note.text = noteText(random, 400);
            note.createdAt = start + std::chrono::seconds(i);
            note.modifiedAt = start + std::chrono::seconds(random() % 100000);
            note.versions.push_back({Uuid::random(), SlateStore::VersionLabel::created, note.text, std::nullopt,
                                     note.createdAt});
        }
        std::vector<SlateCollectionRecord> records;
        for (int c = 0; c < 20; ++c) {
            collections.push_back(Uuid::random().lowercaseString());
            records.push_back({collections.back(), "Dossier " + std::to_string(c), start});
        }
        std::vector<SlateNoteMeta> rows;
        for (std::size_t i = 0; i < notes.size(); ++i) {
            std::optional<std::string> collection;
            if (i % 11 != 0) collection = collections[i % collections.size()];
            rows.push_back({notes[i].id.lowercaseString(), collection, start, i % 7 == 0, start, i % 11 == 0, start});
        }
        StoreFiles::writeAtomically(SlateFiles::encodeNotes(notes), folder.path / SlateFiles::notesFile);
        StoreFiles::writeAtomically(SlateFiles::encodeOrganisation(records, SlateFiles::metaByNote(rows)),
                                    folder.path / SlateFiles::orgFile);
        SlateNotesStore::Options options{folder.path, 0.5,
                                         [this](std::string_view, const std::filesystem::path&) { ++writes; }, {}};
        store = SlateNotesStore::create(std::move(options), *SystemClock::shared(), mainQueue);
    }
};

void BM_SlateLibraryScopeFiveThousandNotes(benchmark::State& state) {
    Library library;
    const auto scope = SlateStore::LibraryScope::collection(library.collections[3]);
    for (auto _ : state) benchmark::DoNotOptimize(library.store->displayNotes("", scope));
}
BENCHMARK(BM_SlateLibraryScopeFiveThousandNotes)->Unit(benchmark::kMillisecond);

// A search typed with accents and capitals: every title, and every text whose title does not match,
// scanned; their search keys were made by an earlier search.
void BM_SlateLibrarySearchFiveThousandNotes(benchmark::State& state) {
    Library library;
    for (auto _ : state)
        benchmark::DoNotOptimize(library.store->displayNotes("\u00A0CRÈME FRAÎCHE ", SlateStore::LibraryScope::all()));
}
BENCHMARK(BM_SlateLibrarySearchFiveThousandNotes)->Unit(benchmark::kMillisecond);

// The first search after the store opened: every title and text folded and composed into its key.
void BM_SlateLibraryFirstSearchFiveThousandNotes(benchmark::State& state) {
    Library library;
    for (auto _ : state) {
        state.PauseTiming();
        library.store = SlateNotesStore::create({library.folder.path, 0.5, {}, {}}, *SystemClock::shared(),
                                                library.mainQueue);
        state.ResumeTiming();
        benchmark::DoNotOptimize(library.store->displayNotes("\u00A0CRÈME FRAÎCHE ", SlateStore::LibraryScope::all()));
    }
}
BENCHMARK(BM_SlateLibraryFirstSearchFiveThousandNotes)->Unit(benchmark::kMillisecond);

// A pull that changes nothing (the periodic catch-up): 5,000 records compared, nothing written.
void BM_SlateSyncMergeFiveThousandUnchanged(benchmark::State& state) {
    Library library;
    const auto records = library.store->syncRecords();
    const int before = library.writes;
    for (auto _ : state) library.store->applySyncMerge(records);
    state.counters["writes"] = library.writes - before;
}
BENCHMARK(BM_SlateSyncMergeFiveThousandUnchanged)->Unit(benchmark::kMillisecond);

// A pull in which every tenth note's text changed elsewhere: 500 synced versions, the notes published
// and encoded once (the write itself only counted).
void BM_SlateSyncMergeFiveThousandChanged(benchmark::State& state) {
    Library library;
    auto records = library.store->syncRecords();
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (std::size_t i = 0; i < records.size(); i += 10) records[i].text = "Rappeler Zoë, version " + std::to_string(round);
        library.store->applySyncMerge(records);
    }
}
BENCHMARK(BM_SlateSyncMergeFiveThousandChanged)->Unit(benchmark::kMillisecond);

} // namespace
