/*
 * Runs AtomicFile against a real temporary folder: replacing files, reading within a bound,
 * setting corrupt files aside, and clearing temporaries left by a writer that died. Many tests set
 * up their starting state with plant() instead of AtomicFile::write, then check the bytes and also
 * the folder's listing, where a leftover temporary would show. Failures are provoked through the
 * system itself, such as a rename onto a non-empty folder or a lowered file size limit. Umask,
 * limits and signal handlers belong to the whole process, so a test that changes them in its own
 * process puts them back.
 */
#include "ScrivetCore/Support/AtomicFile.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace scrivet {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class AtomicFileTest : public ::testing::Test {
protected:
    // The names in the folder, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    static mode_t modeOf(const fs::path& path) {
        struct stat st {};
        // A file that can't be examined reports mode 0, which matches none of the modes the tests
        // ask for, so a missing file fails the comparison.
        if (::stat(path.c_str(), &st) != 0) return 0;
        return st.st_mode & 07777;
    }
    // Writes a file the plain way, as the state a failed replacement must leave alone.
    void plant(const fs::path& path, const std::string& bytes) { temporary.write(path.lexically_relative(folder), bytes); }

    testsupport::TemporaryDirectory temporary;
    // Must stay declared after temporary: members are initialised in declaration order, and this
    // one calls path() on it.
    const fs::path folder = temporary.path();
};

TEST_F(AtomicFileTest, WritesAndReplacesWithoutLeavingTemporaryFiles) {
    const auto path = folder / "settings.json";
    EXPECT_EQ(AtomicFile::read(path), std::nullopt);
    AtomicFile::write(path, "first");
    EXPECT_EQ(AtomicFile::read(path), "first");
    // The explicit length keeps the zero byte: the string is a, NUL, b, 0xFF. Built from the
    // literal alone it would stop at the NUL and hold one byte.
    const std::string binary("a\0b\xFF", 4);
    AtomicFile::write(path, binary);
    EXPECT_EQ(AtomicFile::read(path), binary);
    AtomicFile::write(path, "");
    EXPECT_EQ(AtomicFile::read(path), "");
    // 3 MiB and 17 bytes, 3145745 in all, is an odd number, so copying it through a buffer of even
    // size ends with a partly filled chunk.
    const std::string large(3 * 1024 * 1024 + 17, 'x');
    AtomicFile::write(path, large);
    EXPECT_EQ(AtomicFile::read(path), large);
    EXPECT_THAT(names(), ElementsAre("settings.json"));
}

TEST_F(AtomicFileTest, ModeIsExactlyTheOneAskedWhateverTheUmask) {
    // A umask takes bits away from the mode given when a file is created: 0644 under 0777 would
    // come out as 0. The same path is written in each round, so the mode of the file being
    // replaced must not carry over either.
    for (const mode_t umaskValue : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0777}}) {
        const mode_t saved = ::umask(umaskValue);
        for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0644}, mode_t{0755}}) {
            const auto path = folder / "file";
            AtomicFile::write(path, "x", mode);
            EXPECT_EQ(modeOf(path), mode) << std::oct << "umask " << umaskValue << " mode " << mode;
        }
        ::umask(saved);
    }
    AtomicFile::write(folder / "default", "x");
    EXPECT_EQ(modeOf(folder / "default"), 0600u);
}

TEST_F(AtomicFileTest, FailedRenameLeavesTheTargetAndNoTemporary) {
    // A non-empty folder can't be replaced by a file.
    const auto target = folder / "store";
    fs::create_directory(target);
    plant(target / "inside", "kept");
    try {
        AtomicFile::write(target, "new");
        FAIL() << "replacing a folder succeeded";
    } catch (const std::system_error& e) {
        EXPECT_THAT(e.what(), HasSubstr(target.string()));
    }
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(AtomicFile::read(target / "inside"), "kept");
    EXPECT_THAT(names(), ElementsAre("store"));
}

