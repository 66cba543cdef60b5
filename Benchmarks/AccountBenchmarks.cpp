// The account session and REST core on realistic inputs: token hand-out from 8 threads, row
// fingerprints of 10,000 dictionary rows, a 10,000-row delta pull over loopback, and the latency
// from a realtime change frame to onChange.

#include "ScrivetCore/AccountData/RealtimeDictionaryListener.hpp"
#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Account/SupabaseAuth.hpp"
#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Net/WebSocketClient.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "Support/TestBackend/TestBackendAuth.hpp"
#include "Support/TestBackend/TestBackendRealtime.hpp"
#include "Support/TestBackend/TestBackendRest.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <condition_variable>

namespace {

using namespace scrivet;
using namespace std::chrono_literals;

// Dictionary-like rows: accented names, addresses, acronyms, versioned products, learned variants.
std::vector<nlohmann::json> dictionaryRows(int count) {
    const std::vector<std::string> stems = {"Zoë Ñúñez", "Bjørn Ødegård", "rock-n-roll@example.com", "GPT-4o mini",
                                            "Kubernetes 1.29", "São Paulo", "HIPAA", "Dvořák", "McAllister", "Œuvre"};
    std::vector<nlohmann::json> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto& stem = stems[static_cast<std::size_t>(i) % stems.size()];
        rows.push_back({{"entry_key", "key-" + std::to_string(i)},
                        {"canonical", stem + " " + std::to_string(i)},
                        {"variants", {stem, stem + "s", "learned " + std::to_string(i % 97)}},
                        {"score", 0.35 + (i % 13) * 0.05},
                        {"pinned", i % 7 == 0},
                        {"created_at", 1733836800.25 + i}});
    }
    return rows;
}

void BM_AccessTokenFrom8Threads(benchmark::State& state) {
    static ManualClock clock; // made first: it outlives the manager
    static std::shared_ptr<SessionManager> manager;
    if (state.thread_index() == 0)
        manager = std::make_shared<SessionManager>(nullptr,
                                                   AuthSession{"access", "refresh", "user-1", "e", clock.now() + 3600s},
                                                   nullptr, clock, nullptr, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(manager->accessToken());
}
BENCHMARK(BM_AccessTokenFrom8Threads)->Threads(8)->UseRealTime();

void BM_Fingerprints10000Rows(benchmark::State& state) {
    const auto rows = dictionaryRows(10'000);
    for (auto _ : state) {
        std::map<std::string, std::string> fingerprints;
        for (const auto& row : rows) {
            RowFingerprint fingerprint;
            fingerprint.mix(row["canonical"].get<std::string>());
            for (const auto& variant : row["variants"]) fingerprint.mix(variant.get<std::string>());
            fingerprint.mixNumber(row["score"].get<double>()).mixBool(row["pinned"].get<bool>());
            fingerprint.mixNumber(row["created_at"].get<double>());
            fingerprints.emplace(row["entry_key"].get<std::string>(), fingerprint.hex());
        }
        benchmark::DoNotOptimize(fingerprints);
    }
    state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_Fingerprints10000Rows)->Unit(benchmark::kMillisecond);

void BM_DeltaPull10000RowsLoopback(benchmark::State& state) {
    test::TestBackend backend;
    test::TestAuthBackend auth{backend};
    test::TestRestBackend rest{backend, auth, {{"dictionary_entries", "entry_key"}}};
    auth.addUser("ada@x", "pw", "user-1");
    auto http = makeCurlHttpClient();
    ManualClock clock;
    for (const auto& row : dictionaryRows(10'000)) rest.write("dictionary_entries", "user-1", row);
    auto session = SupabaseAuth({auth.baseURL(), "anon"}, http, clock).signInWithPassword("ada@x", "pw");
    auto manager = std::make_shared<SessionManager>(nullptr, session, nullptr, clock, nullptr, nullptr);
    SupabaseSync sync({auth.baseURL(), "anon"}, manager, http, clock);
    for (auto _ : state) {
        auto delta = sync.deltaPull("rest/v1/dictionary_entries", "entry_key", std::nullopt,
                                    [](const nlohmann::json& row) { return row.contains("canonical"); });
        if (delta.rows.size() != 10'000) state.SkipWithError("rows missing");
        benchmark::DoNotOptimize(delta);
    }
    state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_DeltaPull10000RowsLoopback)->Unit(benchmark::kMillisecond);

void BM_ChangeFrameToOnChange(benchmark::State& state) {
    test::TestBackend backend;
    test::TestAuthBackend auth{backend};
    test::TestRestBackend rest{backend, auth, {{"dictionary_entries", "entry_key"}}};
    test::TestRealtimeBackend realtime{backend, rest};
    auth.addUser("ada@x", "pw", "user-1");
    ManualClock clock;
    auto session = SupabaseAuth({auth.baseURL(), "anon"}, makeCurlHttpClient(), clock).signInWithPassword("ada@x", "pw");
    auto manager = std::make_shared<SessionManager>(nullptr, session, nullptr, clock, nullptr, nullptr);
    std::mutex mutex;
    std::condition_variable changed;
    long count = 0;
    auto listener = RealtimeDictionaryListener::create(
        {auth.baseURL(), "anon"}, manager,
        [&] {
            std::lock_guard guard(mutex);
            ++count;
            changed.notify_all();
        },
        makeBeastWebSocketClient({{backend.certificateAuthorityPem()}}), clock);
    listener->start();
    auto peer = backend.waitForWebSocket("/realtime/v1/websocket", 10s);
    {
        std::unique_lock guard(mutex);
        changed.wait(guard, [&] { return count >= 1; });
    }
    const std::string frame = R"({"topic":"realtime:dictionary","event":"postgres_changes","payload":{},"ref":null})";
    for (auto _ : state) {
        long target = 0;
        {
            std::lock_guard guard(mutex);
            target = count + 1;
        }
        peer->send(WebSocketMessage::text(frame));
        std::unique_lock guard(mutex);
        changed.wait(guard, [&] { return count >= target; });
    }
    listener->stop();
}
BENCHMARK(BM_ChangeFrameToOnChange)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
