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
#include <system_error>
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
        if (::stat(path.c_str(), &st) != 0) return 0;
        return st.st_mode & 07777;
    }
    // Writes a file the plain way, as the state a failed replacement must leave alone.
    void plant(const fs::path& path, const std::string& bytes) { temporary.write(path.lexically_relative(folder), bytes); }

    testsupport::TemporaryDirectory temporary;
    const fs::path folder = temporary.path();
};

TEST_F(AtomicFileTest, WritesAndReplacesWithoutLeavingTemporaryFiles) {
    const auto path = folder / "settings.json";
    EXPECT_EQ(AtomicFile::read(path), std::nullopt);
    AtomicFile::write(path, "first");
    EXPECT_EQ(AtomicFile::read(path), "first");
    const std::string binary("a\0b\xFF", 4);
    AtomicFile::write(path, binary);
    EXPECT_EQ(AtomicFile::read(path), binary);
    AtomicFile::write(path, "");
    EXPECT_EQ(AtomicFile::read(path), "");
    const std::string large(3 * 1024 * 1024 + 17, 'x');
    AtomicFile::write(path, large);
    EXPECT_EQ(AtomicFile::read(path), large);
    EXPECT_THAT(names(), ElementsAre("settings.json"));
}

TEST_F(AtomicFileTest, ModeIsExactlyTheOneAskedWhateverTheUmask) {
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
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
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
    const auto path = folder / std::string(250, 'n');
    AtomicFile::write(path, "long");
    EXPECT_EQ(AtomicFile::read(path), "long");
    EXPECT_EQ(names().size(), 1u);
}

TEST_F(AtomicFileTest, ReadingAFolderThrows) {
    EXPECT_THROW(AtomicFile::read(folder), std::system_error);
}

TEST_F(AtomicFileTest, MoveAsideKeepsEveryCorruptCopy) {
    const auto path = folder / "dictionary.json";
    plant(path, "garbage 1");
    const auto first = AtomicFile::moveAside(path);
    plant(path, "garbage 2");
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
    EXPECT_THROW(AtomicFile::moveAside(path), std::system_error);
}

TEST_F(AtomicFileTest, SyncDirectoryNeedsAFolder) {
    EXPECT_NO_THROW(AtomicFile::syncDirectory(folder));
    EXPECT_THROW(AtomicFile::syncDirectory(folder / "absent"), std::system_error);
}

} // namespace
} // namespace scrivet
