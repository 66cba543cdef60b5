// The working set's trim: which mappings of /proc/self/smaps may be let go (a table of the kinds a real
// process has), and the trim on this process itself: a file's pages leave the resident memory and read
// back the same, a private copy in a read-only mapping stays.

#include "Platform/Linux/Memory/WorkingSet.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace scrivet {
namespace {

// One mapping of smaps: its header line and the fields the trim reads.
std::string mapping(const std::string& header, int rssKiB, int anonymousKiB) {
    // Size, Pss and AnonHugePages stay the same whatever is passed, so the cases differ only in
    // the header, Rss and Anonymous. AnonHugePages also stands near Anonymous as a similar name
    // that must not be taken for it.
    return header + "\nSize:                 64 kB\nRss:                 " + std::to_string(rssKiB) +
           " kB\nPss:                  4 kB\nAnonymous:            " + std::to_string(anonymousKiB) +
           " kB\nAnonHugePages:        0 kB\nVmFlags: rd ex mr mw me\n";
}

TEST(WorkingSetTest, OnlyReadOnlyPrivateFileMappingsWithoutPrivateCopiesMayGo) {
    struct Case {
        const char* what;
        std::string header;
        int rss;
        int anonymous;
        bool droppable;
    };
    // Each refused row breaks a rule: writable, shared, no file behind it, a deleted file, nothing
    // resident, or private copies. The relocated data is read-only and from a library like the row
    // above it, but its 8 kB are all anonymous: they differ from the file and could not be read
    // back from it.
    const Case cases[] = {
        {"a library's code", "7f0000000000-7f0000010000 r-xp 00001000 08:01 4242   /usr/lib/libQt6Gui.so.6", 40, 0, true},
        {"read-only data", "7f0000010000-7f0000020000 r--p 00011000 08:01 4242   /usr/lib/libQt6Gui.so.6", 8, 0, true},
        {"relocated read-only data", "7f0000020000-7f0000030000 r--p 00021000 08:01 4242   /usr/lib/libQt6Gui.so.6", 8, 8, false},
        {"a font with spaces in its path", "7f0000030000-7f0000040000 r--p 00000000 08:01 77   /usr/share/fonts/Deja Vu.ttf", 4, 0, true},
        {"writable data", "7f0000040000-7f0000050000 rw-p 00031000 08:01 4242   /usr/lib/libQt6Gui.so.6", 8, 0, false},
        {"shared memory", "7f0000050000-7f0000060000 rw-s 00000000 00:01 99   /memfd:xorg (deleted)", 64, 0, false},
        {"a shared read-only file", "7f0000060000-7f0000070000 r--s 00000000 08:01 55   /var/cache/db", 64, 0, false},
        {"a replaced program", "7f0000070000-7f0000080000 r-xp 00000000 08:01 12   /opt/scrivet (deleted)", 64, 0, false},
        {"nothing resident", "7f0000080000-7f0000090000 r-xp 00000000 08:01 13   /usr/lib/libidle.so", 0, 0, false},
        {"the heap", "55d000000000-55d000100000 rw-p 00000000 00:00 0   [heap]", 900, 900, false},
        {"the vdso", "7fff00000000-7fff00002000 r-xp 00000000 00:00 0   [vdso]", 8, 0, false},
        {"an anonymous region", "7f00000a0000-7f00000b0000 r--p 00000000 00:00 0 ", 8, 0, false},
    };
    for (const auto& c : cases) {
        const auto found = droppableMappings(mapping(c.header, c.rss, c.anonymous));
        EXPECT_EQ(found.size(), c.droppable ? 1u : 0u) << c.what;
    }
    std::string all;
    for (const auto& c : cases) all += mapping(c.header, c.rss, c.anonymous);
    // All rows in one text: the fields of one mapping must not leak into its neighbour. The three
    // droppable ranges come back in file order, with the end address exclusive as in the header.
    EXPECT_EQ(droppableMappings(all), (std::vector<MappedRange>{{0x7f0000000000, 0x7f0000010000},
                                                                  {0x7f0000010000, 0x7f0000020000},
                                                                  {0x7f0000030000, 0x7f0000040000}}));
    // A mapping whose counts are cut off is not known to be free of private copies.
    EXPECT_TRUE(droppableMappings("7f0000000000-7f0000010000 r-xp 00001000 08:01 4242   /usr/lib/libx.so\nRss: 4 kB\n").empty());
    // Damaged lines are passed over and give an empty result.
    EXPECT_TRUE(droppableMappings("garbage\n-\n7f-\nRss: x kB\n").empty());
}

TEST(WorkingSetTest, PagemapWordsGiveTheRunsOfMappedPages) {
    // In the kernel's pagemap format, bit 63 marks a page present in memory, bit 62 one that is
    // swapped out, and bit 61 a file or shared page. Only the first makes a page count as mapped.
    constexpr std::uint64_t mapped = std::uint64_t{1} << 63;
    constexpr std::uint64_t swapped = std::uint64_t{1} << 62, filePage = std::uint64_t{1} << 61;
    constexpr std::uintptr_t at = 0x7f0000000000;
    struct Case {
        const char* what;
        std::vector<std::uint64_t> words;
        std::vector<MappedRange> runs; // in pages from `at`
    };
    // Runs are half-open page ranges. In "gaps" the pages 1, 2, 5 and 7 are mapped, which gives 1
    // to 3, 5 to 6 and 7 to 8. Bits besides the present bit do not split a run.
    const Case cases[] = {
        {"nothing", {}, {}},
        {"nothing mapped", {0, 0, 0}, {}},
        {"all mapped", {mapped | filePage, mapped | filePage | 42, mapped}, {{0, 3}}},
        {"gaps", {0, mapped, mapped, 0, 0, mapped, 0, mapped}, {{1, 3}, {5, 6}, {7, 8}}},
        {"the last page", {0, 0, mapped}, {{2, 3}}},
        {"swapped out or only in the page cache is not mapped", {swapped, filePage | 7, mapped}, {{2, 3}}},
    };
    for (const auto& c : cases) {
        std::vector<MappedRange> expected;
        // Turns page numbers into addresses: with 4096-byte pages the run 1 to 3 goes from 4096 to
        // 12288 bytes past the start.
        for (const auto& run : c.runs) expected.push_back({at + run.start * 4096, at + run.end * 4096});
        EXPECT_EQ(mappedRuns(c.words, at, 4096), expected) << c.what;
    }
}

TEST(WorkingSetTest, TheTouchReadsThePagesOfTheRunsWithinTheSegmentsOnly) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // The touch really reads memory, so the ranges need a readable mapping behind them; its
    // contents do not matter.
    void* mapped = ::mmap(nullptr, 16 * page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    const auto at = reinterpret_cast<std::uintptr_t>(mapped);
    // In pages from the start of the mapping; a run or a segment may end inside a page.
    const auto range = [&](double from, double to) {
        return MappedRange{at + static_cast<std::uintptr_t>(from * page), at + static_cast<std::uintptr_t>(to * page)};
    };
    struct Case {
        const char* what;
        std::vector<MappedRange> runs, segments;
        std::size_t pages;
    };
    // The run 0 to 10 meets the segments in pages 1, 2, 5 and 9, so 4 are touched. A page counts
    // when its first byte lies in the segment: 2 to 4.5 takes in pages 2, 3 and 4, while 2.5 to 8
    // leaves out page 2 and gives 5. Ranges that only meet at an edge share nothing.
    const Case cases[] = {
        {"no segment", {range(0, 4)}, {}, 0},
        {"a run inside a segment", {range(2, 4)}, {range(0, 16)}, 2},
        {"a run across two segments with a gap", {range(0, 10)}, {range(1, 3), range(5, 6), range(9, 16)}, 4},
        {"runs before, between and after the segments", {range(0, 1), range(3, 4), range(15, 16)}, {range(1, 3), range(4, 15)}, 0},
        {"a segment that ends inside a page", {range(0, 8)}, {range(2, 4.5)}, 3},
        {"a segment that starts inside a page", {range(0, 8)}, {range(2.5, 8)}, 5},
        {"several runs in one segment", {range(0, 2), range(5, 6), range(7, 9)}, {range(1, 8)}, 3},
    };
    for (const auto& c : cases) EXPECT_EQ(touchWithin(c.runs, c.segments), c.pages) << c.what;
    ::munmap(mapped, 16 * page);
}

TEST(WorkingSetTest, ThePinnedSegmentsHoldTheProgramAndItsLibraries) {
    const auto segments = pinnedObjectSegments();
    // The segments are expected in ascending order of their start address.
    EXPECT_TRUE(std::is_sorted(segments.begin(), segments.end(),
                               [](const MappedRange& a, const MappedRange& b) { return a.start < b.start; }));
    const auto holds = [&](const void* address) {
        const auto at = reinterpret_cast<std::uintptr_t>(address);
        return std::any_of(segments.begin(), segments.end(),
                           [&](const MappedRange& segment) { return segment.start <= at && at < segment.end; });
    };
    // The address of a function serves as a sample of the code of the object it belongs to; the
    // local variable below is the counterexample, since the stack belongs to no loaded object.
    EXPECT_TRUE(holds(reinterpret_cast<const void*>(&pinnedObjectSegments))) << "the program's code";
    EXPECT_TRUE(holds(reinterpret_cast<const void*>(&::getpid))) << "the C library's code";
    int onTheStack = 0;
    EXPECT_FALSE(holds(&onTheStack));
}

// Gives each test a temporary file of known contents to map. The tests make and remove their own
// mappings; the fixture only owns the descriptor and the file.
class WorkingSetTrimTest : public ::testing::Test {
protected:
    // 2 MiB with 4 KiB pages, enough for two distant reads to leave most of the file unmapped.
    static constexpr std::size_t pages = 512;
    void SetUp() override {
        char name[] = "/tmp/scrivet-working-set-XXXXXX";
        // mkstemp writes the final name into the array, so the array must be writable and the path
        // is copied only afterwards.
        fd_ = ::mkstemp(name);
        ASSERT_GE(fd_, 0);
        path_ = name;
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        size_ = pages * page;
        std::string bytes(size_, '\0');
        // Letters throughout, never zero, so a page that came back blank would change the sum.
        for (std::size_t i = 0; i < size_; ++i) bytes[i] = static_cast<char>('a' + i % 26);
        // Written a page at a time: a file system with large folios caches one large write as one
        // folio, and a read fault then maps all of it, which the prefetch test must not meet.
        for (std::size_t at = 0; at < size_; at += page) {
            ASSERT_EQ(::write(fd_, bytes.data() + at, page), static_cast<ssize_t>(page));
        }
    }
    // This also runs after a failed SetUp, so the descriptor and the path are used only if they
    // were set.
    void TearDown() override {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    // The resident KiB of the mapping that starts at `at`, from this process's smaps.
    static long residentKiB(const void* at) {
        std::ifstream file("/proc/self/smaps");
        std::ostringstream start;
        // smaps starts a header with the address in plain hexadecimal and a dash; the dash keeps a
        // longer address with the same beginning from matching.
        start << std::hex << reinterpret_cast<std::uintptr_t>(at) << "-";
        std::string line;
        bool inside = false;
        while (std::getline(file, line)) {
            // Takes the first Rss line after the matching header. The 4 skips "Rss:", and the
            // number ends at the blank before "kB".
            if (line.rfind(start.str(), 0) == 0) inside = true;
            else if (inside && line.rfind("Rss:", 0) == 0) return std::atol(line.c_str() + 4);
        }
        // Tells a mapping that was not found from one with nothing resident, which is the 0 the
        // trim tests look for.
        return -1;
    }
    static long sum(const char* bytes, std::size_t size) {
        long total = 0;
        for (std::size_t i = 0; i < size; ++i) total += bytes[i];
        return total;
    }

    int fd_ = -1;
    std::string path_;
    std::size_t size_ = 0;
};

TEST_F(WorkingSetTrimTest, AFilesPagesLeaveTheResidentMemoryAndReadBackTheSame) {
    auto* bytes = static_cast<const char*>(::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0));
    ASSERT_NE(bytes, MAP_FAILED);
    // Reading every byte also brings the pages into memory, without which there would be nothing
    // to trim.
    const long before = sum(bytes, size_);
    const long mappedKiB = residentKiB(bytes);
    ASSERT_GT(mappedKiB, 0);

