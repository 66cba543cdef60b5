// The sync engine against the loopback test backend, each table on an account of its own holding
// 10,000 realistic rows (accented names, e-mail addresses, versioned product names, takes of 40 to
// 300 words in English and German): the initial sync of a new device, a full pass with nothing
// changed, and a realtime change (another client's write) until the merged row is in the device's
// store, through the real change feed with the 0.4 s debounce passed on the manual clock; and the
// clip push (recordClipAndPushNow) of a device holding 10,000 clips. Besides wall time, each reports
// the requests the device sent per pass (requests) and the CPU time of the whole process per pass
// (all_cpu_ms: the engine's threads and the loopback server's), which the machine's load disturbs less.
//
// Each table is one `TableCase` (how the server is seeded, how a synced device is recognised, how a
// change is written and recognised), so that a device's pass pulls only that table's rows, and one
// registration line per measure.

#include "ScrivetCore/AccountData/HistoryRecord.hpp"
#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/Store/ClipStorage.hpp"
#include "ScrivetCore/Store/SyncEngineTesting.hpp"
#include "Support/TemporaryDirectory.hpp"

#include "RealisticDictionary.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace scrivet;
using namespace std::chrono_literals;

constexpr std::size_t kRows = 10'000;

ManualClock& benchClock() {
    static ManualClock clock{test::syncTestStart()};
    return clock;
}

// A table as the benchmarks drive it.
struct TableCase {
    // The table's own account server, made and seeded on first use.
    test::SyncTestBackend* account = nullptr;
    // Puts `count` rows on the server, as other devices of the account had pushed them.
    std::function<void(test::SyncTestBackend&, std::size_t count)> seed;
    // True once the device holds what a complete pull of the seeded table gives.
    std::function<bool(const test::SyncDevice&)> synced;
    // Writes one new row as another client would, and tells whether the device's store has it.
    std::function<std::string(test::SyncTestBackend&, std::size_t n)> writeChange;
    std::function<bool(const test::SyncDevice&, const std::string& key)> hasChange;
};

// --- History ------------------------------------------------------------------------------------

// Takes of 40 to 300 words, English and German, naming terms of a realistic dictionary.
const std::vector<std::string>& takeTexts() {
    static const std::vector<std::string> texts = [] {
        const auto entries = bench::realisticEntries(400);
        std::vector<std::string> made;
        for (std::uint32_t i = 0; i < 48; ++i) {
            const std::size_t words = 40 + (i * 53) % 261;
            made.push_back(i % 3 == 2 ? bench::germanTake(entries, words, 100 + i)
                                      : bench::englishTake(entries, words, 100 + i).biased);
        }
        return made;
    }();
    return texts;
}

std::string historyID(std::size_t n) {
    char id[40];
    std::snprintf(id, sizeof id, "%08zx-5e1d-4c3b-9a8f-%012zx", n * 2654435761u % 0xffffffffu, n);
    return id;
}

// The row another device pushed for its n-th take: newer takes have later dates.
nlohmann::json historyServerRow(std::size_t n) {
    static const auto names = bench::realisticEntries(200, 21);
    const auto& texts = takeTexts();
    HistoryRecord record;
    record.id = historyID(n);
    const auto& name = names[n % names.size()].canonical;
    record.cleaned = texts[n % texts.size()] + " — " + name + ", " + std::string(bench::names::accented[n % 24]) + ".";
    record.raw = "um " + texts[(n + 7) % texts.size()];
    record.usedLLM = n % 3 != 0;
    record.createdAt = bench::benchNow + std::chrono::seconds(static_cast<std::int64_t>(n) * 90);
    record.modifiedAt = record.createdAt + std::chrono::seconds(n % 4);
    record.mode = n % 5 == 0 ? "polished" : "clean";
    record.appName = n % 2 ? "Slack" : "Mail";
    record.durationSec = 3.5 + static_cast<double>(n % 80);
    record.promptTerms = {name};
    record.hintTerms = {name, names[(n + 1) % names.size()].canonical};
    record.originPlatform = n % 2 ? "linux" : "macos";
    record.originDeviceName = n % 2 ? "Zoë’s ThinkPad" : "bureau-de-josé";
    return SupabaseSync::historyRow(record);
}

