// Loading, saving and pruning a user dictionary of 5,000 entries.

#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Dictionary/UserDictionaryFile.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace {

using namespace scrivet;

constexpr int entryCount = 5'000;
// A fixed instant instead of the clock's, so entry ages, and with them what forgetStale removes,
// are the same on every run.
const Date now = Date{} + std::chrono::seconds(1'700'000'000);

// Goes through a floating-point duration so that fractions of a day work; the cast then cuts to
// Date's own tick.
Date daysBefore(double days) {
    return now - std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(days * 86'400.0));
}

// A mix like a long-used dictionary: a third manual terms, most of the rest learned with confusions
// and authority events, some imported; some learnings stale enough to be forgotten.
UserDictionary sampleDictionary() {
    std::vector<DictionaryEntry> entries;
    entries.reserve(entryCount);
    for (int i = 0; i < entryCount; ++i) {
        const auto name = "Term" + std::to_string(i);
        // The test for 3 comes before the one for 7, so entry 21 is manual, not imported. The
        // 5,000 entries split into 1,667 manual, 476 imported and 2,857 learned.
        const auto provenance = i % 3 == 0 ? EntryProvenance::manual
                                : i % 7 == 0 ? EntryProvenance::imported
                                             : EntryProvenance::learned;
        // The fields run on different remainders so that their combinations vary. Entry 11 is
        // "tion11" with score 0.3, 3 confirmations, 2 reverts and last seen 11 days before now;
        // scores range from 0.2 to 1.1.
        DictionaryEntry entry({
            .canonical = i % 11 == 0 ? "tion" + std::to_string(i) : name + " Pro",
            .variants = {name + " pro", "term " + std::to_string(i)},
            .provenance = provenance,
            .score = 0.2 + (i % 10) * 0.1,
            .confirmations = i % 4,
            .reverts = i % 3,
            .createdAt = daysBefore(200),
            .lastSeenAt = daysBefore(i % 120),
        });
        if (provenance == EntryProvenance::learned) {
            // This repeats the entry's second variant, while "information" below is a confusion
            // shared by all learned entries.
            entry.recordConfusion("term " + std::to_string(i), daysBefore(i % 30));
            entry.recordConfusion(name + " Max", daysBefore(i % 20));
            entry.recordConfusion("information", daysBefore(i % 10));
            entry.recordAuthorityEvent("take-" + std::to_string(i));
            // Neighbouring numbers give each learned entry two distinct takes, and entries next to
            // each other share one: 1 has take-1 and take-2, 2 has take-2 and take-3.
            entry.recordAuthorityEvent("take-" + std::to_string(i + 1));
        }
        entries.push_back(std::move(entry));
    }
    return UserDictionary(std::move(entries));
}

// Owns a fresh temporary directory for one benchmark run and deletes it with its contents at the
// end of the scope.
class Folder {
public:
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "scrivet-bench-XXXXXX").string();
        // mkdtemp writes the final name over the X characters in place, so it needs the string's
        // mutable buffer, and path may be set only afterwards.
        if (!::mkdtemp(pattern.data())) std::abort();
        path = pattern;
    }
    ~Folder() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

void BM_DictionaryDecode(benchmark::State& state) {
    const auto bytes = sampleDictionary().encoded();
    for (auto _ : state) benchmark::DoNotOptimize(UserDictionary::decode(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DictionaryDecode)->Unit(benchmark::kMillisecond);

void BM_DictionaryEncode(benchmark::State& state) {
    const auto dictionary = sampleDictionary();
    for (auto _ : state) benchmark::DoNotOptimize(dictionary.encoded());
}
BENCHMARK(BM_DictionaryEncode)->Unit(benchmark::kMillisecond);

void BM_DictionaryLoadFile(benchmark::State& state) {
    // Declared before the file object so that it is destroyed after it.
    Folder folder;
    const UserDictionaryFile file(folder.path);
    // Saved once before the timing starts, so that each load finds the full dictionary.
    file.save(sampleDictionary());
    for (auto _ : state) benchmark::DoNotOptimize(file.load());
}
BENCHMARK(BM_DictionaryLoadFile)->Unit(benchmark::kMillisecond);

// Encoding plus the atomic replacement with its two syncs.
void BM_DictionarySaveFile(benchmark::State& state) {
    Folder folder;
    const UserDictionaryFile file(folder.path);
    const auto dictionary = sampleDictionary();
    for (auto _ : state) file.save(dictionary);
}
BENCHMARK(BM_DictionarySaveFile)->Unit(benchmark::kMillisecond);

// The sync engine's pruning: three passes over one copy.
void BM_DictionaryPrune(benchmark::State& state) {
    const auto dictionary = sampleDictionary();
    std::size_t removed = 0;
    for (auto _ : state) {
        // The passes remove entries, so each iteration needs a full copy; on a shared one, later
        // iterations would find little left to prune. The copying is part of the measured time.
        auto copy = dictionary;
        removed = copy.forgetStale(now).size() + copy.dropRetiredAutoLearnings().size() +
                  copy.dropUntrustedJunkEdgeFragments().size();
        benchmark::DoNotOptimize(copy);
    }
    // Every iteration starts from the same dictionary and the same now, so the last count stands
    // for all of them. A change in it means that the sample data or the pruning rules changed, and
    // times are no longer comparable.
    state.counters["removed"] = static_cast<double>(removed);
}
BENCHMARK(BM_DictionaryPrune)->Unit(benchmark::kMillisecond);

void BM_DictionaryAllSorted(benchmark::State& state) {
    const auto dictionary = sampleDictionary();
    for (auto _ : state) benchmark::DoNotOptimize(dictionary.all());
}
BENCHMARK(BM_DictionaryAllSorted)->Unit(benchmark::kMillisecond);

} // namespace
