/*
 * Checks how a dictionary is kept on disk by saving to and loading from real temporary folders.
 * The tests look past the returned value at the bytes, permission bits and folder listing, where a
 * leftover temporary or a lost damaged file would show. The usual path is to save or plant
 * something at file.path(), call load, then check both the dictionary and movedAside, which holds
 * the new path of content that could not be used. The closing tests make save fail and check that
 * what stood at the path is still there.
 */
#include "Support/ChildProcess.hpp"
#include "Support/EntryFixtures.hpp"
#include "Support/FileFaults.hpp"
#include "Support/TemporaryDirectory.hpp"

#include "ScrivetCore/Dictionary/UserDictionaryFile.hpp"
#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace scrivet {
namespace {

using testing::confusion;
using testing::learnedEntry;
using testing::t0;
using testing::namesIn;
using testsupport::TemporaryDirectory;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A failed read turns into the text "<missing>", so a comparison fails with a readable value
// instead of touching an empty result.
std::string contents(const std::filesystem::path& path) { return AtomicFile::read(path).value_or("<missing>"); }

// Bypasses save to plant bytes that save would not produce. The temporary stream closes at the end
// of the statement, so the data is flushed before the next line reads the file.
void writeRaw(const std::filesystem::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The two entries are built to survive load's normalization unchanged, because tests compare the
// loaded dictionary with this one. A learned entry keeps a variant only when a confusion backs it,
// hence "vela drome" in both places, and its 0.5 stays below the 0.59 cap that a learning policy
// brings. The slash and the extra 250 ms exercise slash escaping and fractional dates.
UserDictionary sampleDictionary() {
    auto manual = learnedEntry("AC/DC", 1.0, t0 + std::chrono::milliseconds(250));
    manual.provenance = EntryProvenance::manual;
    manual.variants = {"acdc"};
    auto learned = learnedEntry("Velodrome", 0.5);
    learned.confusions = std::vector{confusion("vela drome", 2, t0)};
    learned.variants = {"vela drome"};
    learned.learningPolicy = "alias";
    learned.authorityEvents = std::vector<std::string>{"take-1"};
    return UserDictionary({manual, learned});
}

class UserDictionaryFileTest : public ::testing::Test {
protected:
    // Must stay declared before file: members are initialized in declaration order, and file's
    // initializer reads folder.path().
    TemporaryDirectory folder;
    UserDictionaryFile file{folder.path()};
};

TEST_F(UserDictionaryFileTest, SavesAndLoadsTheDictionaryOwnerReadableOnly) {
    EXPECT_EQ(file.path(), folder.path() / "dictionary.json");
    // A file that was never written is a normal start, not damage: the result is empty and nothing
    // is moved aside.
    const auto missing = file.load();
    EXPECT_TRUE(missing.dictionary.entries().empty());
    EXPECT_FALSE(missing.movedAside);

    file.save(sampleDictionary());
    struct stat info {};
    ASSERT_EQ(::stat(file.path().c_str(), &info), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions; 0600 is read and
    // write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto loaded = file.load();
    EXPECT_FALSE(loaded.movedAside);
    EXPECT_EQ(loaded.dictionary, sampleDictionary());
    // An exact listing also proves that save left no temporary file behind.
    EXPECT_THAT(namesIn(folder.path()), ElementsAre("dictionary.json"));
}

TEST_F(UserDictionaryFileTest, CreatesAMissingFolder) {
    // Neither "a" nor "b" exists yet, so save has to create both levels.
    const UserDictionaryFile nested(folder.path() / "a" / "b");
    nested.save(sampleDictionary());
    EXPECT_EQ(nested.load().dictionary, sampleDictionary());
}

TEST_F(UserDictionaryFileTest, IndependentParserFindsTheStoredKeysAndDateForm) {
    file.save(sampleDictionary());
    // Reading the file with Python's parser catches a mistake that encoder and decoder share and
    // that a round trip would hide. The entries array is flat, key then entry, so the slices
    // [0::2] and [1::2] pair them up again. Key lists are printed in document order, which lets
    // the expected text check the sorting too.
    const std::string script = R"(
import json, sys
raw = open(sys.argv[1], encoding='utf-8').read()
doc = json.loads(raw)
print('top', ','.join(doc.keys()))
pairs = doc['entries']
print('pairs', len(pairs) % 2 == 0)
for key, entry in zip(pairs[0::2], pairs[1::2]):
    print('key', ','.join(key.keys()), key['raw'] == entry['id']['raw'])
    print('entry', entry['canonical'], ','.join(entry.keys()))
    print('dates', type(entry['createdAt']).__name__, entry['createdAt'], type(entry['lastSeenAt']).__name__)
    for c in entry.get('confusions', []):
        print('confusion', ','.join(c.keys()), type(c['lastSeenAt']).__name__)
print('slash', '\\/' in raw, '\n' in raw)
)";
    const auto python = testsupport::runPythonSource(script, {file.path().string()});
    ASSERT_EQ(python.status, 0) << python.out << python.err;
    // Python reports float only for a number written with a fraction or exponent, so a whole
    // second must be stored as 1700000000.0. The last line says that the slash is escaped and that
    // the text holds no newline.
    EXPECT_EQ(python.out,
              "top entries\n"
              "pairs True\n"
              "key raw True\n"
              "entry AC/DC canonical,confirmations,createdAt,id,lastSeenAt,pinnedReplacement,provenance,reverts,score,"
              "variants\n"
              "dates float 1700000000.25 float\n"
              "key raw True\n"
              "entry Velodrome authorityEvents,canonical,confirmations,confusions,createdAt,id,lastSeenAt,learningPolicy,"
              "pinnedReplacement,provenance,reverts,score,variants\n"
              "dates float 1700000000.0 float\n"
              "confusion count,heard,lastSeenAt float\n"
              "slash True False\n");
}

TEST_F(UserDictionaryFileTest, UndecodableFileIsMovedAsideLoggedAndSurvivesTheNextSave) {
    // Valid JSON of the wrong shape: a key with no entry after it, which is the odd count the log
    // message reports as "holds 1 elements".
    writeRaw(file.path(), "{\"entries\":[{\"raw\":\"term:a\"}]}");
    ScopedMemoryLog log;
    const auto loaded = file.load();
    EXPECT_TRUE(loaded.dictionary.entries().empty());
    ASSERT_TRUE(loaded.movedAside);
    EXPECT_THAT(loaded.movedAside->filename().string(), StartsWith("dictionary.json.corrupt-"));
    EXPECT_EQ(contents(*loaded.movedAside), "{\"entries\":[{\"raw\":\"term:a\"}]}");
    EXPECT_TRUE(log.sink().contains("moved aside"));
    EXPECT_TRUE(log.sink().contains("holds 1 elements"));

    file.save(sampleDictionary());
    // The save goes to the original name, so the damaged bytes stay available under the other one.
    EXPECT_EQ(contents(*loaded.movedAside), "{\"entries\":[{\"raw\":\"term:a\"}]}");
    EXPECT_EQ(namesIn(folder.path()).size(), 2u);
}

TEST_F(UserDictionaryFileTest, NumbersBeyondADoubleAreDamageMovedAsideAndTheNextLoadSucceeds) {
    // The largest double is about 1.8e308, so 1e400 and 1E401 cannot be represented. The third
    // case puts the number outside the entries, and the whole file still counts as damaged.
    const std::string cases[] = {
        "[1e400]",
        R"({"entries":[{"raw":"term:a"},{"score":-1e400}]})",
        R"({"entries":[],"version":1E401})",
    };
    for (const auto& bytes : cases) {
        writeRaw(file.path(), bytes);
        const auto loaded = file.load();
        EXPECT_TRUE(loaded.dictionary.entries().empty()) << bytes;
        ASSERT_TRUE(loaded.movedAside) << bytes;
        EXPECT_EQ(contents(*loaded.movedAside), bytes);
        // The first load took the bad file out of the way, so the second finds no file and reports
        // nothing.
        const auto next = file.load();
        EXPECT_FALSE(next.movedAside) << bytes;
        EXPECT_TRUE(next.dictionary.entries().empty()) << bytes;
        std::filesystem::remove(*loaded.movedAside);
    }
}

TEST_F(UserDictionaryFileTest, LoadRemovesTheStaleTemporariesOfItsOwnFileOnly) {
    // Three near misses share the folder: this file's temporary with a UUID suffix, another file's
    // temporary with the same suffix, and a name with this file's prefix but no UUID. Only the
    // first may be deleted.
    const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    writeRaw(folder.path() / (".dictionary.json.tmp-" + uuid), "{\"entries\":[");
    writeRaw(folder.path() / (".dictionary-delete-intents.json.tmp-" + uuid), "{");
    writeRaw(folder.path() / ".dictionary.json.tmp-notes", "mine");
    // The first load, before any save: the file itself is missing.
    EXPECT_FALSE(file.load().movedAside);
    // ElementsAre checks the order as well, and the names are expected in byte order, where '-'
    // comes before '.'.
    EXPECT_THAT(namesIn(folder.path()), ElementsAre(".dictionary-delete-intents.json.tmp-" + uuid, ".dictionary.json.tmp-notes"));

    // The second round repeats the cleanup with a real file present, which must load normally and
    // stay.
    file.save(sampleDictionary());
    writeRaw(folder.path() / (".dictionary.json.tmp-" + uuid), "{\"entries\":[");
    EXPECT_EQ(file.load().dictionary, sampleDictionary());
    EXPECT_THAT(namesIn(folder.path()), ElementsAre(".dictionary-delete-intents.json.tmp-" + uuid,
                                                    ".dictionary.json.tmp-notes", "dictionary.json"));
}

TEST_F(UserDictionaryFileTest, UnreadableFileIsMovedAside) {
    std::filesystem::create_directory(file.path()); // reading a folder fails
    const auto loaded = file.load();
    ASSERT_TRUE(loaded.movedAside);
    // The folder is moved as it is, without being replaced by a file.
    EXPECT_TRUE(std::filesystem::is_directory(*loaded.movedAside));
    EXPECT_FALSE(std::filesystem::exists(file.path()));
}

// What a store may find where its file belongs that is no file to read: each is refused unread and
// its entry moved aside whole (a link stays a link to its target); the next save writes a new file.
TEST_F(UserDictionaryFileTest, WhatIsNotARegularFileOrTooLargeIsMovedAsideUnreadAndKept) {
    // One byte over the limit, the smallest size that must be refused.
    const std::uintmax_t oversize = UserDictionaryFile::maxFileBytes + 1;
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> plant;
        std::filesystem::file_type asideType;
    } cases[] = {
        {"fifo", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, std::filesystem::file_type::fifo},
        {"link to /dev/zero", [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); },
         std::filesystem::file_type::symlink},
        {"oversize file",
         [&](const auto& path) {
             // resize_file needs an existing file, so one byte is written first; the rest is
             // filled with zeros without this test writing them.
             writeRaw(path, "{");
             std::filesystem::resize_file(path, oversize);
         },
         std::filesystem::file_type::regular},
    };
    for (const auto& c : cases) {
        // A folder for each case keeps the count of two names below exact: the new file and the
        // entry moved aside.
        TemporaryDirectory place;
        const UserDictionaryFile here(place.path());
        c.plant(here.path());
        ScopedMemoryLog log;
        const auto loaded = here.load();
        EXPECT_TRUE(loaded.dictionary.entries().empty()) << c.name;
        ASSERT_TRUE(loaded.movedAside) << c.name;
        EXPECT_TRUE(log.sink().contains("moved aside")) << c.name;
        // symlink_status looks at the entry itself, so even a link whose target is gone would
        // count as still present.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(here.path()))) << c.name;

        here.save(sampleDictionary());
        EXPECT_EQ(here.load().dictionary, sampleDictionary()) << c.name;
        // Following the link here would report the character device instead of the link that was
        // moved.
        EXPECT_EQ(std::filesystem::symlink_status(*loaded.movedAside).type(), c.asideType) << c.name;
        EXPECT_EQ(namesIn(place.path()).size(), 2u) << c.name;
    }
    // Proves that the move acted on the link and left its target alone.
    EXPECT_EQ(std::filesystem::status("/dev/zero").type(), std::filesystem::file_type::character);
}

