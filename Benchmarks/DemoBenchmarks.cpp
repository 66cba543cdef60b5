// The store work of a "--demo" launch before the tray shows: the preview folder left by an earlier
// launch (a 5,000-entry dictionary of accented names and addresses, 20 archived 30 s takes) emptied
// and created, the store opened on it, and the demonstration terms and history seeded (each term and
// row written atomically, as edits and finished takes write them).

#include "RealisticDictionary.hpp"

#include "ScrivetMac/Demo/DemoMode.hpp"
#include "ScrivetMac/Launch/IsolatedStore.hpp"

#include "ScrivetCore/Dictionary/UserDictionaryFile.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using namespace scrivet;

struct NullHost final : DemoHost {
    void setTakeState(const TakeState&) override {}
    void setListenNotice(std::optional<ListenNotice>) override {}
    void setInputLevel(float) override {}
    void retireEngageEducationIfDisplaced() override {}
    void openDashboard() override {}
};

void leaveEarlierPreview(const std::filesystem::path& preview, const std::vector<DictionaryEntry>& entries) {
    std::filesystem::create_directories(preview / "audio");
    UserDictionaryFile(preview).save(UserDictionary(entries));
    const std::string wav(44 + 30 * 32'000, '\x01');
    for (int i = 0; i < 20; ++i) std::ofstream(preview / "audio" / ("TAKE-" + std::to_string(i) + ".wav")) << wav;
}

void BM_DemoLaunchStores(benchmark::State& state) {
    std::string name = (std::filesystem::temp_directory_path() / "scrivet-bench-demo-XXXXXX").string();
    if (!::mkdtemp(name.data())) std::abort();
    const std::filesystem::path temporary = name;
    const auto entries = bench::realisticEntries(5000);
    ManualClock clock{bench::benchNow};
    RunLoop mainQueue;
    NotificationCenter notifications;
    NullHost host;
    for (auto _ : state) {
        state.PauseTiming();
        leaveEarlierPreview(temporary / IsolatedStore::previewFolder, entries);
        state.ResumeTiming();
        const auto base = isolatedStoreBaseURL({"--demo"}, {}, temporary);
        AppStore store(AppStore::Options{base, {}, {}, {}}, clock, mainQueue, notifications);
        DemoMode demo({&store, &host, &clock, &mainQueue, [] { return 0.0; }});
        demo.seedStore();
        benchmark::DoNotOptimize(store.history.value().size());
    }
    std::error_code ignored;
    std::filesystem::remove_all(temporary, ignored);
}
BENCHMARK(BM_DemoLaunchStores)->Unit(benchmark::kMillisecond);

} // namespace
