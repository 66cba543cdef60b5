// The account tables on realistic inputs: pushing 10,000 dictionary entries of four key sets over
// loopback (requests and time), the history merge of 10,000 local and 10,000 remote records, and
// reading replies of 10,000 history rows and of 10,000 clip rows.

#include "ScrivetCore/AccountData/HistoryRecord.hpp"
#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Account/SupabaseAuth.hpp"
#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "Support/TestBackend/TestBackendAuth.hpp"
#include "Support/TestBackend/TestBackendRest.hpp"

#include "RealisticDictionary.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <random>

namespace {

using namespace scrivet;
using namespace std::chrono_literals;

// The realistic dictionary spread over the four key sets: a learning policy on one entry in two
// learned ones, authority events on the e-mail addresses and every tenth entry.
UserDictionary fourShapeDictionary(std::size_t count) {
    auto entries = bench::realisticEntries(count);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto& entry = entries[i];
        if (entry.provenance == EntryProvenance::learned && i % 2 == 1) entry.learningPolicy = "contextual";
        if (i % 10 == 0) entry.recordAuthorityEvent("take:" + std::to_string(i));
        if (i % 20 == 0) entry.learningPolicy = "strict";
    }
    return UserDictionary(entries);
}

void BM_PushDictionary10000FourShapesLoopback(benchmark::State& state) {
    test::TestBackend backend;
    test::TestAuthBackend auth{backend};
    test::TestRestBackend rest{backend, auth, {{"dictionary_entries", "entry_key"}}};
    auth.addUser("ada@x", "pw", "user-1");
    auto http = makeCurlHttpClient();
    ManualClock clock;
    auto session = SupabaseAuth({auth.baseURL(), "anon"}, http, clock).signInWithPassword("ada@x", "pw");
    auto manager = std::make_shared<SessionManager>(nullptr, session, nullptr, clock, nullptr, nullptr);
    SupabaseSync sync({auth.baseURL(), "anon"}, manager, http, clock);
    const auto dictionary = fourShapeDictionary(10'000);
    std::size_t requests = 0;
    for (auto _ : state) {
        backend.clearRequests();
        auto map = sync.pushDictionaryDelta(dictionary, {});
        requests = backend.requests().size();
        if (map.size() != dictionary.entries().size()) state.SkipWithError("map incomplete");
        benchmark::DoNotOptimize(map);
    }
    state.counters["requests"] = static_cast<double>(requests);
    state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_PushDictionary10000FourShapesLoopback)->Unit(benchmark::kMillisecond);

std::vector<HistoryRecord> historyRecords(std::size_t count, std::uint32_t seed, int shift) {
    std::mt19937 random(seed);
    const auto entries = bench::realisticEntries(200, seed);
    std::vector<HistoryRecord> records;
    records.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        char id[64];
        std::snprintf(id, sizeof id, "%08X-1C2D-4E5F-8A9B-%012zX", static_cast<unsigned>(random()), i);
        HistoryRecord r;
        r.id = id;
        const auto& term = entries[i % entries.size()].canonical;
        r.raw = "so um we should loop in " + term + " about the rollout next week";
        r.cleaned = "We should loop in " + term + " about the rollout next week.";
        r.usedLLM = i % 3 != 0;
        r.createdAt = bench::benchNow + std::chrono::seconds(i * 60);
        r.modifiedAt = r.createdAt + std::chrono::seconds(shift * static_cast<int>(i % 3));
        r.mode = i % 5 == 0 ? "polished" : "clean";
        r.appName = i % 2 ? "Slack" : "";
        r.durationSec = 2.5 + static_cast<double>(i % 40);
        r.promptTerms = {term};
        r.hintTerms = {term, entries[(i + 1) % entries.size()].canonical};
        r.originPlatform = "linux";
        r.originDeviceName = "workstation";
        records.push_back(std::move(r));
    }
    return records;
}

void BM_HistoryMerge10000Local10000Remote(benchmark::State& state) {
    // Half of the remote records overlap the local ones (same ids, lower case, some newer), half are new.
    const auto local = historyRecords(10'000, 3, 1);
    auto remote = historyRecords(10'000, 3, 2);
    for (std::size_t i = 0; i < remote.size(); i += 2) remote[i].id = "new-" + std::to_string(i);
    for (std::size_t i = 1; i < remote.size(); i += 2)
        for (char& c : remote[i].id)
            if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    std::vector<std::string> deleted;
    for (std::size_t i = 0; i < 200; ++i) deleted.push_back(local[i * 37].id);
    const std::set<std::string> pending = {local[5].id, local[6].id};
    for (auto _ : state) {
        auto merged = HistoryMerge::merge(local, remote, deleted, pending);
        benchmark::DoNotOptimize(merged);
    }
    state.SetItemsProcessed(state.iterations() * 20'000);
}
BENCHMARK(BM_HistoryMerge10000Local10000Remote)->Unit(benchmark::kMillisecond);

void BM_ReadHistoryRows10000(benchmark::State& state) {
    const auto records = historyRecords(10'000, 5, 0);
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& record : records) rows.push_back(SupabaseSync::historyRow(record));
    const std::string body = rows.dump();
    for (auto _ : state) {
        RestDelta pulled;
        pulled.rows = SupabaseSync::readRows(body);
        auto delta = SupabaseSync::historyDelta(pulled, bench::benchNow);
        if (delta.records.size() != 10'000) state.SkipWithError("rows missing");
        benchmark::DoNotOptimize(delta);
    }
    state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_ReadHistoryRows10000)->Unit(benchmark::kMillisecond);

// A reply of 10,000 clip rows as the server sends them (with "user_id" and "updated_at").
void BM_ReadClipRows10000(benchmark::State& state) {
    nlohmann::json rows = nlohmann::json::array();
    for (std::size_t i = 0; i < 10'000; ++i) {
        char id[64];
        std::snprintf(id, sizeof id, "%08zx-6c1a-4f0e-9b7d-%012zx", i * 2654435761u % 0xffffffffu, i);
        DictationClipRecord clip{id,
                                 "hist-" + std::string(id),
                                 "clips/3f0c2b8e-1d4a-4c55-9e0b-6a7d8c9e0f12/" + std::string(id) + ".m4a",
                                 "aac",
                                 32000,
                                 static_cast<std::int64_t>(8'000 + i * 37 % 120'000),
                                 1.5 + static_cast<double>(i % 90) * 0.37,
                                 bench::benchNow + std::chrono::seconds(i * 61) + std::chrono::milliseconds(i % 1000),
                                 bench::benchNow + std::chrono::seconds(i * 61 + 5)};
        auto row = SupabaseSync::clipRow(clip);
        row["user_id"] = "3f0c2b8e-1d4a-4c55-9e0b-6a7d8c9e0f12";
        row["updated_at"] = "2026-03-04T05:06:07.123456+00:00";
        rows.push_back(std::move(row));
    }
    const std::string body = rows.dump();
    for (auto _ : state) {
        RestDelta pulled;
        pulled.rows = SupabaseSync::readRows(body);
        auto delta = SupabaseSync::clipsDelta(pulled, bench::benchNow);
        if (delta.clips.size() != 10'000) state.SkipWithError("rows missing");
        benchmark::DoNotOptimize(delta);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
    state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_ReadClipRows10000)->Unit(benchmark::kMillisecond);

} // namespace
