// The local store at its caps: loading 200 history rows of 2 KB texts, a 5,000-entry dictionary and a
// year of daily statistics; one appendHistory (trims, encoding, atomic write of history.json, the
// take's WAV archived) on a full history; the text of a full history made from one document of every
// row (arg 0) and a row at a time (arg 1, what the store writes); a history pull's merge of 10,000 local and 10,000 remote
// records applied to a full store (trimmed to 200 rows and written).

#include "BenchmarkFolder.hpp"
#include "RealisticDictionary.hpp"

#include "ScrivetCore/AccountData/HistoryRecord.hpp"
#include "ScrivetCore/Dictionary/UserDictionaryFile.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/StoreFiles.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <random>

namespace {

using namespace scrivet;

using bench::Folder;

// About 2 KB of dictated prose with names and terms of the dictionary.
std::string takeText(const std::vector<DictionaryEntry>& entries, std::mt19937& random, std::size_t length = 2000) {
    std::string text;
    // Length counts bytes, not characters, and is checked only before a word is added, so a text
    // ends up slightly over the limit. About one word in nine is a dictionary term, so `entries`
    // must not be empty.
    while (text.size() < length) {
        text += (random() % 9 == 0) ? entries[random() % entries.size()].canonical : bench::commonWord(random);
        text += (random() % 12 == 0) ? ". " : " ";
    }
    return text;
}

// Writes the dictionary, history and statistics files that a store opened on the same folder then
// loads, so it has to run before the store is opened.
void fillFolder(const std::filesystem::path& folder, const std::vector<DictionaryEntry>& entries) {
    UserDictionaryFile(folder).save(UserDictionary(entries));
    // A fixed seed repeats the same draws on every run. The row ids come from Uuid::random()
    // instead, outside this sequence.
    std::mt19937 random(5);
    std::vector<HistoryItem> rows;
    for (int i = 0; i < 200; ++i) {
        HistoryItem row;
        row.id = Uuid::random();
        row.cleaned = takeText(entries, random);
        row.raw = row.cleaned;
        // Newest first: row 0 is dated benchNow and row 199 is 37 × 199 = 7,363 minutes (about
        // five days) earlier.
        row.date = bench::benchNow - std::chrono::minutes(37 * i);
        row.modifiedAt = row.date;
        row.usedLLM = true;
        row.duration = 40;
        row.promptTerms = std::vector<std::string>{entries[std::size_t(i) % entries.size()].canonical};
        row.originPlatform = "linux";
        row.originDeviceName = "studio";
        row.mode = "polished";
        row.language = "en";
        if (i < 10) row.wavRelPath = row.id.uppercaseString() + ".wav";
        rows.push_back(std::move(row));
    }
    StoreFiles::writeAtomically(StoreFiles::encode(Json(rows)), folder / "history.json");
    DictationStats stats;
    // Covers 1 January to 31 December 2025, rising from 300 words to 664. Adding the same figure
    // to the total keeps it equal to the sum of the days: 175,930.
    for (int day = 0; day < 365; ++day) {
        const auto key = StatsMath::dayKey(CivilDay{2025, 1, 1}.addingDays(day));
        stats.dailyWords[key] = 300 + day;
        stats.totalWords += 300 + day;
    }
    stats.totalSeconds = 90'000;
    StoreFiles::writeAtomically(StoreFiles::encode(Json(stats)), folder / "stats.json");
}

// A filled folder and the services a store is given. Each benchmark declares its rig before the
// store, so the store is destroyed first.
struct Rig {
    Folder folder;
    ManualClock clock{bench::benchNow};
    RunLoop mainQueue;
    NotificationCenter notifications;

    Rig() { fillFolder(folder.path, bench::realisticEntries(5000)); }

