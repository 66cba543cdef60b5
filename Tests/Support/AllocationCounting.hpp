#pragma once
// Counts the program's allocations: every `new` of the test program goes through malloc here.
// `countingEverywhere` counts every thread's allocations; `countingHere` only the calling thread's.
// Defines the global allocation operators, so exactly one source file of a test program includes it.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace scrivet::testsupport {

inline std::atomic<bool> countingEverywhere{false};
inline std::atomic<std::size_t> countedEverywhere{0};
inline thread_local bool countingHere = false;
inline thread_local std::size_t countedHere = 0;

inline void* countedAllocation(std::size_t size) noexcept {
    if (countingEverywhere.load(std::memory_order_relaxed)) countedEverywhere.fetch_add(1, std::memory_order_relaxed);
    if (countingHere) ++countedHere;
    return std::malloc(size ? size : 1);
}

// Out of line: inlined into a caller whose pointer came from `operator new`, g++ sees `free` take it and
// warns of a mismatch, not seeing that the `operator new` below is this file's, which allocates with malloc.
[[gnu::noinline]] inline void countedRelease(void* p) noexcept { std::free(p); }

} // namespace scrivet::testsupport

void* operator new(std::size_t size) {
    if (void* p = scrivet::testsupport::countedAllocation(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = scrivet::testsupport::countedAllocation(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return scrivet::testsupport::countedAllocation(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return scrivet::testsupport::countedAllocation(size);
}
void operator delete(void* p) noexcept { scrivet::testsupport::countedRelease(p); }
void operator delete[](void* p) noexcept { scrivet::testsupport::countedRelease(p); }
void operator delete(void* p, std::size_t) noexcept { scrivet::testsupport::countedRelease(p); }
void operator delete[](void* p, std::size_t) noexcept { scrivet::testsupport::countedRelease(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { scrivet::testsupport::countedRelease(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { scrivet::testsupport::countedRelease(p); }