TEST_F(AtomicFileTest, FailedWriteLeavesTheOldFileIntact) {
    const auto path = folder / "journal";
    plant(path, "old contents");
    // The write of the temporary file runs into the file size limit: EFBIG rather than a signal.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as saved, because a process without
    // privileges could not raise it again afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The error is kept and checked after the limit is back, since the limit applies to any file
    // this process writes, including a redirected test log.
    std::error_code error;
    try {
        AtomicFile::write(path, std::string(64 * 1024, 'n'));
    } catch (const std::system_error& e) {
        error = e.code();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(error, std::errc::file_too_large);
    EXPECT_EQ(AtomicFile::read(path), "old contents");
    EXPECT_THAT(names(), ElementsAre("journal"));
}

TEST_F(AtomicFileTest, MissingFolderFailsWithoutCreatingAnything) {
    EXPECT_THROW(AtomicFile::write(folder / "absent" / "file", "x"), std::system_error);
    EXPECT_TRUE(names().empty());
}

TEST_F(AtomicFileTest, LongFileNamesStillGetATemporaryBeside) {
    // The name alone fits the usual limit of 255 bytes, but a dot, the 250 letters, ".tmp-" and a
    // 36-character UUID would make 292, so the temporary can't simply carry the full name.
    const auto path = folder / std::string(250, 'n');
    AtomicFile::write(path, "long");
    EXPECT_EQ(AtomicFile::read(path), "long");
    EXPECT_EQ(names().size(), 1u);
}

TEST_F(AtomicFileTest, ReadingAFolderThrows) {
    EXPECT_THROW(AtomicFile::read(folder), std::system_error);
}

TEST_F(AtomicFileTest, ReadRefusesWhatIsNotARegularFileWithoutWaitingAndFollowsLinksToFiles) {
    // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero has no end,
    // so a read that did not check the file type would hang or run up to its bound.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    fs::create_directory(folder / "folder");
    fs::create_symlink("/dev/zero", folder / "zero");
    fs::create_symlink(folder / "fifo", folder / "link-to-fifo");
    fs::create_symlink(folder / "folder", folder / "link-to-folder");
    for (const char* name : {"fifo", "folder", "zero", "link-to-fifo", "link-to-folder"}) {
        try {
            (void)AtomicFile::read(folder / name);
            ADD_FAILURE() << "read " << name;
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::errc::invalid_argument) << name;
            EXPECT_THAT(e.what(), HasSubstr("not a regular file")) << name;
        }
    }
    EXPECT_THROW(AtomicFile::read("/dev/null"), std::system_error);

    plant(folder / "real", "contents");
    fs::create_symlink(folder / "real", folder / "link-to-real");
    EXPECT_EQ(AtomicFile::read(folder / "link-to-real"), "contents");
    // Nothing was created under this name, so this is the missing-file case: an empty optional,
    // not an exception.
    EXPECT_EQ(AtomicFile::read(folder / "dangling-link-target"), std::nullopt);
}

TEST_F(AtomicFileTest, ReadIsBoundedInBytes) {
    const auto path = folder / "file";
    const std::uintmax_t bound = 100000; // more than one read's buffer
    // The bound is inclusive: 100000 bytes pass with a bound of 100000 and 100001 are refused. A
    // bound of 0 still admits an empty file.
    const struct {
        std::uintmax_t size;
        std::size_t maxBytes;
        bool refused;
    } cases[] = {
        {0, 0, false},
        {1, 0, true},
        {bound, bound, false},
        {bound + 1, bound, true},
        {AtomicFile::defaultMaxReadBytes, AtomicFile::defaultMaxReadBytes, false},
        {AtomicFile::defaultMaxReadBytes + 1, AtomicFile::defaultMaxReadBytes, true},
        {std::uintmax_t{1} << 40, AtomicFile::defaultMaxReadBytes, true}, // a terabyte, sparse
    };
    for (const auto& c : cases) {
        plant(path, "");
        // Resizing sets the length without writing data, so on a file system with sparse files
        // even the terabyte row takes almost no space.
        fs::resize_file(path, c.size);
        try {
            const auto bytes = AtomicFile::read(path, c.maxBytes);
            EXPECT_FALSE(c.refused) << c.size;
            EXPECT_EQ(bytes->size(), c.size);
        } catch (const std::system_error& e) {
            EXPECT_TRUE(c.refused) << c.size << ": " << e.what();
            EXPECT_EQ(e.code(), std::errc::file_too_large);
        }
        EXPECT_EQ(fs::file_size(path), c.size);
    }
    // A file whose size says nothing of what it yields (its stat size is 0) is bounded while it is read.
    EXPECT_EQ(fs::file_size("/proc/self/status"), 0u);
    // With a reported size of 0 a check made before reading would let this through; the refusal
    // has to come once more than 16 bytes have arrived.
    try {
        (void)AtomicFile::read("/proc/self/status", 16);
        ADD_FAILURE() << "read past the bound";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::file_too_large);
    }
    EXPECT_THAT(AtomicFile::read("/proc/self/status").value(), HasSubstr("Pid:"));
}

TEST_F(AtomicFileTest, MoveAsideKeepsEveryCorruptCopy) {
    const auto path = folder / "dictionary.json";
    plant(path, "garbage 1");
    const auto first = AtomicFile::moveAside(path);
    plant(path, "garbage 2");
    // Both moves normally fall within the same second, so a time in whole seconds would not keep
    // the two names apart.
    const auto second = AtomicFile::moveAside(path);
    EXPECT_NE(first, second);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(AtomicFile::read(first), "garbage 1");
    EXPECT_EQ(AtomicFile::read(second), "garbage 2");
    for (const auto& moved : {first, second}) {
        EXPECT_EQ(moved.parent_path(), folder);
        EXPECT_THAT(moved.filename().string(), StartsWith("dictionary.json.corrupt-"));
        EXPECT_EQ(moved.filename().string().find(':'), std::string::npos);
    }
    // Both copies have been moved away by now, so there is no file left to move and the call
    // throws.
    EXPECT_THROW(AtomicFile::moveAside(path), std::system_error);
}

