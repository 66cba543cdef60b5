// What a clip pull costs this device after each take, as the account's clips add up (1,000 and
// 10,000 clips, every one pushed): the pull brings back the take's own clip, as the server holds it.
// The merge into the clips the engine keeps, the fingerprints seeded from it, and the fingerprint map
// stored in the user defaults (one entry more: the file written, its text made of every entry).
// Besides time, `peakKiB` is the most heap the step held at once (PeakHeap.hpp): a step that copies
// the account's clips holds more with every take.

#include "BenchmarkFolder.hpp"
#include "PeakHeap.hpp"

#include "ScrivetCore/AccountData/DictationClipRecord.hpp"
#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace scrivet;
using namespace scrivet::bench;
using Fingerprints = std::map<std::string, std::string>;

const std::string user = "5d0c9a4e-2b7f-4c1d-9e8a-3f6b1c2d4e5f";

DictationClipRecord take(std::size_t n) {
    char id[40];
    std::snprintf(id, sizeof id, "%08zx-7c1e-4b2a-9d3f-%012zx", n * 2654435761u % 0xffffffffu, n);
    DictationClipRecord record;
    record.id = id;
    record.historyID = std::string(id).replace(9, 4, "a1b2");
    record.storagePath = "dictation-clips/" + user + "/" + record.id + "/" + record.historyID + ".m4a";
    record.codec = "aac";
    record.bitrate = 32'000;
    record.durationSec = 4.25 + static_cast<double>(n % 90);
    record.bytes = static_cast<std::int64_t>(record.durationSec * 4'000);
    record.createdAt = Date{} + std::chrono::milliseconds(1'765'000'000'000 + static_cast<std::int64_t>(n) * 93'417);
    record.modifiedAt = record.createdAt;
    return record;
}

struct Account {
    std::vector<DictationClipRecord> clips;
    Fingerprints pushed;
    explicit Account(std::size_t count) {
        for (std::size_t n = 0; n < count; ++n) {
            clips.push_back(take(n));
            pushed[clips.back().id] = SupabaseSync::clipRowFingerprint(clips.back());
        }
    }
};

// The pull after a take: its own clip comes back as pushed.
void BM_ClipPullAfterATake(benchmark::State& state) {
    Account account(static_cast<std::size_t>(state.range(0)));
    const ClipDelta delta{{account.clips.back()}, {}, "2026-12-17T10:00:00.000Z"};
    const std::set<std::string> shielded;
    const auto pull = [&] {
        const bool idsChanged = ClipMerge::mergeInto(account.clips, delta.clips, delta.deletedIDs, shielded);
        SupabaseSync::keepSeededFingerprints(account.pushed,
                                             SupabaseSync::seededClipFingerprints(delta.clips, account.clips), false);
        benchmark::DoNotOptimize(idsChanged);
    };
    for (auto _ : state) pull();
    state.counters["peakKiB"] = peakKiB(pull);
    if (account.clips.size() != static_cast<std::size_t>(state.range(0)))
        state.SkipWithError("the pull changed the clips");
}
BENCHMARK(BM_ClipPullAfterATake)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// The fingerprint map stored after a take: one entry more each time.
void BM_ClipFingerprintsStoredAfterATake(benchmark::State& state) {
    Account account(static_cast<std::size_t>(state.range(0)));
    Folder folder;
    UserDefaults defaults(folder.path / "defaults.json");
    const std::string key = "scrivet.clipsPushFingerprints." + user;
    defaults.setStringMap(key, account.pushed);
    std::size_t next = account.clips.size();
    const auto store = [&] {
        const auto record = take(next++);
        account.pushed[record.id] = SupabaseSync::clipRowFingerprint(record);
        if (!defaults.setStringMap(key, account.pushed)) std::abort();
    };
    for (auto _ : state) store();
    state.counters["peakKiB"] = peakKiB(store);
}
BENCHMARK(BM_ClipFingerprintsStoredAfterATake)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

} // namespace