TableCase historyCase() {
    TableCase table;
    table.seed = [](test::SyncTestBackend& account, std::size_t count) {
        for (std::size_t n = 0; n < count; ++n)
            account.rest.write("dictation_history", test::SyncTestBackend::userId, historyServerRow(n));
    };
    table.synced = [](const test::SyncDevice& device) {
        const auto watermark =
            device.defaults.string(SyncEngine::historyWatermarkKeyFor(std::string(test::SyncTestBackend::userId)));
        return watermark && device.store->history.value().size() == AppStore::historyRowCap;
    };
    table.writeChange = [](test::SyncTestBackend& account, std::size_t n) {
        account.rest.write("dictation_history", test::SyncTestBackend::userId, historyServerRow(n));
        return historyID(n);
    };
    table.hasChange = [](const test::SyncDevice& device, const std::string& id) {
        const auto& items = device.store->history.value();
        return !items.empty() && items.front().id.lowercaseString() == id; // the newest take comes first
    };
    return table;
}

// --- Dictionary ---------------------------------------------------------------------------------

// A realistic dictionary of `count` entries as the account's devices keep it: seen in the last day and
// already pruned (entries that the pruning passes of a pass would drop are left out, so that a pass
// measures the sync and not a first pruning of the account).
std::vector<DictionaryEntry> accountDictionary(std::size_t count) {
    auto entries = bench::realisticEntries(count + count / 5);
    const Date now = benchClock().now();
    for (std::size_t n = 0; n < entries.size(); ++n) {
        auto& entry = entries[n];
        entry.createdAt = now - std::chrono::hours(24 * 40);
        entry.lastSeenAt = now - std::chrono::minutes(static_cast<int>(1 + n % 1440));
        if (entry.confusions)
            for (auto& confusion : *entry.confusions) confusion.lastSeenAt = entry.lastSeenAt;
    }
    UserDictionary pruned(entries);
    pruned.forgetStale(now);
    pruned.dropRetiredAutoLearnings();
    pruned.dropUntrustedJunkEdgeFragments();
    std::vector<DictionaryEntry> kept;
    for (const auto& entry : entries)
        if (kept.size() < count && pruned[entry.id()]) kept.push_back(entry);
    return kept;
}

TableCase dictionaryCase() {
    TableCase table;
    table.seed = [](test::SyncTestBackend& account, std::size_t count) {
        for (const auto& entry : accountDictionary(count))
            account.rest.write("dictionary_entries", test::SyncTestBackend::userId, SupabaseSync::row(entry));
    };
    table.synced = [](const test::SyncDevice& device) {
        const auto watermark =
            device.defaults.string(SyncEngine::watermarkKeyFor(std::string(test::SyncTestBackend::userId)));
        return watermark && device.store->dictionary.value().entries().size() == kRows;
    };
    table.writeChange = [](test::SyncTestBackend& account, std::size_t n) {
        DictionaryEntry::Fields fields;
        fields.id = EntryID("bench:" + std::to_string(n));
        fields.canonical = std::string(bench::names::accented[n % 24]) + " Øverby " + std::to_string(n);
        fields.createdAt = benchClock().now();
        fields.lastSeenAt = benchClock().now();
        account.rest.write("dictionary_entries", test::SyncTestBackend::userId,
                           SupabaseSync::row(DictionaryEntry(std::move(fields))));
        return "bench:" + std::to_string(n);
    };
    table.hasChange = [](const test::SyncDevice& device, const std::string& key) {
        return device.store->dictionary.value()[EntryID(key)].has_value();
    };
    return table;
}

// --- Clips --------------------------------------------------------------------------------------

std::string clipID(std::size_t n) {
    char id[40];
    std::snprintf(id, sizeof id, "%08zx-c11f-4a2b-8c3d-%012zx", n * 2246822519u % 0xffffffffu, n);
    return id;
}

