/*
 * Lets go of resident pages that the kernel can read again from their files, and maps them back on
 * request. A trim parses /proc/self/smaps, picks untouched private file mappings that overlap the
 * loaded objects' segments, notes from the pagemap which pages were present, and drops them with
 * madvise. A prefetch populates the noted runs and then reads a byte in their pages.
 * WorkingSetTrimmer carries the runs from one step to the other under its mutex, and clears them
 * once they are mapped again.
 */
#include "Platform/Linux/Memory/WorkingSet.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace scrivet {

namespace {

// One smaps entry. The counts are optional because a missing count must not pass for a zero.
struct Mapping {
    MappedRange range;
    bool candidate = false;
    std::optional<std::size_t> residentKiB;
    std::optional<std::size_t> anonymousKiB;
};

std::optional<std::uintptr_t> hex(std::string_view text) {
    std::uintptr_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // The whole text has to be hexadecimal; from_chars alone would accept "7f00x" and stop at the
    // x.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "7f00-7f10 r-xp 00000000 08:01 1234   /usr/lib/libx.so": the range, and whether its kind may go.
std::optional<Mapping> header(std::string_view line) {
    // The range "7f00-7f10" gives start 0x7f00 and end 0x7f10; an empty or reversed range is
    // refused, so later size calculations cannot wrap around. The path is read as the rest of the
    // line because it may contain spaces.
    std::istringstream fields{std::string(line)};
    std::string range, permissions, offset, device, inode;
    if (!(fields >> range >> permissions >> offset >> device >> inode)) return std::nullopt;
    const auto dash = range.find('-');
    if (dash == std::string::npos || permissions.size() != 4) return std::nullopt;
    const auto start = hex(std::string_view(range).substr(0, dash));
    const auto end = hex(std::string_view(range).substr(dash + 1));
    if (!start || !end || *end <= *start) return std::nullopt;
    std::string path;
    std::getline(fields >> std::ws, path);
    Mapping mapping{{*start, *end}};
    // Only private, non-writable mappings of a named file qualify: position 1 of the permissions
    // is the write flag and position 3 is "p" for private. An inode of 0 means there is no file to
    // read the pages from again.
    mapping.candidate = permissions[1] == '-' && permissions[3] == 'p' && inode != "0" && path.starts_with('/') &&
                        !path.ends_with(" (deleted)");
    return mapping;
}

// "Rss:   1234 kB" → 1234 for the field `name`.
std::optional<std::size_t> kibField(std::string_view line, std::string_view name) {
    // The colon must follow directly, so a longer field name with the same beginning does not
    // match.
    if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') return std::nullopt;
    auto rest = line.substr(name.size() + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc() || end == rest.data()) return std::nullopt;
    return value;
}

// Calls visit once for each mapping whose header parses. The counts follow the header, so a
// mapping is handed over only when the next header or the end of the text is reached. After a
// header that does not parse, current is empty and the counts below it are ignored.
template <class Visit>
void forEachMapping(std::string_view smaps, Visit visit) {
    std::optional<Mapping> current;
    const auto finish = [&] {
        if (current) visit(*current);
        current.reset();
    };
    while (!smaps.empty()) {
        const auto newline = smaps.find('\n');
        const auto line = smaps.substr(0, newline);
        smaps.remove_prefix(newline == std::string_view::npos ? smaps.size() : newline + 1);
        if (const auto rss = kibField(line, "Rss")) {
            if (current) current->residentKiB = rss;
        } else if (const auto anonymous = kibField(line, "Anonymous")) {
            // Headers begin with a lowercase hexadecimal digit and have the dash of the range
            // before the first space; the field names in smaps begin with a capital.
            if (current) current->anonymousKiB = anonymous;
        } else if (!line.empty() && ((line.front() >= '0' && line.front() <= '9') || (line.front() >= 'a' && line.front() <= 'f')) &&
                   line.find('-') < line.find(' ')) {
            finish();
            current = header(line);
        }
    }
    finish();
}

// MADV_DONTNEED throws away private copies and the next access sees the file's content, so a
// mapping with anonymous pages, such as relocated data, has to stay.
bool droppable(const Mapping& mapping) {
    // A mapping whose counts are missing is not known to be free of private copies.
    return mapping.candidate && mapping.anonymousKiB == 0u && mapping.residentKiB.value_or(0) > 0;
}

// The runs of mapped pages of `range`, from this process's pagemap (open as `pagemap`).
void appendMappedRuns(int pagemap, MappedRange range, std::size_t pageSize, std::vector<MappedRange>& runs) {
    // The pagemap holds one 64-bit word per virtual page. With pages of 4096 bytes, address 0x7000
    // is page 7 and its word is at offset 56.
    std::vector<std::uint64_t> words((range.end - range.start) / pageSize);
    const auto offset = static_cast<off_t>(range.start / pageSize * sizeof(std::uint64_t));
    const auto bytes = static_cast<ssize_t>(words.size() * sizeof(std::uint64_t));
    // After a short or failed read nothing is added, so this range is left out of the prefetch.
    if (::pread(pagemap, words.data(), static_cast<std::size_t>(bytes), offset) != bytes) return;
    const auto found = mappedRuns(words, range.start, pageSize);
    runs.insert(runs.end(), found.begin(), found.end());
}

} // namespace

std::vector<MappedRange> mappedRuns(std::span<const std::uint64_t> pagemap, std::uintptr_t start, std::size_t pageSize) {
    // Bit 63 of a pagemap word says that the page is in memory.
    constexpr std::uint64_t present = std::uint64_t{1} << 63;
    std::vector<MappedRange> runs;
    for (std::size_t i = 0; i < pagemap.size(); ++i) {
        if (!(pagemap[i] & present)) continue;
        const auto page = start + i * pageSize;
        // A page that begins where the last run ends extends it. From 0x1000 with pages of 0x1000,
        // the states present, present, absent, present give 0x1000-0x3000 and 0x4000-0x5000.
        if (!runs.empty() && runs.back().end == page) runs.back().end = page + pageSize;
        else runs.push_back({page, page + pageSize});
    }
    return runs;
}

// Counts a run only when the whole of it was populated. An error other than EINVAL skips that run
// and goes on with the next.
std::size_t prefetchWorkingSet(std::span<const MappedRange> runs) {
    std::size_t mappedKiB = 0;
    for (const auto& run : runs) {
        if (::madvise(reinterpret_cast<void*>(run.start), run.end - run.start, MADV_POPULATE_READ) == 0) {
            mappedKiB += (run.end - run.start) / 1024;
        } else if (errno == EINVAL) {
            break; // a kernel before 5.14: the pages come back by faults
        }
    }
    return mappedKiB;
}

std::vector<MappedRange> pinnedObjectSegments() {
    // The loaded objects' names first: the loader's lock is held while dl_iterate_phdr visits, and
    // dlopen takes it too.
    std::vector<std::string> names;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] == '/')
                static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
            return 0;
        },
        &names);
    struct Visit {
        std::vector<std::string> pinned;
        std::vector<MappedRange> segments;
    } visit;
    // RTLD_NOLOAD keeps a library that was unloaded since the first pass from being loaded again,
    // and RTLD_NODELETE keeps the others mapped for the life of the process. The handles are not
    // closed.
    for (const auto& name : names)
        if (::dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr) visit.pinned.push_back(name);
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& found = *static_cast<Visit*>(data);
            // The program itself (no name) is never unloaded; a library only once pinned.
            const bool program = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0';
            if (!program && std::find(found.pinned.begin(), found.pinned.end(), info->dlpi_name) == found.pinned.end())
                return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& header = info->dlpi_phdr[i];
                if (header.p_type != PT_LOAD || header.p_memsz == 0) continue;
                // Program headers hold addresses relative to the object's load address.
                const auto start = info->dlpi_addr + header.p_vaddr;
                found.segments.push_back({start, start + header.p_memsz});
            }
            return 0;
        },
        &visit);
    // touchWithin and overlapsAny search this list by bisection and need it in order of address.
    std::sort(visit.segments.begin(), visit.segments.end(),
              [](const MappedRange& a, const MappedRange& b) { return a.start < b.start; });
    return visit.segments;
}