TEST_F(AtomicFileTest, RemovesOnlyTheStaleTemporariesOfItsOwnFile) {
    const auto path = folder / "dictionary.json";
    const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // The names to remove have the form of a dot, the file's name, ".tmp-" and a lowercase UUID.
    // The rows to keep include near misses: one character too many or too few, a g where a hex
    // digit belongs, an x in place of a hyphen, a missing or doubled leading dot, and the
    // temporary of another file.
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {".dictionary.json.tmp-" + uuid, true},
        {".dictionary.json.tmp-9b2c1a7e-0d3f-4c5e-8a6b-1f2e3d4c5b6a", true},
        {"dictionary.json", false},
        {".dictionary.json.tmp-0F8FAD5B-D9CB-469F-A165-70867728950E", false}, // write() names are lowercase
        {".dictionary.json.tmp-" + uuid + "x", false},
        {".dictionary.json.tmp-" + uuid.substr(1), false},
        {".dictionary.json.tmp-", false},
        {".dictionary.json.tmp-0f8fad5b-d9cb-469f-a165-70867728950g", false},
        {".dictionary.json.tmp-0f8fad5bxd9cb-469f-a165-70867728950e", false},
        {"dictionary.json.tmp-" + uuid, false},
        {"..dictionary.json.tmp-" + uuid, false},
        {".dictionary.jsonx.tmp-" + uuid, false},
        {".x.dictionary.json.tmp-" + uuid, false},
        {".dictionary-delete-intents.json.tmp-" + uuid, false},
        {"dictionary.json.corrupt-2026-12-12T05-37-11Z", false},
        {".dictionary.json.swp", false},
    };
    for (const auto& c : cases) plant(folder / c.name, "bytes");
    // A folder of a temporary's name, and a temporary of the same name in another folder, are no one's.
    fs::create_directory(folder / (".dictionary.json.tmp-" + std::string("1c0c1b8e-59a5-4a3e-9b8f-7d6c5b4a3f2e")));
    plant(folder / "sub" / (".dictionary.json.tmp-" + uuid), "bytes");

    // The count is that of the two rows marked true; the folder with a matching name is neither
    // counted nor removed. A repeated call finds nothing, and a missing parent folder gives 0
    // instead of an exception.
    EXPECT_EQ(AtomicFile::removeStaleTemporaries(path), 2u);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(folder / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(folder / ".dictionary.json.tmp-1c0c1b8e-59a5-4a3e-9b8f-7d6c5b4a3f2e"));
    EXPECT_TRUE(fs::exists(folder / "sub" / (".dictionary.json.tmp-" + uuid)));
    EXPECT_EQ(AtomicFile::removeStaleTemporaries(path), 0u);
    EXPECT_EQ(AtomicFile::removeStaleTemporaries(folder / "absent" / "dictionary.json"), 0u);
}

TEST_F(AtomicFileTest, TemporariesOfAWriterThatDiedAreFoundAndRemoved) {
    // The 250-letter name covers a temporary whose name can't hold the file's full name: removal
    // must still recognise it as belonging to this file.
    for (const std::string& name : {std::string("dictionary.json"), std::string(250, 'n')}) {
        const auto path = folder / name;
        plant(path, "old contents");
        // A child process dies part-way through writing the temporary file, as a killed app would: the
        // kernel ends it inside the write past its file size limit (no handler a sanitizer could defer
        // until the writer has cleaned up, no core file).
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_DFL);
            const struct rlimit noCore {};
            ::setrlimit(RLIMIT_CORE, &noCore);
            struct rlimit small {};
            ::getrlimit(RLIMIT_FSIZE, &small);
            // Set after the fork, the limit binds the child alone, so the parent has nothing to
            // restore. The write of 65536 bytes crosses it after 4096.
            small.rlim_cur = 4096;
            ::setrlimit(RLIMIT_FSIZE, &small);
            // A child that survives the write must not return into the test runner and go on with
            // the tests. It leaves through _exit, which skips exit handlers and the flushing of
            // buffers copied from the parent, and the parent then sees an exit where it requires a
            // signal.
            try {
                AtomicFile::write(path, std::string(64 * 1024, 'n'));
            } catch (...) {
            }
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the writer did not die mid-write";
        // The old file and the abandoned temporary: this proves there is something to clean up
        // before the removal is judged.
        ASSERT_EQ(names().size(), 2u) << name;

        EXPECT_EQ(AtomicFile::removeStaleTemporaries(path), 1u) << name;
        EXPECT_THAT(names(), ElementsAre(name));
        EXPECT_EQ(AtomicFile::read(path), "old contents");
        // Empties the folder, so that the next round's count of two names holds again.
        fs::remove(path);
    }
}

TEST_F(AtomicFileTest, SyncDirectoryNeedsAFolder) {
    EXPECT_NO_THROW(AtomicFile::syncDirectory(folder));
    // A missing folder is an error here, whereas removeStaleTemporaries answers 0 for one.
    EXPECT_THROW(AtomicFile::syncDirectory(folder / "absent"), std::system_error);
}

} // namespace
} // namespace scrivet