    // Outside the ranges the trim may touch, the mapping stays as it was.
    const auto start = reinterpret_cast<std::uintptr_t>(bytes);
    // One range on each side, both a full file length away from the mapping, so neither touches
    // it.
    const MappedRange elsewhere[] = {{start - 2 * size_, start - size_}, {start + 2 * size_, start + 3 * size_}};
    trimWorkingSet(elsewhere);
    EXPECT_EQ(residentKiB(bytes), mappedKiB) << "a mapping outside the given ranges was let go";

    // A single byte in the middle: a range selects the mappings it overlaps and does not cut them
    // to size, so the whole mapping has to go.
    const MappedRange mine[] = {{start + size_ / 2, start + size_ / 2 + 1}};
    const auto trim = trimWorkingSet(mine);
    EXPECT_EQ(residentKiB(bytes), 0) << "the file's pages stayed mapped";
    EXPECT_GT(trim.mappings, 0u);
    EXPECT_GE(trim.residentKiB, trim.droppedKiB);
    // This read faults the pages in again from the file.
    EXPECT_EQ(sum(bytes, size_), before) << "the pages read back differently";
    ::munmap(const_cast<char*>(bytes), size_);
}

TEST_F(WorkingSetTrimTest, APrefetchMapsAgainWhatTheTrimLetGoAndNoMore) {
    auto* bytes = static_cast<const char*>(::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0));
    ASSERT_NE(bytes, MAP_FAILED);
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Two pages read, far apart: what the kernel maps around each stays well short of the whole file.
    const long first = bytes[0], last = bytes[size_ - page];
    // The amount depends on how much the kernel maps around a fault, so it is measured and used as
    // the reference instead of a fixed number.
    const long mappedKiB = residentKiB(bytes);
    ASSERT_GT(mappedKiB, 0);
    ASSERT_LT(static_cast<std::size_t>(mappedKiB), size_ / 1024) << "the kernel mapped the whole file";

