/*
 * Exercises a JSON file that keeps a list of entry ids for one owner, using real files in a
 * temporary folder. The tests put a file in place through persist or as raw bytes, then compare
 * what load returns with what is left on disk. Both sides matter because load also cleans up: a
 * file it rejects is gone from its path afterwards, so a second load cannot bring the ids back.
 * Persist is held to all or nothing, meaning that a failed write leaves the earlier bytes and no
 * temporary file.
 */
#include "Support/EntryFixtures.hpp"
#include "Support/FileFaults.hpp"
#include "Support/TemporaryDirectory.hpp"

#include "ScrivetCore/Dictionary/DictionaryDeleteLedgerFile.hpp"
#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Json.hpp"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace scrivet {
namespace {

namespace Ledger = DictionaryDeleteLedgerFile;
using testing::namesIn;
using testsupport::TemporaryDirectory;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class DeleteLedgerTest : public ::testing::Test {
protected:
    // Must stay declared before path, whose initializer calls folder.path(); members are
    // initialised in declaration order.
    TemporaryDirectory folder;
    std::filesystem::path path = folder.path() / "dictionary-delete-intents.json";

    // Reads the bytes without going through load, so looking at the file cannot trigger load's own
    // removal of it.
    Json stored() const { return Json::parse(AtomicFile::read(path).value()); }
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before the next call reads them.
    void writeRaw(const std::string& bytes) const { std::ofstream(path, std::ios::binary) << bytes; }
};

TEST_F(DeleteLedgerTest, PersistsDistinctSortedIdsForOneOwnerAndDiscardsThemForAnother) {
    EXPECT_EQ(Ledger::filename, "dictionary-delete-intents.json");
    // Four ids go in and two are stored: the duplicate is dropped and the rest are sorted before
    // writing.
    Ledger::persist({"term:b", "term:a", "term:b", ""}, "u1", path);
    const auto json = stored();
    EXPECT_EQ(json, Json::parse(R"({"schemaVersion":1,"ownerID":"u1","entryIDs":["term:a","term:b"]})"));

    EXPECT_THAT(Ledger::load(path, "u1"), ElementsAre("term:a", "term:b"));
    EXPECT_TRUE(std::filesystem::exists(path));
    // Asking for another owner's ids deletes the file, so the load for u1 has to come first.
    EXPECT_THAT(Ledger::load(path, "u2"), IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_THAT(Ledger::load(path, "u1"), IsEmpty()); // discarded for good
}

TEST_F(DeleteLedgerTest, EmptyOwnerWritesNothingAndLoadsNothing) {
    Ledger::persist({"term:a"}, "u1", path);
    const auto before = AtomicFile::read(path);
    // The owner is checked before anything is written, which is why the u1 ledger must still have
    // the same bytes.
    EXPECT_THROW(Ledger::persist({"term:b"}, "", path), Ledger::MissingOwner);
    EXPECT_EQ(AtomicFile::read(path), before);

    // An empty owner on load is treated like a mismatch: the ledger of u1 is removed too.
    EXPECT_THAT(Ledger::load(path, ""), IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(DeleteLedgerTest, InvalidFilesLoadEmptyAndAreRemoved) {
    // One bad part spoils the whole file: the second case holds a usable id but still yields
    // nothing. 1e400 exceeds the range of a double, which nlohmann's parser reports as
    // out_of_range rather than as a syntax error, and it counts even under an unknown key.
    const std::string cases[] = {
        R"({"schemaVersion":2,"ownerID":"u1","entryIDs":["term:a"]})",
        R"({"schemaVersion":1,"ownerID":"u1","entryIDs":["term:a",3]})",
        R"({"schemaVersion":1,"ownerID":"u1"})",
        R"({"schemaVersion":"1","ownerID":"u1","entryIDs":[]})",
        R"({"schemaVersion":1,"ownerID":null,"entryIDs":[]})",
        R"([1])",
        "not json",
        R"({"schemaVersion":1e400,"ownerID":"u1","entryIDs":["term:a"]})",
        R"({"schemaVersion":1,"ownerID":"u1","entryIDs":["term:a"],"extra":-1E401})",
    };
    for (const auto& bytes : cases) {
        writeRaw(bytes);
        EXPECT_THAT(Ledger::load(path, "u1"), IsEmpty()) << bytes;
        EXPECT_FALSE(std::filesystem::exists(path)) << bytes;
    }
    // The last case was removed by its load, so nothing exists at the path here.
    EXPECT_THAT(Ledger::load(path, "u1"), IsEmpty()); // a missing file is no error
}

TEST_F(DeleteLedgerTest, LoadRemovesTheStaleTemporariesOfItsOwnFileOnly) {
    const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    Ledger::persist({"term:a"}, "u1", path);
    // A leftover is recognised by a dot, the ledger's file name, ".tmp-" and a UUID. The second
    // file differs only in the base name and must survive, since it belongs to another file in the
    // same folder.
    std::ofstream(folder.path() / (".dictionary-delete-intents.json.tmp-" + uuid)) << "{";
    std::ofstream(folder.path() / (".dictionary.json.tmp-" + uuid)) << "{";
    EXPECT_THAT(Ledger::load(path, "u1"), ElementsAre("term:a"));
    EXPECT_THAT(namesIn(folder.path()), ElementsAre(".dictionary.json.tmp-" + uuid, "dictionary-delete-intents.json"));
}

TEST_F(DeleteLedgerTest, WhatIsNotARegularFileLoadsEmptyUnreadAndIsMovedAsideNotDeleted) {
    // Opening a FIFO for reading blocks until a writer appears, so load has to look at the file
    // type before it opens the path.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_THAT(Ledger::load(path, "u1"), IsEmpty());
    auto names = namesIn(folder.path());
    ASSERT_EQ(names.size(), 1u);
    // The new name is left open; what counts is that one node remains and is still a FIFO.
    // symlink_status is used because it does not follow links.
    EXPECT_EQ(std::filesystem::symlink_status(folder.path() / names[0]).type(), std::filesystem::file_type::fifo);

    std::filesystem::remove(folder.path() / names[0]);
    // /dev/zero never ends, so a load that followed the link would keep reading. The link itself
    // must survive with its target unchanged.
    std::filesystem::create_symlink("/dev/zero", path);
    EXPECT_THAT(Ledger::load(path, "u1"), IsEmpty());
    names = namesIn(folder.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(std::filesystem::read_symlink(folder.path() / names[0]), "/dev/zero");

    // The next commit writes a ledger of its own.
    Ledger::persist({"term:a"}, "u1", path);
    EXPECT_THAT(Ledger::load(path, "u1"), ElementsAre("term:a"));
}

TEST_F(DeleteLedgerTest, AnOversizeFileLoadsEmptyUnreadAndIsRemoved) {
    writeRaw(R"({"schemaVersion":1,"ownerID":"u1","entryIDs":["term:a"]})");
    // One byte over the limit. resize_file pads with zero bytes, so the file still begins with a
    // valid ledger. Unlike the FIFO, it is deleted rather than moved aside.
    std::filesystem::resize_file(path, Ledger::maxFileBytes + 1);
    EXPECT_THAT(Ledger::load(path, "u1"), IsEmpty());
    EXPECT_THAT(namesIn(folder.path()), IsEmpty());
}

TEST_F(DeleteLedgerTest, LoadCleansStoredIdsAndKeepsTheFile) {
    // Duplicates and order are repaired on load as they are in persist, and an unknown key with a
    // harmless value is tolerated, so none of this makes the file invalid.
    writeRaw(R"({"entryIDs":["term:b","","term:a","term:b"],"ownerID":"u1","schemaVersion":1,"extra":0})");
    EXPECT_THAT(Ledger::load(path, "u1"), ElementsAre("term:a", "term:b"));
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(DeleteLedgerTest, EmptyListIsAValidLedger) {
    Ledger::persist({}, "anon", path);
    // No ids is stored as an empty array, not as a missing key, which load would reject.
    EXPECT_EQ(stored()["entryIDs"], Json::array());
    EXPECT_THAT(Ledger::load(path, "anon"), IsEmpty());
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(DeleteLedgerTest, CommitCreatesTheFolderAndLeavesAnOwnerOnlyFileWhateverTheUmask) {
    // Mask 0777 strips every permission bit from newly created files and folders, so the expected
    // 0600 cannot come from creation modes alone.
    for (const mode_t mask : {mode_t(0), mode_t(077), mode_t(0777)}) {
        const auto nested = folder.path() / ("mask" + std::to_string(mask)) / "support" / std::string(Ledger::filename);
        // The umask belongs to the whole process, so it is put back before the checks run.
        const mode_t previous = ::umask(mask);
        Ledger::persist({"term:a"}, "u1", nested);
        ::umask(previous);
        struct stat info {};
        ASSERT_EQ(::stat(nested.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << mask;
        EXPECT_THAT(namesIn(nested.parent_path()), ElementsAre(std::string(Ledger::filename))) << mask;
    }
}

TEST_F(DeleteLedgerTest, FailedCommitsLeaveThePreviousLedgerAndNoTemporaryFile) {
    Ledger::persist({"term:a"}, "u1", path);
    const auto previous = AtomicFile::read(path);
    {
        // Leaves room for four bytes more than the old ledger, while the hundred ids alone take
        // 690, so the write must fail. The block ends the limit before the checks.
        testing::FileSizeLimit limit(previous->size() + 4);
        std::vector<std::string> many;
        for (int i = 0; i < 100; ++i) many.push_back("term:" + std::to_string(i));
        EXPECT_THROW(Ledger::persist(many, "u1", path), std::system_error);
    }
    EXPECT_EQ(AtomicFile::read(path), previous);
    EXPECT_THAT(namesIn(folder.path()), ElementsAre(std::string(Ledger::filename)));

    // The rename fails when a folder holds the ledger's name.
    const auto blocked = folder.path() / "blocked" / std::string(Ledger::filename);
    // The subfolder keeps the directory at the target from being empty, so a rename cannot replace
    // it.
    std::filesystem::create_directories(blocked / "inside");
    EXPECT_THROW(Ledger::persist({"term:a"}, "u1", blocked), std::system_error);
    EXPECT_THAT(namesIn(blocked.parent_path()), ElementsAre(std::string(Ledger::filename)));

    // The folder cannot be created under a file.
    const auto underFile = path / "sub" / std::string(Ledger::filename);
    // path is a regular file here, so creating a folder below it fails, and the ledger in it must
    // stay intact.
    EXPECT_THROW(Ledger::persist({"term:a"}, "u1", underFile), std::system_error);
    EXPECT_EQ(AtomicFile::read(path), previous);
}

TEST_F(DeleteLedgerTest, PersistHandsTheBytesToTheCommitAndPassesItsErrorOn) {
    std::string committed;
    // The fourth argument takes over the writing: it receives the finished bytes and the target,
    // and no file appears unless it makes one. What it throws reaches the caller with its type
    // kept.
    Ledger::persist({"term:a"}, "u1", path, [&](std::string_view bytes, const std::filesystem::path& target) {
        EXPECT_EQ(target, path);
        committed = bytes;
    });
    EXPECT_EQ(Json::parse(committed)["ownerID"], "u1");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_THROW(Ledger::persist({"term:a"}, "u1", path,
                                 [](std::string_view, const std::filesystem::path&) { throw std::runtime_error("disk"); }),
                 std::runtime_error);
}

} // namespace
} // namespace scrivet
