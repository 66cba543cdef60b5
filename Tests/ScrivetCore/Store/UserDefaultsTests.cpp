// The user defaults file and the sync engine's keys in it: the XDG location, typed reads that refuse
// other types, write-through that survives a reload, damaged and unreadable files, the per-owner keys,
// the legacy dictionary lists and what each sign-out clear removes.

#include "ScrivetCore/Store/SyncEngine.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"

#include "ScrivetCore/Support/ScrivetError.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <thread>

namespace scrivet {
namespace {

namespace fs = std::filesystem;
using Map = std::map<std::string, std::string>;
using List = std::vector<std::string>;

// Reads in binary mode, so a comparison sees the exact bytes on disk. A file that cannot be opened
// gives an empty text rather than an error, and the comparisons below then fail on the content.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Makes the missing parent folders first and replaces whatever the file held. The stream is a
// temporary, closed at the end of its statement, so the bytes are there before the caller's next
// line opens the file. Nothing reports a failed write.
void writeFile(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The environment is passed in as a map, so the result does not depend on the variables of the
// process that runs the test.
TEST(UserDefaultsFile, LivesUnderTheXDGConfigFolder) {
    EXPECT_EQ(UserDefaults::standardFile({{"XDG_CONFIG_HOME", "/x/conf"}, {"HOME", "/home/a"}}),
              fs::path("/x/conf/scrivet/defaults.json"));
    // A relative XDG_CONFIG_HOME counts as unset: "relative" is dropped and the path is built from
    // HOME plus ".config", just as when the variable is missing.
    EXPECT_EQ(UserDefaults::standardFile({{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/a"}}),
              fs::path("/home/a/.config/scrivet/defaults.json"));
    EXPECT_EQ(UserDefaults::standardFile({{"HOME", "/home/a"}}), fs::path("/home/a/.config/scrivet/defaults.json"));
}

TEST(UserDefaultsFile, ValuesAreWrittenThroughAndReadBackWithTheirTypes) {
    testsupport::TemporaryDirectory folder;
    // Neither "config" nor "scrivet" exists yet, so the first write has to make both levels before
    // it can place the file.
    const auto file = folder.path() / "config" / "scrivet" / "defaults.json";
    {
        // This instance lives only in the inner scope. The checks below use a second one built on
        // the same path, so what they read can only have come from the file.
        UserDefaults defaults(file);
        EXPECT_TRUE(defaults.setString("w", "2026-12-12T05:37:11.250Z"));
        EXPECT_TRUE(defaults.setBoolean("flag", true));
        EXPECT_TRUE(defaults.setStringArray("list", {"b", "a", "b"}));
        EXPECT_TRUE(defaults.setStringMap("map", {{"k", "v"}, {"é", "ü"}}));
        EXPECT_TRUE(defaults.setString("gone", "x"));
        EXPECT_TRUE(defaults.remove("gone"));
        // Removing a key that was never set counts as success, so a caller need not ask whether it
        // exists.
        EXPECT_TRUE(defaults.remove("never-there"));
    }
    UserDefaults reloaded(file);
    // Keys come back sorted, not in the order they were set ("w" was set first), and "gone" left
    // no trace in the file.
    EXPECT_EQ(reloaded.keys(), (List{"flag", "list", "map", "w"}));
    EXPECT_EQ(reloaded.string("w"), "2026-12-12T05:37:11.250Z");
    EXPECT_EQ(reloaded.boolean("flag"), true);
    // A list keeps its order and its duplicates. Turning it into a sorted set is left to the
    // reader that wants one, as pendingDeleteSet does.
    EXPECT_EQ(reloaded.stringArray("list"), (List{"b", "a", "b"}));
    EXPECT_EQ(reloaded.stringMap("map"), (Map{{"k", "v"}, {"é", "ü"}}));
    // Another type under a key reads as nothing, never as a converted value.
    EXPECT_FALSE(reloaded.string("flag"));
    EXPECT_FALSE(reloaded.boolean("w"));
    EXPECT_FALSE(reloaded.stringArray("map"));
    EXPECT_FALSE(reloaded.stringMap("list"));
    EXPECT_FALSE(reloaded.string("missing"));
    // Nothing but the target is left in the folder (no temporaries).
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), {}), 1);
}

// One element that is not a text refuses the whole value: the 1 in "list" and the 2 under "c" are
// neither skipped nor converted. The file itself is still sound, so the neighbouring "ok" reads
// normally.
TEST(UserDefaultsFile, MixedListsAndMapsAreNotListsOrMapsOfTexts) {
    testsupport::TemporaryDirectory folder;
    const auto file = folder.path() / "defaults.json";
    writeFile(file, R"({"list":["a",1],"map":{"a":"b","c":2},"ok":["x"]})");
    UserDefaults defaults(file);
    EXPECT_FALSE(defaults.stringArray("list"));
    EXPECT_FALSE(defaults.stringMap("map"));
    EXPECT_EQ(defaults.stringArray("ok"), List{"x"});
}

TEST(UserDefaultsFile, DamagedFileIsSetAsideAndDefaultsStartEmpty) {
    // The inputs cover different kinds of damage: an object cut off after its first key, two valid
    // JSON values whose top level is not an object, and 600 nested brackets that are never closed.
    for (std::string bytes : {std::string("{\"a\": "), std::string("[1,2]"), std::string("\"text\""),
                              std::string(600, '[')}) {
        // Each input gets a folder of its own, so a copy set aside for one cannot satisfy the
        // search made for another.
        testsupport::TemporaryDirectory folder;
        const auto file = folder.path() / "defaults.json";
        writeFile(file, bytes);
        UserDefaults defaults(file);
        EXPECT_TRUE(defaults.keys().empty()) << bytes;
        // The first write after a damaged load makes a new file at the same path. The search below
        // runs after it, so it also shows that this write did not destroy the copy.
        EXPECT_TRUE(defaults.setString("a", "b"));
        // The damaged bytes are kept beside the new file.
        bool kept = false;
        // The copy is looked for by content, not by name, so the test does not tie down what the
        // set-aside file is called.
        for (const auto& entry : fs::directory_iterator(folder.path()))
            kept |= entry.path() != file && contents(entry.path()) == bytes;
        EXPECT_TRUE(kept) << bytes;
        // decode reports the damage by throwing, while the constructor above took the same bytes
        // and started empty. Code that calls decode directly has to handle the exception itself.
        EXPECT_THROW(UserDefaults::decode(bytes), ScrivetError);
    }
}

TEST(UserDefaultsFile, UnreadableFileIsNeverOverwritten) {
    // A folder where the file should be cannot be read as a file (whoever runs the test).
    testsupport::TemporaryDirectory folder;
    const auto file = folder.path() / "defaults.json";
    // The "inner" folder makes the obstacle non-empty, and finding it again at the end shows that
    // the failed write did not clear the path to make room.
    fs::create_directories(file / "inner");
    UserDefaults defaults(file);
    // The false result says only that the file was not written. The value is set all the same, and
    // later reads from this instance return it.
    EXPECT_FALSE(defaults.setString("a", "b"));
    EXPECT_EQ(defaults.string("a"), "b"); // kept in memory
    EXPECT_TRUE(fs::is_directory(file / "inner"));
}

TEST(UserDefaultsFile, AFailedWriteKeepsTheChangeForTheNextWrite) {
    testsupport::TemporaryDirectory folder;
    const auto blocker = folder.path() / "scrivet";
    // A regular file stands where the parent folder should be, so the folder cannot be made and
    // the write below must fail. Removing this file later is enough to let writes through again.
    writeFile(blocker, "a file where the folder belongs");
    const auto file = blocker / "defaults.json";
    UserDefaults defaults(file);
    EXPECT_FALSE(defaults.setStringArray("scrivet.historyPendingDeletes", {"h-1"}));
    EXPECT_EQ(defaults.stringArray("scrivet.historyPendingDeletes"), List{"h-1"});

    fs::remove(blocker);
    // Only "w" is set here, yet the list refused earlier reaches the file too, because a write
    // carries the whole state held in memory and not just the key that changed.
    EXPECT_TRUE(defaults.setString("w", "1"));
    UserDefaults reloaded(file);
    EXPECT_EQ(reloaded.stringArray("scrivet.historyPendingDeletes"), List{"h-1"});
    EXPECT_EQ(reloaded.string("w"), "1");
}

TEST(UserDefaultsFile, AnUnchangedValueWritesOnlyAWriteStillOwed) {
    testsupport::TemporaryDirectory folder;
    const auto blocker = folder.path() / "scrivet";
    const auto file = blocker / "defaults.json";
    UserDefaults defaults(file);
    ASSERT_TRUE(defaults.setStringMap("m", {{"a", "1"}}));
    // Deleting the file behind the instance's back is the probe: if the next call wrote anything,
    // the file would be there again.
    fs::remove(file);
    EXPECT_TRUE(defaults.setStringMap("m", {{"a", "1"}}));
    EXPECT_FALSE(fs::exists(file)); // nothing changed, nothing written

    // A write that failed is owed: the same value again writes it once the folder can be made.
    fs::remove_all(blocker);
    // The folder is swapped for a plain file, so the next write fails. After that, memory holds
    // "w" = "1" while the disk does not.
    writeFile(blocker, "a file where the folder belongs");
    EXPECT_FALSE(defaults.setString("w", "1"));
    fs::remove(blocker);
    // The value equals the one in memory, so a comparison of values alone would skip the write and
    // still return true. The write still owed has to be remembered apart from the values.
    EXPECT_TRUE(defaults.setString("w", "1"));
    EXPECT_EQ(UserDefaults(file).string("w"), "1");
    // The map was last written to the file deleted earlier in the test. It is back because the
    // owed write also put down the full state.
    EXPECT_EQ(UserDefaults(file).stringMap("m"), (std::map<std::string, std::string>{{"a", "1"}}));
}

// The file is written from one buffer that every write reuses: after a large map shrinks, the file
// holds the small state exactly, with nothing of the longer text before it.
TEST(UserDefaultsFile, AShrunkMapLeavesNoBytesOfTheLargerFileBehind) {
    testsupport::TemporaryDirectory folder;
    const auto file = folder.path() / "defaults.json";
    Map large;
    // Each of the 300 values is 64 copies of one letter, so the large file holds over 19,200
    // characters. The letters repeat after 26 entries: entry 27 gets 'b', as entry 1 does.
    // "clip-1" is in both maps, so shrinking changes that entry as well as removing the other 299.
    for (int i = 0; i < 300; ++i) large["clip-" + std::to_string(i)] = std::string(64, static_cast<char>('a' + i % 26));
    const Map small{{"clip-1", "f00d"}};
    UserDefaults defaults(file);
    // The sequence runs twice so that the buffer also grows again after it has shrunk, and then
    // shrinks a second time.
    for (const Map* value : std::initializer_list<const Map*>{&large, &small, &large, &small}) {
        ASSERT_TRUE(defaults.setStringMap("m", *value));
        const auto text = contents(file);
        // The parser accepts nothing but white space after the closing brace, so leftover bytes of
        // a longer text would make this throw.
        EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json({{"m", *value}}));
        EXPECT_EQ(UserDefaults(file).stringMap("m"), *value);
    }
    // The small state is {"m":{"clip-1":"f00d"}}, 23 characters without spaces. The limit of 100
    // leaves room for formatting but not for the remains of a single large write.
    EXPECT_LT(contents(file).size(), 100u);
}

// A map is brought to each new value where it lies, entry by entry: every kind of change (entries
// added before, between and after, changed, removed at either end, all of them) must leave exactly
// the new map, in memory and in the file, whatever the key held before.
TEST(UserDefaultsFile, AMapBecomesEachNewValueExactlyWhateverItHeldBefore) {
    testsupport::TemporaryDirectory folder;
    const auto file = folder.path() / "defaults.json";
    // Gives the keys different starting points: "numbers" holds a map with a value that is not a
    // text, "text" holds a plain text, and "fresh", used below, is not there at all.
    writeFile(file, R"({"numbers": {"a": 1, "b": "2"}, "text": "x"})");
    UserDefaults defaults(file);
    EXPECT_FALSE(defaults.stringMap("numbers"));
    // The order matters, since each map is applied over the one before it. From the second to the
    // third, "ab" goes in between and "d" at the end; the fourth drops "a", "b" and "d" and
    // changes "ab" from 9 to 8; the fifth shares no key with the fourth; the sixth removes
    // everything.
    const std::vector<Map> values = {
        {{"b", "2"}},
        {{"a", "0"}, {"b", "2"}, {"c", "3"}},
        {{"a", "0"}, {"ab", "9"}, {"b", "2"}, {"c", "3"}, {"d", "4"}},
        {{"ab", "8"}, {"c", "3"}},
        {{"e", "5"}},
        {},
        {{"a", "1"}, {"é", "ü"}},
    };
    for (const char* key : {"numbers", "text", "fresh"}) {
        for (const auto& value : values) {
            ASSERT_TRUE(defaults.setStringMap(key, value));
            // The empty map has to read back as an empty map. A key that had been removed instead
            // would read as nothing and fail the comparison.
            EXPECT_EQ(defaults.stringMap(key), value) << key;
            EXPECT_EQ(UserDefaults(file).stringMap(key), value) << key;
        }
    }
}

TEST(UserDefaultsFile, ConcurrentWritersLeaveTheLatestState) {
    testsupport::TemporaryDirectory folder;
    const auto file = folder.path() / "defaults.json";
    {
        UserDefaults defaults(file);
        std::vector<std::thread> writers;
        // Each thread owns one key and counts it from 0 to 24, so the final state is known however
        // the threads interleave. If an older state reached the file after a newer one, some key
        // would reload with a lower number or be missing.
        for (int t = 0; t < 4; ++t)
            writers.emplace_back([&, t] {
                for (int i = 0; i < 25; ++i) defaults.setString("k" + std::to_string(t), std::to_string(i));
            });
        // The threads hold a reference to defaults, so they must be joined before the scope ends
        // and destroys it.
        for (auto& writer : writers) writer.join();
    }
    UserDefaults reloaded(file);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(reloaded.string("k" + std::to_string(t)), "24");
}

// --- The sync engine's keys -------------------------------------------------------------------------

TEST(SyncDefaultsKeys, PrefixesAndOwnerSuffix) {
    using Builder = std::string (*)(const SyncEngine::Owner&);
    // The prefixes are spelled out as literals because they name data already on disk. With a
    // changed prefix, the values stored under the old one would no longer be found.
    const std::vector<std::pair<Builder, std::string>> prefixes = {
        {&SyncEngine::watermarkKeyFor, "scrivet.syncWatermark."},
        {&SyncEngine::pushFingerprintsKeyFor, "scrivet.pushFingerprints."},
        {&SyncEngine::pendingDeletesKeyFor, "scrivet.pendingDeletes."},
        {&SyncEngine::slateWatermarkKeyFor, "scrivet.slateWatermark."},
        {&SyncEngine::slatePushFingerprintsKeyFor, "scrivet.slatePushFingerprints."},
        {&SyncEngine::slateCollectionsWatermarkKeyFor, "scrivet.slateCollectionsWatermark."},
        {&SyncEngine::slateCollectionsPushFingerprintsKeyFor, "scrivet.slateCollectionsPushFingerprints."},
        {&SyncEngine::slateMetaWatermarkKeyFor, "scrivet.slateMetaWatermark."},
        {&SyncEngine::slateMetaPushFingerprintsKeyFor, "scrivet.slateMetaPushFingerprints."},
        {&SyncEngine::historyWatermarkKeyFor, "scrivet.historyWatermark."},
        {&SyncEngine::historyPushFingerprintsKeyFor, "scrivet.historyPushFingerprints."},
        {&SyncEngine::clipsWatermarkKeyFor, "scrivet.clipsWatermark."},
        {&SyncEngine::clipsPushFingerprintsKeyFor, "scrivet.clipsPushFingerprints."},
    };
    for (const auto& [build, prefix] : prefixes) {
        EXPECT_EQ(build(std::nullopt), prefix + "anon");
        // An empty id means the same as no owner, so both give, for example,
        // "scrivet.syncWatermark.anon".
        EXPECT_EQ(build(std::string()), prefix + "anon");
        EXPECT_EQ(build(std::string("User-1 ")), prefix + "User-1 "); // no lower-casing, no trimming
        // Ids that differ only in case are separate owners, so callers must pass the id in exactly
        // the same form each time or they will read another key.
        EXPECT_NE(build(std::string("abc")), build(std::string("ABC")));
    }
}

TEST(SyncDefaultsKeys, StoredMapsAndListsReadLeniently) {
    testsupport::TemporaryDirectory folder;
    UserDefaults defaults(folder.path() / "defaults.json");
    defaults.setStringArray("map", {"not", "a", "map"});
    // A value of the wrong type reads as an empty map, just like a missing key, so callers cannot
    // tell the two apart and need no error path.
    EXPECT_TRUE(SyncEngine::fingerprints(defaults, "map").empty());
    EXPECT_TRUE(SyncEngine::fingerprints(defaults, "missing").empty());
    defaults.setStringMap("map", {{"a", "1"}});
    EXPECT_EQ(SyncEngine::fingerprints(defaults, "map"), (Map{{"a", "1"}}));
    defaults.setStringArray("list", {"b", "a", "b"});
    // The set drops the duplicate and the order: "b", "a", "b" becomes "a" and "b".
    EXPECT_EQ(SyncEngine::pendingDeleteSet(defaults, "list"), (std::set<std::string>{"a", "b"}));
    EXPECT_TRUE(SyncEngine::pendingDeleteSet(defaults, "missing").empty());
}

class LegacyDictionaryDeletes : public ::testing::Test {
protected:
    // The folder must stay declared first, because the members after it build their paths from it
    // as they are initialised.
    testsupport::TemporaryDirectory folder;
    UserDefaults defaults{folder.path() / "defaults.json"};
    // The "data" folder does not exist at first. A test that needs an existing ledger writes one.
    fs::path ledger = folder.path() / "data" / "dictionary-delete-intents.json";
};

TEST_F(LegacyDictionaryDeletes, OldestListIsRemovedUnreadAndOwnerListIsSortedAndKept) {
    defaults.setStringArray("scrivet.pendingDeletes", {"zzz"});
    defaults.setStringArray("scrivet.pendingDeletes.u1", {"term:b", "term:a", "term:b"});
    // The result is sorted without duplicates, and the "zzz" of the oldest list is not in it. The
    // owner's list stays in place, since this call only reads it; loadDictionaryPendingDeletes
    // removes it once the ledger holds the ids.
    EXPECT_EQ(SyncEngine::loadDictionaryPendingDeletesDiscardingLegacy(std::string("u1"), defaults),
              (List{"term:a", "term:b"}));
    EXPECT_FALSE(defaults.contains("scrivet.pendingDeletes"));
    EXPECT_TRUE(defaults.contains("scrivet.pendingDeletes.u1"));
    // Whatever the oldest key held, and even without an owner list.
    defaults.setString("scrivet.pendingDeletes", "garbage");
    EXPECT_TRUE(SyncEngine::loadDictionaryPendingDeletesDiscardingLegacy(std::nullopt, defaults).empty());
    EXPECT_FALSE(defaults.contains("scrivet.pendingDeletes"));
}

TEST_F(LegacyDictionaryDeletes, MigrationMovesTheListIntoTheLedgerOnlyWhenTheLedgerIsWritten) {
    // The ledger starts with an id that the defaults do not have, so the results below show a
    // union and not a replacement.
    DictionaryDeleteLedgerFile::persist({"term:x"}, "u1", ledger);
    defaults.setStringArray("scrivet.pendingDeletes.u1", {"term:a"});

    // A failed ledger write keeps the legacy list for the next engine, and the ids are pending anyway.
    const auto failing = [](std::string_view, const fs::path&) { throw std::runtime_error("disk full"); };
    // The exception from the writer does not reach the caller: the union comes back as usual,
    // while the list and the ledger both stay as they were.
    EXPECT_EQ(SyncEngine::loadDictionaryPendingDeletes(std::string("u1"), defaults, ledger, failing),
              (std::set<std::string>{"term:a", "term:x"}));
    EXPECT_TRUE(defaults.contains("scrivet.pendingDeletes.u1"));
    EXPECT_EQ(DictionaryDeleteLedgerFile::load(ledger, "u1"), List{"term:x"});

    // The same call with the default writer succeeds. The merged ids are in the ledger and the old
    // list is gone, so the ids are held in one place again.
    EXPECT_EQ(SyncEngine::loadDictionaryPendingDeletes(std::string("u1"), defaults, ledger),
              (std::set<std::string>{"term:a", "term:x"}));
    EXPECT_FALSE(defaults.contains("scrivet.pendingDeletes.u1"));
    EXPECT_EQ(DictionaryDeleteLedgerFile::load(ledger, "u1"), (List{"term:a", "term:x"}));

    // Without an owner the ledger belongs to "anon".
    defaults.setStringArray("scrivet.pendingDeletes.anon", {"term:n"});
    // Only "term:n" comes back although the same ledger was just written for "u1", so the entries
    // of one owner are not handed to another.
    EXPECT_EQ(SyncEngine::loadDictionaryPendingDeletes(std::nullopt, defaults, ledger),
              std::set<std::string>{"term:n"});
    EXPECT_EQ(DictionaryDeleteLedgerFile::load(ledger, "anon"), List{"term:n"});
}

TEST(SyncDefaultsSignOut, EachClearRemovesExactlyItsKeys) {
    const std::string user = "User-1";
    const SyncEngine::Owner owner = user;
    const SyncEngine::Owner other = std::string("user-2");
    // Every key of both users and every shared list, plus one unrelated key.
    std::vector<std::string> all = {"scrivet.pendingDeletes", "scrivet.slatePendingDeletes",
                                    "scrivet.slateCollectionsPendingDeletes", "scrivet.historyPendingDeletes",
                                    "scrivet.clipsPendingDeletes", "unrelated"};
    // Thirteen builders for two users give 26 keys, which with the six above makes 32. A new
    // per-owner key has to be added here too, or the test cannot notice a clear that misses it.
    for (const auto& who : {owner, other})
        for (auto build : {&SyncEngine::watermarkKeyFor, &SyncEngine::pushFingerprintsKeyFor,
                           &SyncEngine::pendingDeletesKeyFor, &SyncEngine::slateWatermarkKeyFor,
                           &SyncEngine::slatePushFingerprintsKeyFor, &SyncEngine::slateCollectionsWatermarkKeyFor,
                           &SyncEngine::slateCollectionsPushFingerprintsKeyFor, &SyncEngine::slateMetaWatermarkKeyFor,
                           &SyncEngine::slateMetaPushFingerprintsKeyFor, &SyncEngine::historyWatermarkKeyFor,
                           &SyncEngine::historyPushFingerprintsKeyFor, &SyncEngine::clipsWatermarkKeyFor,
                           &SyncEngine::clipsPushFingerprintsKeyFor})
            all.push_back(build(who));

    struct Case {
        std::string name;
        void (*clear)(UserDefaults&, const SyncEngine::Owner&);
        std::set<std::string> removed;
    };
    // The four sets do not overlap. Together they name 18 keys, the thirteen of this user and the
    // five shared lists, so after all four clears only the other user's keys and the unrelated one
    // would remain. The shared lists carry no owner and go whoever signs out. Clearing the history
    // takes the clip keys with it.
    const std::vector<Case> cases = {
        {"slate", &SyncEngine::clearSlateSignOutState,
         {"scrivet.slatePendingDeletes", "scrivet.slateWatermark.User-1", "scrivet.slatePushFingerprints.User-1"}},
        {"slate organisation", &SyncEngine::clearSlateOrgSignOutState,
         {"scrivet.slateCollectionsPendingDeletes", "scrivet.slateCollectionsWatermark.User-1",
          "scrivet.slateMetaWatermark.User-1", "scrivet.slateCollectionsPushFingerprints.User-1",
          "scrivet.slateMetaPushFingerprints.User-1"}},
        {"history", &SyncEngine::clearHistorySignOutState,
         {"scrivet.historyPendingDeletes", "scrivet.historyWatermark.User-1",
          "scrivet.historyPushFingerprints.User-1", "scrivet.clipsPendingDeletes", "scrivet.clipsWatermark.User-1",
          "scrivet.clipsPushFingerprints.User-1"}},
        {"dictionary", &SyncEngine::clearDictionarySignOutState,
         {"scrivet.pendingDeletes", "scrivet.pendingDeletes.User-1", "scrivet.syncWatermark.User-1",
          "scrivet.pushFingerprints.User-1"}},
    };
    for (const auto& c : cases) {
        testsupport::TemporaryDirectory folder;
        const auto file = folder.path() / "defaults.json";
        {
            UserDefaults defaults(file);
            // Every key holds a plain text here, even those that normally hold lists or maps, so a
            // clear has to remove its keys without regard to the type of their values.
            for (const auto& key : all) defaults.setString(key, "v");
            c.clear(defaults, owner);
        }
        UserDefaults reloaded(file); // the clear reached the file
        std::set<std::string> expected;
        for (const auto& key : all)
            if (!c.removed.contains(key)) expected.insert(key);
        const auto left = reloaded.keys();
        EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), expected) << c.name;
        // Guards the table itself: a misspelt name in "removed" matches no key and would otherwise
        // pass unnoticed. For "slate", 32 keys less 29 expected must equal the 3 names listed.
        EXPECT_EQ(all.size() - expected.size(), c.removed.size()) << c.name;
    }
}

} // namespace
} // namespace scrivet
