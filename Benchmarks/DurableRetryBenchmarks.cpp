// The local cost of a durable retry of a 20-minute take, from its admission on the main thread to the
// first request the backend receives (the discovery of the take's recognition operations): the
// dictionary decoded, the journal recovered and replayed into samples, the realtime checkpoint folder
// read, the outbox asked for, the backend client built. The take is a sealed journal on the local disk,
// the backend the loopback test backend, the controller the tests' harness. Timed by the wall clock:
// the work spans the main thread and a worker.

#include "DurableTakeFiles.hpp"

#include "ScrivetMac/Controller/ControllerHarness.hpp"
#include "ScrivetMac/Controller/DurableRetryServices.hpp"

#include "Support/OutboxFakes.hpp"
#include "Support/TestBackend/TestBackend.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"

#include "ScrivetCore/Net/HttpClient.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace scrivet;
using namespace scrivet::bench;

constexpr const char* takeID = "5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d";

void BM_DurableRetryToFirstBackendRequest(benchmark::State& state) {
    Root root;
    const auto durableRoot = root.path / "durable-takes-v1";
    std::filesystem::create_directories(durableRoot);
    writeTake(durableRoot, takeID, 20 * 60, true, 0);

    test::ControllerHarness harness([](const std::string& what) {
        std::fprintf(stderr, "durable retry benchmark: %s\n", what.c_str());
        std::abort();
    });
    test::TestBackend backend;
    test::TestFunctionsBackend functions(backend);
    BackendDurableRetryServices::Options options;
    options.config = {backend.httpUrl("/"), "anon-key"};
    options.session = makeCurlHttpClient();
    options.clock = harness.clock.get();
    auto services = std::make_shared<BackendDurableRetryServices>(std::move(options));
    harness.adjustDependencies = [&](DictationController::Dependencies& deps) { deps.durableRetry = services; };
    harness.durability->owner = "user-1";
    harness.makeController(true);

    MacDurableWork work;
    work.identity = DurableTakeIdentity("user-1", "session-1", takeID, DurableTakePurpose::normal, 1, "2026-12-12",
                                        Date(std::chrono::seconds(1797000000)));
    work.recipe.languages = {"de", "en"};
    work.recipe.enhanceEnabled = true;
    work.recipe.destination = MacDurableRecipe::FocusedApp{"Mail", "org.example.Mail", 4242};
    work.dictionaryData = UserDictionary().encoded();
    work.outboxHandle = std::make_shared<test::FakeOutboxHandle>(std::make_shared<test::FakeOutboxStore>());
    work.takeDirectory = durableRoot / takeID;

    for (auto _ : state) {
        const auto before = functions.discoveryCalls().size();
        const auto start = std::chrono::steady_clock::now();
        harness.controller->retryDurable(work);
        const bool reached = harness.runUntil([&] { return functions.discoveryCalls().size() > before; });
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (!reached) state.SkipWithError("the retry never reached the backend");
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        // The fake outbox is no file store: the retry ends with a recorded failure after the request.
        harness.settle();
    }
    state.counters["samples"] = double(20 * 60 * 16000);
}
BENCHMARK(BM_DurableRetryToFirstBackendRequest)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