// The clip of the n-th take, as the recording device records it.
DictationClipRecord clipRecord(std::size_t n) {
    DictationClipRecord record;
    record.id = clipID(n);
    record.historyID = historyID(n);
    record.storagePath = ClipStorage::generationPath(test::SyncTestBackend::userId, record.id,
                                                     "9f9f9f9f-0000-4000-8000-" + clipID(n).substr(24));
    record.codec = "aac";
    record.bitrate = ClipStorage::bitRate;
    record.durationSec = 3.5 + static_cast<double>(n % 80);
    record.bytes = static_cast<std::int64_t>(record.durationSec * ClipStorage::bitRate / 8);
    record.createdAt = bench::benchNow + std::chrono::seconds(static_cast<std::int64_t>(n) * 90);
    record.modifiedAt = record.createdAt;
    return record;
}

TableCase clipCase() {
    TableCase table;
    table.seed = [](test::SyncTestBackend& account, std::size_t count) {
        for (std::size_t n = 0; n < count; ++n)
            account.rest.write("dictation_clips", test::SyncTestBackend::userId, SupabaseSync::clipRow(clipRecord(n)));
    };
    table.synced = [](const test::SyncDevice& device) { return device.engine->clips().size() >= kRows; };
    table.writeChange = [](test::SyncTestBackend& account, std::size_t n) {
        account.rest.write("dictation_clips", test::SyncTestBackend::userId, SupabaseSync::clipRow(clipRecord(n)));
        return clipID(n);
    };
    table.hasChange = [](const test::SyncDevice& device, const std::string& id) {
        return device.engine->liveClipIDs().contains(id);
    };
    return table;
}

// --- The measures -------------------------------------------------------------------------------

// A seeded table: each case once per program.
const TableCase& seeded(const char* name, TableCase (*make)()) {
    static std::map<std::string, TableCase> tables;
    auto it = tables.find(name);
    if (it == tables.end()) {
        it = tables.emplace(name, make()).first;
        it->second.account = new test::SyncTestBackend(); // lives as long as the program
        it->second.seed(*it->second.account, kRows);
    }
    return it->second;
}

std::size_t requestCount(const TableCase& table) { return table.account->backend.requests().size(); }

// The CPU time of the whole process: every thread, the server's included.
double processCpuMillis() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto millis = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
    };
    return millis(usage.ru_utime) + millis(usage.ru_stime);
}

void report(benchmark::State& state, std::size_t requests, double cpuMillis) {
    state.counters["requests"] = benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kAvgIterations);
    state.counters["all_cpu_ms"] = benchmark::Counter(cpuMillis, benchmark::Counter::kAvgIterations);
}

// A new device's first full pull of the account.
void initialSync(benchmark::State& state, const TableCase& table) {
    std::size_t requests = 0;
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            testsupport::TemporaryDirectory folder;
            auto device = std::make_unique<test::SyncDevice>(*table.account, benchClock(), folder.path());
            table.account->backend.clearRequests();
            const double before = processCpuMillis();
            state.ResumeTiming();
            device->engine->startInitialPull();
            device->settle();
            state.PauseTiming();
            cpu += processCpuMillis() - before;
            requests += requestCount(table);
            const bool synced = table.synced(*device);
            device.reset();
            if (!synced) {
                state.SkipWithError("the device did not sync");
                break; // timing stays paused: a skipped run must not resume it
            }
        }
        state.ResumeTiming();
    }
    report(state, requests, cpu);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kRows));
}

// A full pull-and-merge pass of a device in sync, with nothing changed on the server.
void unchangedPass(benchmark::State& state, const TableCase& table) {
    testsupport::TemporaryDirectory folder;
    test::SyncDevice device(*table.account, benchClock(), folder.path());
    device.engine->startInitialPull();
    device.settle();
    if (!table.synced(device)) state.SkipWithError("the device did not sync");
    std::size_t requests = 0;
    const double before = processCpuMillis();
    for (auto _ : state) {
        table.account->backend.clearRequests();
        bool done = false;
        device.engine->pullAndMerge([&] { done = true; });
        device.settle();
        requests += requestCount(table);
        if (!done) state.SkipWithError("the pass did not end");
    }
    report(state, requests, processCpuMillis() - before);
}

