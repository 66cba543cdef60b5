#pragma once
// The process's working set of file pages: what start-up and a take touched of the program, its libraries
// and its fonts stays mapped (resident) long after it was last used, about two thirds of an idle
// application's resident memory. Trimming unmaps the pages that can be read again unchanged: the kernel
// keeps them in its page cache, and a page used again is mapped back by a minor fault, without reading
// the disk unless the system reclaimed it meanwhile.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

namespace scrivet {

struct MappedRange {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool operator==(const MappedRange&) const = default;
};

// From the text of /proc/<pid>/smaps: the private, read-only mappings of files with resident pages and no
// private copy of any page (Anonymous: 0). Only these may be unmapped: a private copy (the relocations of
// a library's read-only-after-relocation part, a debugger's breakpoint) would be lost, a writable or
// shared mapping may hold changes, and a deleted or replaced file may no longer give the same bytes.
std::vector<MappedRange> droppableMappings(std::string_view smaps);

// From the /proc/<pid>/pagemap words of consecutive pages, the first at `start` (bit 63 of a word: the page
// is mapped in the process): the runs of mapped pages, in order.
std::vector<MappedRange> mappedRuns(std::span<const std::uint64_t> pagemap, std::uintptr_t start, std::size_t pageSize);

struct WorkingSetTrim {
    std::size_t mappings = 0;    // mappings found droppable
    std::size_t residentKiB = 0; // the process's resident memory before
    std::size_t droppedKiB = 0;  // the resident pages of the mappings let go
    // The runs of pages that were mapped in the mappings let go, for prefetchWorkingSet: empty when this
    // process's pagemap could not be read.
    std::vector<MappedRange> letGo;
};

// Gives the allocator's free memory back (malloc_trim) and unmaps the droppable mappings of this process
// that overlap `within` (sorted ranges that stay mapped meanwhile, as pinnedObjectSegments gives): a
// mapping that another thread may unmap between the read of the map and the unmapping could by then be
// new memory at the same addresses, whose contents the unmapping would wipe.
// Takes a few milliseconds; call it on a quiet moment, never while a take runs.
WorkingSetTrim trimWorkingSet(std::span<const MappedRange> within);

// Maps the runs a trim let go (WorkingSetTrim::letGo) again from the page cache in a few calls
// (MADV_POPULATE_READ), so that the code that runs next does not take a page fault for each of them;
// a run no longer mapped is passed over. Returns the KiB mapped. Reads nothing and changes no byte.
std::size_t prefetchWorkingSet(std::span<const MappedRange> runs);

// The address ranges of the loaded segments of this program and of the libraries it has loaded, each
// library pinned first (dlopen with RTLD_NODELETE: it is never unloaded), sorted: memory that stays
// mapped, which may be read without a fault's risk.
std::vector<MappedRange> pinnedObjectSegments();

// Reads one byte of each page of `runs` that lies within `segments` (sorted, from
// pinnedObjectSegments), and returns the pages read. Under a hypervisor that keeps its own copy of the
// page tables, a page mapped again costs its first reader a trap into it even when it was prefetched:
// a read on a worker pays it there, and the threads that use the page next find it ready.
std::size_t touchWithin(std::span<const MappedRange> runs, std::span<const MappedRange> segments);

// The trims and prefetches of this process, from any threads, one at a time: a prefetch maps again what
// the trims before it let go, once, and reads what of it lies in the program and its libraries.
class WorkingSetTrimmer {
public:
    WorkingSetTrim trim();
    std::size_t prefetch(); // the KiB mapped again

private:
    std::mutex mutex_;
    std::vector<MappedRange> letGo_;
};

} // namespace scrivet
