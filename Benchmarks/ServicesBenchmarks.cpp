// "Add to Dictionary": the term gate over what a user may select (an accented name, a 300-word take on
// one line, a whole document of 1 MB on one line), and the commit over a store of 2,000 realistic
// entries, for a term already there (a look-up) and for a new one (added and dictionary.json written).

#include "RealisticDictionary.hpp"

#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "ScrivetMac/Services/AddToDictionary.hpp"
#include "ScrivetMac/Services/ServiceTermGate.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace scrivet;

// Times the term gate on three selection sizes and the dictionary commit on a filled store. The
// selections are built once and shared by the gate runs, while each commit benchmark creates its
// own store in a temporary folder, so added terms do not leak from one run into another. Both
// commit benchmarks pass optional text, the store and a toast callback that shows nothing.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

const std::string& selection(std::int64_t kind) {
    // All statics are built in this order on the first call, whichever kind is asked for, as take
    // needs entries and document needs take. The returned references stay valid for later calls.
    static const auto entries = bench::realisticEntries(2'000);
    static const std::string name = "  “Zoë-Anne O'Brien,” ";
    static const std::string take = oneLine(bench::englishTake(entries).unbiased);
    static const std::string document = [] {
        // Whole takes are appended until 1,048,576 bytes are reached, so the result can overshoot
        // by up to one take and its space.
        std::string text;
        while (text.size() < (1u << 20)) text += take + ' ';
        return text;
    }();
    return kind == 0 ? name : kind == 1 ? take : document;
}

void BM_ServiceTermGate(benchmark::State& state) {
    const std::optional<std::string> text = selection(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(ServiceTermGate::validate(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text->size()));
}
BENCHMARK(BM_ServiceTermGate)->ArgName("name0_take1_document2")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

struct StoreWorld {
    // The folder, clock, queue and notifications are declared before the store built from them, so
    // they are destroyed after it.
    testsupport::TemporaryDirectory folder;
    ManualClock clock{bench::benchNow};
    RunLoop mainQueue;
    NotificationCenter notifications;
    std::unique_ptr<AppStore> store;
    ShowToast toast = [](const std::string& message, const std::string&) { benchmark::DoNotOptimize(message); };

    StoreWorld() {
        store = std::make_unique<AppStore>(AppStore::Options{.baseURL = folder.path()}, clock, mainQueue,
                                           notifications, Calendar::utc());
        store->dictionary.set(UserDictionary(bench::realisticEntries(2'000)));
    }
};

void BM_AddToDictionaryExistingTerm(benchmark::State& state) {
    StoreWorld world;
    // Blanks and a period surround a canonical already in the store, so the commit has to see past
    // them to find the term. front() needs the dictionary filled first.
    const std::optional<std::string> text = "  " + world.store->dictionary.value().all().front().canonical + ". ";
    for (auto _ : state) AddToDictionary::commit(text, *world.store, world.toast);
}
BENCHMARK(BM_AddToDictionaryExistingTerm)->Unit(benchmark::kMicrosecond);

void BM_AddToDictionaryNewTerm(benchmark::State& state) {
    StoreWorld world;
    std::int64_t n = 0;
    for (auto _ : state) {
        // The rising number makes each term new; a repeated one would measure the look-up instead.
        const std::optional<std::string> text = "Ærøskøbing Havn " + std::to_string(++n);
        AddToDictionary::commit(text, *world.store, world.toast);
    }
}
BENCHMARK(BM_AddToDictionaryNewTerm)->Unit(benchmark::kMillisecond);

} // namespace
