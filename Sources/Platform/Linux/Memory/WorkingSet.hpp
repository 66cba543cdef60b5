#pragma once
// The process's working set of file pages: what start-up and a take touched of the program, its libraries
// and its fonts stays mapped (resident) long after it was last used, about two thirds of an idle
// application's resident memory. Trimming unmaps the pages that can be read again unchanged: the kernel
// keeps them in its page cache, and a page used again is mapped back by a minor fault, without reading
// the disk unless the system reclaimed it meanwhile.

#include <cstddef>
#include <cstdint>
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

struct WorkingSetTrim {
    std::size_t mappings = 0;    // mappings found droppable
    std::size_t residentKiB = 0; // the process's resident memory before
    std::size_t droppedKiB = 0;  // the resident pages of the mappings let go
};

// Gives the allocator's free memory back (malloc_trim) and unmaps the droppable mappings of this process.
// Takes a few milliseconds; call it on a quiet moment, never while a take runs.
WorkingSetTrim trimWorkingSet();

} // namespace scrivet