// Reads any byte of the program's pages, its sanitizers' red zones around globals too: the reads
// are not the program's accesses, so they are not checked.
__attribute__((no_sanitize("address", "thread"))) std::size_t touchWithin(std::span<const MappedRange> runs,
                                                                           std::span<const MappedRange> segments) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    std::size_t pages = 0;
    unsigned char sum = 0;
    for (const auto& run : runs) {
        // The segments that may overlap the run: from the last that starts before its end, backwards.
        auto after = std::upper_bound(segments.begin(), segments.end(), run.end,
                                      [](std::uintptr_t end, const MappedRange& segment) { return end <= segment.start; });
        for (auto segment = after; segment != segments.begin();) {
            --segment;
            // The segments are sorted and do not overlap, so those further back end even earlier.
            if (segment->end <= run.start) break;
            // The start is rounded up to a page boundary, so no read falls before the run or the
            // segment: 0x1234 becomes 0x2000 with pages of 0x1000.
            const auto from = (std::max(run.start, segment->start) + page - 1) / page * page;
            const auto to = std::min(run.end, segment->end);
            for (auto at = from; at < to; at += page) {
                // The volatile read cannot be optimized away, and it faults the page in if it is
                // not mapped.
                sum ^= *reinterpret_cast<const volatile unsigned char*>(at);
                ++pages;
            }
        }
    }
    static_cast<void>(sum);
    return pages;
}

