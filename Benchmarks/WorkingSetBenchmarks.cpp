// What a trim of the working set costs the code that runs after it: the pages of the program and its
// libraries read again once the trim let them go (a minor fault for each block the kernel maps around
// a fault), against the same reads once the prefetch mapped them back; and the trim and the prefetch
// themselves. Each trims this whole process, as the application trims itself.
#include "Platform/Linux/Memory/WorkingSet.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using namespace scrivet;

// The segments of this program and its libraries as the loader mapped them, read as a take reads its
// libraries: every page of every other 64 KiB block, half of them.
class ProgramPages {
public:
    ProgramPages() : segments_(pinnedObjectSegments()) {}

    bool valid() const { return !segments_.empty(); }
    std::size_t readKiB() const {
        std::size_t bytes = 0;
        forEachPage([&](const char*) { bytes += page(); });
        return bytes / 1024;
    }
    long read() const {
        long sum = 0;
        forEachPage([&](const char* at) { sum += *reinterpret_cast<const volatile char*>(at); });
        return sum;
    }

private:
    static std::size_t page() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }
    template <class Visit>
    void forEachPage(Visit visit) const {
        constexpr std::uintptr_t block = 64 * 1024;
        for (const auto& segment : segments_) {
            const auto first = (segment.start + page() - 1) / page() * page();
            for (auto at = first; at + page() <= segment.end; at += page())
                if ((at / block) % 2 == 0) visit(reinterpret_cast<const char*>(at));
        }
    }

    std::vector<MappedRange> segments_;
};

long minorFaults() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

bool ready(benchmark::State& state, const ProgramPages& pages) {
    if (pages.valid()) return true;
    state.SkipWithError("no loaded segments were found");
    return false;
}

// arg 0: the pages stayed mapped; 1: a trim let them go; 2: a trim let them go and a prefetch mapped
// them back (and read them on this thread, as the application's worker does).
void BM_ReadAfterTrim(benchmark::State& state) {
    ProgramPages pages;
    if (!ready(state, pages)) return;
    WorkingSetTrimmer trimmer;
    long faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        benchmark::DoNotOptimize(pages.read());
        if (state.range(0) >= 1) trimmer.trim();
        if (state.range(0) == 2) trimmer.prefetch();
        const long before = minorFaults();
        state.ResumeTiming();
        benchmark::DoNotOptimize(pages.read());
        state.PauseTiming();
        faults += minorFaults() - before;
        state.ResumeTiming();
    }
    state.counters["read_kib"] = static_cast<double>(pages.readKiB());
    state.counters["faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ReadAfterTrim)->ArgName("after")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_Trim(benchmark::State& state) {
    ProgramPages pages;
    if (!ready(state, pages)) return;
    WorkingSetTrimmer trimmer;
    std::size_t droppedKiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        benchmark::DoNotOptimize(pages.read());
        trimmer.prefetch();
        state.ResumeTiming();
        droppedKiB = trimmer.trim().droppedKiB;
    }
    state.counters["dropped_kib"] = static_cast<double>(droppedKiB);
}
BENCHMARK(BM_Trim)->Unit(benchmark::kMillisecond);

void BM_Prefetch(benchmark::State& state) {
    ProgramPages pages;
    if (!ready(state, pages)) return;
    WorkingSetTrimmer trimmer;
    std::size_t mappedKiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        benchmark::DoNotOptimize(pages.read());
        trimmer.trim();
        state.ResumeTiming();
        mappedKiB = trimmer.prefetch();
    }
    state.counters["mapped_kib"] = static_cast<double>(mappedKiB);
}
BENCHMARK(BM_Prefetch)->Unit(benchmark::kMillisecond);

} // namespace