// Another client's write until the row is in the store: the channel's "postgres_changes", the
// debounce passed on the manual clock, the merge-only pull and the merge.
void realtimeChange(benchmark::State& state, const TableCase& table) {
    testsupport::TemporaryDirectory folder;
    test::SyncDevice device(*table.account, benchClock(), folder.path(), test::SyncDevice::Feed::realtime);
    device.engine->startInitialPull();
    device.settle();
    const auto joins = table.account->realtime.joinedUsers().size();
    device.engine->startRealtime();
    if (!table.account->realtime.waitForJoins(joins + 1, 10s) || !device.waitForFeedSignals(1)) {
        state.SkipWithError("the channel did not join");
        return;
    }
    device.advance(SyncEngine::realtimePullDelay); // the join's catch-up pull
    static std::size_t next = kRows;               // each change is a take newer than every other
    std::size_t requests = 0;
    const double before = processCpuMillis();
    for (auto _ : state) {
        const int signals = device.signals->count();
        table.account->backend.clearRequests();
        const auto key = table.writeChange(*table.account, next++);
        if (!device.waitForFeedSignals(signals + 1)) {
            state.SkipWithError("no change event");
            break;
        }
        device.advance(SyncEngine::realtimePullDelay);
        requests += requestCount(table);
        if (!table.hasChange(device, key)) {
            state.SkipWithError("the change did not reach the store");
            break;
        }
    }
    report(state, requests, processCpuMillis() - before);
    device.shutDown();
}

// One recorded clip of a device that holds every clip of the account: the push and the read-back
// that confirms the row, until the completion is heard.
void recordClip(benchmark::State& state, const TableCase& table) {
    testsupport::TemporaryDirectory folder;
    test::SyncDevice device(*table.account, benchClock(), folder.path());
    bool ended = false;
    device.engine->pullAndMerge([&] { ended = true; });
    device.mainQueue.runUntil([&] { return ended; }, 120s);
    device.settle();
    if (!table.synced(device)) {
        state.SkipWithError("the device did not sync");
        return;
    }
    static std::size_t next = 2 * kRows; // clips no other measure wrote
    std::size_t requests = 0;
    const double before = processCpuMillis();
    for (auto _ : state) {
        table.account->backend.clearRequests();
        std::optional<bool> committed;
        device.engine->recordClipAndPushNow(clipRecord(next++), nullptr, [&](bool result) { committed = result; });
        device.mainQueue.runUntil([&] { return committed.has_value(); }, 30s);
        requests += requestCount(table);
        if (!committed.value_or(false)) {
            state.SkipWithError("the clip was not committed");
            break;
        }
    }
    report(state, requests, processCpuMillis() - before);
}

void BM_InitialSyncHistory10000(benchmark::State& state) { initialSync(state, seeded("history", historyCase)); }
BENCHMARK(BM_InitialSyncHistory10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnchangedPassHistory10000(benchmark::State& state) { unchangedPass(state, seeded("history", historyCase)); }
BENCHMARK(BM_UnchangedPassHistory10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RealtimeChangeToStoreHistory10000(benchmark::State& state) {
    realtimeChange(state, seeded("history", historyCase));
}
BENCHMARK(BM_RealtimeChangeToStoreHistory10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InitialSyncDictionary10000(benchmark::State& state) { initialSync(state, seeded("dictionary", dictionaryCase)); }
BENCHMARK(BM_InitialSyncDictionary10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnchangedPassDictionary10000(benchmark::State& state) {
    unchangedPass(state, seeded("dictionary", dictionaryCase));
}
BENCHMARK(BM_UnchangedPassDictionary10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RealtimeChangeToStoreDictionary10000(benchmark::State& state) {
    realtimeChange(state, seeded("dictionary", dictionaryCase));
}
BENCHMARK(BM_RealtimeChangeToStoreDictionary10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RecordClipAndPushNowWith10000Clips(benchmark::State& state) { recordClip(state, seeded("clips", clipCase)); }
BENCHMARK(BM_RecordClipAndPushNowWith10000Clips)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