std::vector<MappedRange> droppableMappings(std::string_view smaps) {
    std::vector<MappedRange> ranges;
    forEachMapping(smaps, [&](const Mapping& mapping) {
        if (droppable(mapping)) ranges.push_back(mapping.range);
    });
    return ranges;
}

namespace {

bool overlapsAny(const MappedRange& range, std::span<const MappedRange> sorted) {
    // The first range that ends after `range` starts is the only one that can overlap it first.
    const auto after = std::upper_bound(sorted.begin(), sorted.end(), range.start,
                                        [](std::uintptr_t start, const MappedRange& other) { return start < other.end; });
    return after != sorted.end() && after->start < range.end;
}

} // namespace

// The ranges in `within` must be sorted. The allocator's free memory is returned first, so the
// counts read from smaps no longer include it.
WorkingSetTrim trimWorkingSet(std::span<const MappedRange> within) {
    ::malloc_trim(0);
    std::ifstream file("/proc/self/smaps");
    const std::string smaps{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    WorkingSetTrim trim;
    // Neighbouring mappings (a library's code beside its read-only data) go in one call: each call costs
    // a flush of every processor's address cache.
    std::vector<std::pair<MappedRange, std::size_t>> runs; // a range and its resident KiB
    forEachMapping(smaps, [&](const Mapping& mapping) {
        // Sums up every mapping, dropped or not, as it stood before the drop.
        trim.residentKiB += mapping.residentKiB.value_or(0);
        if (!droppable(mapping) || !overlapsAny(mapping.range, within)) return;
        ++trim.mappings;
        if (!runs.empty() && runs.back().first.end == mapping.range.start) {
            runs.back().first.end = mapping.range.end;
            // droppable() has made sure that the count is present.
            runs.back().second += *mapping.residentKiB;
        } else {
            runs.push_back({mapping.range, *mapping.residentKiB});
        }
    });
    // What each range has mapped, read before it goes, is what a prefetch maps again.
    const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    const auto pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    for (const auto& [range, residentKiB] : runs) {
        // This has to come before the madvise call, after which the pagemap would show the pages
        // as absent.
        if (pagemap >= 0) appendMappedRuns(pagemap, range, pageSize, trim.letGo);
        if (::madvise(reinterpret_cast<void*>(range.start), range.end - range.start, MADV_DONTNEED) == 0)
            trim.droppedKiB += residentKiB;
    }
    if (pagemap >= 0) ::close(pagemap);
    return trim;
}

WorkingSetTrim WorkingSetTrimmer::trim() {
    std::lock_guard lock(mutex_);
    // The segments are collected anew each time, as libraries may have been loaded since the last
    // trim. Runs are appended, so several trims in a row are all made good by the next prefetch.
    auto trim = trimWorkingSet(pinnedObjectSegments());
    letGo_.insert(letGo_.end(), trim.letGo.begin(), trim.letGo.end());
    return trim;
}

std::size_t WorkingSetTrimmer::prefetch() {
    std::lock_guard lock(mutex_);
    const auto mappedKiB = prefetchWorkingSet(letGo_);
    // Where the kernel cannot populate, these reads bring the pages back by faults; they stay
    // within segments that are pinned and therefore still mapped.
    touchWithin(letGo_, pinnedObjectSegments());
    // Emptied so that a second prefetch without a trim in between has nothing to do.
    letGo_ = {};
    return mappedKiB;
}

} // namespace scrivet