TEST_F(UserDictionaryFileTest, ALinkToTheFileElsewhereIsFollowed) {
    TemporaryDirectory elsewhere;
    const UserDictionaryFile real(elsewhere.path());
    real.save(sampleDictionary());
    // A link is judged by what it leads to: this one ends at a regular file of acceptable size and
    // is read, while the link to /dev/zero above is refused.
    std::filesystem::create_symlink(real.path(), file.path());
    const auto loaded = file.load();
    EXPECT_FALSE(loaded.movedAside);
    EXPECT_EQ(loaded.dictionary, sampleDictionary());
}

TEST_F(UserDictionaryFileTest, FailedWritesLeaveThePreviousFileIntact) {
    file.save(UserDictionary({learnedEntry("Velodrome", 0.5)}));
    // The sample saved below has a second entry and more fields than this one, so its text
    // outgrows this size plus 16 bytes and the write stops midway. The limit lives in its own
    // block so that it is lifted before the later checks.
    const auto previous = contents(file.path());

    {
        // The file system refuses the bytes of the new file part-way through.
        testing::FileSizeLimit limit(previous.size() + 16);
        EXPECT_THROW(file.save(sampleDictionary()), std::system_error);
    }
    EXPECT_EQ(contents(file.path()), previous);
    EXPECT_THAT(namesIn(folder.path()), ElementsAre("dictionary.json"));

    // JSON has no form for NaN, so this failure comes from encoding and not from the file system,
    // hence the different exception type.
    auto broken = learnedEntry("Broken", std::nan(""));
    EXPECT_THROW(file.save(UserDictionary({broken})), std::invalid_argument);
    EXPECT_EQ(contents(file.path()), previous);
}

TEST_F(UserDictionaryFileTest, FailedRenameLeavesNoTemporaryFile) {
    // A folder that is not empty cannot be replaced by renaming a file onto it, so the save fails
    // at its last step, after the temporary was written.
    std::filesystem::create_directories(file.path() / "inside");
    EXPECT_THROW(file.save(sampleDictionary()), std::system_error);
    // The one name left is the folder planted above; the temporary has been removed.
    EXPECT_THAT(namesIn(folder.path()), ElementsAre("dictionary.json"));
    EXPECT_TRUE(std::filesystem::exists(file.path() / "inside"));
}

} // namespace
} // namespace scrivet
