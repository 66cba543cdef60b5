#pragma once
// Peak memory for the benchmark programs that count their heap: a counting allocator (the global
// operator new and delete below) keeps the bytes live on the heap, and peakKiB runs the work once
// more and gives the most that were live above the starting level meanwhile. It counts only during
// that run, so that timed runs do not pay for the counting. It replaces the global operators: include
// it in one source of a program, and list that program among the ones with their own allocator.

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};
std::atomic<bool> counting{false};

void* counted(void* p) {
    if (!p) throw std::bad_alloc();
    if (!counting.load(std::memory_order_relaxed)) return p;
    const auto now = liveBytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                     static_cast<std::int64_t>(malloc_usable_size(p));
    auto peak = peakBytes.load(std::memory_order_relaxed);
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void uncounted(void* p) noexcept {
    if (!p) return;
    if (counting.load(std::memory_order_relaxed))
        liveBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
    std::free(p);
}

void* alignedAllocation(std::size_t size, std::align_val_t alignment) {
    void* p = nullptr;
    if (::posix_memalign(&p, std::max(sizeof(void*), static_cast<std::size_t>(alignment)), size == 0 ? 1 : size) != 0)
        throw std::bad_alloc();
    return counted(p);
}

} // namespace

void* operator new(std::size_t size) { return counted(std::malloc(size == 0 ? 1 : size)); }
void* operator new[](std::size_t size) { return counted(std::malloc(size == 0 ? 1 : size)); }
void* operator new(std::size_t size, std::align_val_t alignment) { return alignedAllocation(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return alignedAllocation(size, alignment); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { uncounted(p); }

namespace scrivet::bench {

// Runs `work` once more and returns the most heap it held above the starting level, in KiB.
template <class Work>
double peakKiB(Work&& work) {
    const auto start = liveBytes.load();
    peakBytes.store(start);
    counting.store(true);
    work();
    counting.store(false);
    return static_cast<double>(peakBytes.load() - start) / 1024.0;
}

} // namespace scrivet::bench