    const auto start = reinterpret_cast<std::uintptr_t>(bytes);
    const MappedRange mine[] = {{start, start + size_}};
    const auto trim = trimWorkingSet(mine);
    ASSERT_EQ(residentKiB(bytes), 0);
    // The trim hands over the runs that were mapped when it let them go, and the prefetch maps
    // those again. The equal resident size on the next line shows that it did not simply load the
    // whole file.
    EXPECT_GE(prefetchWorkingSet(trim.letGo), static_cast<std::size_t>(mappedKiB));
    EXPECT_EQ(residentKiB(bytes), mappedKiB) << "the prefetch mapped other pages than the trim let go";
    EXPECT_EQ(bytes[0], first);
    EXPECT_EQ(bytes[size_ - page], last);

    // Runs no longer mapped are passed over.
    ::munmap(const_cast<char*>(bytes), size_);
    const auto unmapped = reinterpret_cast<std::uintptr_t>(bytes);
    // A plain read at these addresses would now crash the process, so the prefetch has to find out
    // first that they are gone; it reports 0.
    const MappedRange gone[] = {{unmapped, unmapped + size_}};
    EXPECT_EQ(prefetchWorkingSet(gone), 0u);
}

TEST_F(WorkingSetTrimTest, AReadOnlyMappingWithAPrivateCopyKeepsIt) {
    // As the loader leaves a library's relocated data: written while writable, then made read-only.
    auto* bytes = static_cast<char*>(::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd_, 0));
    ASSERT_NE(bytes, MAP_FAILED);
    // Each write gives the process its own copy of one page; the file keeps its letters.
    bytes[0] = 'Z';
    bytes[size_ - 1] = 'Y';
    // The mapping now looks like a droppable one in everything but its count of anonymous memory.
    ASSERT_EQ(::mprotect(bytes, size_, PROT_READ), 0);

    const auto start = reinterpret_cast<std::uintptr_t>(bytes);
    const MappedRange mine[] = {{start, start + size_}};
    trimWorkingSet(mine);
    // If the copy had been dropped, the file's 'a' would be read here instead.
    EXPECT_EQ(bytes[0], 'Z') << "the private copy was thrown away";
    EXPECT_EQ(bytes[size_ - 1], 'Y');
    ::munmap(bytes, size_);
}

} // namespace
} // namespace scrivet
