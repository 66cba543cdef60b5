// What a trim of the working set costs the code that runs after it: the pages of a program file read
// again once the trim let them go (a minor fault for each block the kernel maps around a fault), against
// the same reads once the prefetch mapped them back; and the trim and the prefetch themselves. Each
// trims this whole process, as the application trims itself.
#include "Platform/Linux/Memory/WorkingSet.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

namespace {

using namespace scrivet;

// This program's file mapped as the loader maps code (its first 64 MiB at most), read as a take reads a
// library's code: every page of every other 64 KiB block, half of it.
class ProgramPages {
public:
    ProgramPages() {
        fd_ = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
        struct stat status {};
        if (fd_ < 0 || ::fstat(fd_, &status) != 0) return;
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        size_ = std::min<std::size_t>(static_cast<std::size_t>(status.st_size), std::size_t{64} << 20) / page * page;
        void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
        if (mapped != MAP_FAILED) bytes_ = static_cast<const char*>(mapped);
    }
    ~ProgramPages() {
        if (bytes_ != nullptr) ::munmap(const_cast<char*>(bytes_), size_);
        if (fd_ >= 0) ::close(fd_);
    }
    ProgramPages(const ProgramPages&) = delete;
    ProgramPages& operator=(const ProgramPages&) = delete;

    bool valid() const { return bytes_ != nullptr; }
    std::size_t readKiB() const { return size_ / 2 / 1024; }
    long read() const {
        constexpr std::size_t block = 64 * 1024;
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        long sum = 0;
        for (std::size_t at = 0; at + block <= size_; at += 2 * block)
            for (std::size_t offset = 0; offset < block; offset += page) sum += bytes_[at + offset];
        return sum;
    }

private:
    int fd_ = -1;
    std::size_t size_ = 0;
    const char* bytes_ = nullptr;
};

long minorFaults() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

bool ready(benchmark::State& state, const ProgramPages& pages) {
    if (pages.valid()) return true;
    state.SkipWithError("this program's file could not be mapped");
    return false;
}

// arg 0: the pages stayed mapped; 1: a trim let them go; 2: a trim let them go and a prefetch mapped
// them back.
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