    // Builds a new store over the same folder at each call; the files are not filled again.
    std::unique_ptr<AppStore> open() {
        AppStore::Options options;
        options.baseURL = folder.path;
        return std::make_unique<AppStore>(std::move(options), clock, mainQueue, notifications, Calendar::utc());
    }
};

void BM_LoadAtTheCaps(benchmark::State& state) {
    Rig rig;
    // The returned store is a temporary, so its destruction is timed along with the load.
    for (auto _ : state) benchmark::DoNotOptimize(rig.open());
}
BENCHMARK(BM_LoadAtTheCaps)->Unit(benchmark::kMillisecond);

void BM_AppendHistoryOnAFullHistory(benchmark::State& state) {
    Rig rig;
    const auto store = rig.open();
    std::mt19937 random(9);
    const auto entries = bench::realisticEntries(200);
    AppStore::TakeResult take;
    take.cleaned = takeText(entries, random);
    take.raw = take.cleaned;
    take.wav = std::string(44 + 32000 * 8, '\1'); // 8 s of audio
    take.mode = "polished";
    for (auto _ : state) benchmark::DoNotOptimize(store->appendHistory(take));
    // Work the appends left on the main queue runs here, after the timed loop and while the store
    // still exists.
    rig.mainQueue.runUntilIdle();
}
BENCHMARK(BM_AppendHistoryOnAFullHistory)->Unit(benchmark::kMillisecond);

void BM_EncodeAFullHistory(benchmark::State& state) {
    Rig rig;
    const auto store = rig.open();
    const auto& rows = store->history.value();
    const bool rowAtATime = state.range(0) == 1;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Both ways include turning the rows into Json in the timed part; they differ in whether
        // all rows exist as Json at once or one after another.
        const auto text = rowAtATime ? dumpJsonArray(rows.size(), [&](std::size_t i) { return Json(rows[i]); }, true)
                                     : StoreFiles::encode(Json(rows));
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["rows"] = double(rows.size());
    state.counters["kb"] = double(bytes) / 1024.0;
}
BENCHMARK(BM_EncodeAFullHistory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A pull's merge result: the store's 200 rows and 9,800 older local records, against 10,000 remote
// records of which half revise local ones (newer modifiedAt) and half are new from other devices.
std::vector<HistoryRecord> mergedPull(const AppStore& store) {
    std::mt19937 random(11);
    const auto entries = bench::realisticEntries(500);
    auto local = store.historySyncRecords();
    // Needs at least one record in the store, and takes the last one as the oldest.
    const auto oldest = local.back().createdAt;
    while (local.size() < 10'000) {
        HistoryRecord rec;
        rec.id = Uuid::random().lowercaseString();
        rec.cleaned = takeText(entries, random, 300);
        rec.raw = rec.cleaned;
        // The growing size spaces the dates: the first added record is 11 × 200 = 2,200 minutes
        // before the store's oldest, the next 2,211.
        rec.createdAt = oldest - std::chrono::minutes(11 * std::int64_t(local.size()));
        rec.modifiedAt = rec.createdAt;
        rec.durationSec = 12;
        rec.originPlatform = "linux";
        rec.originDeviceName = "studio";
        local.push_back(std::move(rec));
    }
    std::vector<HistoryRecord> remote;
    for (std::size_t i = 0; i < 10'000; ++i) {
        HistoryRecord rec;
        if (i % 2 == 0) {
            rec = local[i];
            // The same id in the other letter case, so the revision pairs up with its local record
            // only if case is ignored. The parse result is used unchecked, which relies on every
            // local id being a valid UUID.
            rec.id = Uuid::parse(rec.id)->uppercaseString();
            rec.cleaned += " (edited)";
            rec.modifiedAt += std::chrono::hours(1);
            rec.audioClipID = Uuid::random().lowercaseString();
        } else {
            rec.id = Uuid::random().lowercaseString();
            rec.cleaned = takeText(entries, random, 300);
            rec.raw = rec.cleaned;
            // Odd i up to 433 give at most 17 × 433 = 7,361 minutes, within the 7,363 the store's
            // rows span, so 217 new records are as recent as those rows.
            rec.createdAt = bench::benchNow - std::chrono::minutes(17 * std::int64_t(i));
            rec.modifiedAt = rec.createdAt;
            rec.appName = "Mail";
            rec.promptTerms = {entries[i % entries.size()].canonical};
            rec.originPlatform = "macos";
            rec.originDeviceName = "laptop";
        }
        remote.push_back(std::move(rec));
    }
    std::vector<std::string> deleted;
    // The odd step alternates between local-only records (1, 195) and ones revised above (98), 104
    // ids in all.
    for (std::size_t i = 1; i < 10'000; i += 97) deleted.push_back(local[i].id);
    return HistoryMerge::merge(local, remote, deleted, {});
}

void BM_ApplyHistoryMergeOf10kLocalAnd10kRemote(benchmark::State& state) {
    Rig rig;
    const auto store = rig.open();
    // Merged once, before the loop, so only applying the result is timed. Each later pass starts
    // from the store the previous one left.
    const auto merged = mergedPull(*store);
    for (auto _ : state) store->applyHistorySyncMerge(merged);
    state.counters["merged"] = double(merged.size());
    state.counters["rows"] = double(store->history.value().size());
}
BENCHMARK(BM_ApplyHistoryMergeOf10kLocalAnd10kRemote)->Unit(benchmark::kMillisecond);

} // namespace
