/*
 * Checks a small ledger of addresses, each with the takes that confirmed it, in three layers: the
 * value itself, its JSON form and the store that keeps it on disk. The value trims itself to its
 * bounds, while the JSON reader refuses anything beyond them. The store reads its file when
 * opened, keeps a copy in memory, writes on commit or update, and moves damaged files aside
 * instead of deleting them. Most store tests open a second store on the same path to see what
 * really reached the disk.
 */
#include "Support/EntryFixtures.hpp"
#include "Support/TemporaryDirectory.hpp"

#include "ScrivetCore/Addresses/AddressWinLedgerStore.hpp"
#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace scrivet {
namespace {

using testing::secondsAfter;
using testing::t0;
using testing::namesIn;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Record = AddressWinLedger::Record;

// Keeps the ledger's own order, which runs from the least to the most recently updated address.
std::vector<std::string> addresses(const AddressWinLedger& ledger) {
    std::vector<std::string> result;
    for (const auto& record : ledger.records()) result.push_back(record.address);
    return result;
}

// --- The ledger value ------------------------------------------------------------------------------

TEST(AddressWinLedgerTest, EmptyAddressOrEventChangesNothing) {
    AddressWinLedger ledger;
    ledger.record("blue@lake.zz", "addr:T1", t0);
    // A full copy is compared afterwards, so a changed date or order would be noticed as well as
    // an extra record.
    const auto before = ledger;
    EXPECT_THAT(ledger.record("", "addr:T2", t0), IsEmpty());
    EXPECT_THAT(ledger.record("blue@lake.zz", "", t0), IsEmpty());
    EXPECT_EQ(ledger, before);
}

TEST(AddressWinLedgerTest, RecordingKeepsTwoDistinctEventsAndMovesTheAddressToTheEnd) {
    AddressWinLedger ledger;
    EXPECT_THAT(ledger.record("blue@lake.zz", "addr:T1", t0), ElementsAre("addr:T1"));
    ledger.record("red@lake.zz", "addr:T1", secondsAfter(t0, 1));

    // The same take again: one event, but the record moves to the end with a fresh date.
    EXPECT_THAT(ledger.record("blue@lake.zz", "addr:T1", secondsAfter(t0, 2)), ElementsAre("addr:T1"));
    EXPECT_THAT(addresses(ledger), ElementsAre("red@lake.zz", "blue@lake.zz"));
    EXPECT_EQ(ledger.records().back().updatedAt, secondsAfter(t0, 2));

    EXPECT_THAT(ledger.record("blue@lake.zz", "addr:T2", t0), ElementsAre("addr:T1", "addr:T2"));
    // A third take is not kept; the first two are returned.
    EXPECT_THAT(ledger.record("blue@lake.zz", "addr:T3", t0), ElementsAre("addr:T1", "addr:T2"));
    // The lookup ignores letter case, just as recording does.
    EXPECT_THAT(ledger.events("BLUE@lake.zz"), ElementsAre("addr:T1", "addr:T2"));
    EXPECT_THAT(ledger.events("green@lake.zz"), IsEmpty());
}

TEST(AddressWinLedgerTest, LetterCaseSharesOneRecordStoredInTheLatestCase) {
    AddressWinLedger ledger;
    ledger.record("Blue@Lake.zz", "addr:T1", t0);
    EXPECT_THAT(ledger.record("blue@lake.ZZ", "addr:T2", t0), ElementsAre("addr:T1", "addr:T2"));
    // Both spellings fall on one record with both events, and the later spelling replaces the
    // stored one.
    EXPECT_THAT(addresses(ledger), ElementsAre("blue@lake.ZZ"));
    EXPECT_TRUE(ledger.forget("BLUE@LAKE.ZZ"));
    // The return value tells whether a record was removed, so a second call for the same address
    // yields false.
    EXPECT_FALSE(ledger.forget("blue@lake.zz"));
    EXPECT_THAT(ledger.records(), IsEmpty());
}

TEST(AddressWinLedgerTest, BoundsDropTheLeastRecentlyUpdated) {
    AddressWinLedger ledger;
    // a0 to a16 make 17 addresses, one more than fits, so the oldest, a0, falls out and a1 becomes
    // the first.
    for (int i = 0; i < 17; ++i) ledger.record("a" + std::to_string(i) + "@lake.zz", "addr:T", t0);
    ASSERT_EQ(ledger.records().size(), AddressWinLedger::maxAddresses);
    EXPECT_EQ(ledger.records().front().address, "a1@lake.zz");
    EXPECT_EQ(ledger.records().back().address, "a16@lake.zz");

    std::vector<Record> many;
    for (int i = 0; i < 18; ++i) many.emplace_back("b" + std::to_string(i) + "@lake.zz", std::vector<std::string>{}, t0);
    // The constructor applies the same bound and keeps the end of the list: of b0 to b17 the first
    // two are dropped.
    const AddressWinLedger built(many);
    EXPECT_EQ(built.records().size(), 16u);
    EXPECT_EQ(built.records().front().address, "b2@lake.zz");

    // A record built in code silently keeps the first two events, while the same three events in a
    // file are an error.
    EXPECT_THAT(Record("c@lake.zz", {"addr:1", "addr:2", "addr:3"}, t0).events, ElementsAre("addr:1", "addr:2"));
    EXPECT_EQ(AddressWinLedger::eventID("T1"), "addr:T1");
}

// --- The file form ---------------------------------------------------------------------------------

TEST(AddressWinLedgerJsonTest, WritesCompactWholeSecondDatesAndReadsThemBack) {
    AddressWinLedger ledger;
    // The extra 750 ms must vanish in the text, since dates are written in whole seconds.
    ledger.record("Blue.Fox@lake.zz", "addr:T1", t0 + std::chrono::milliseconds(750));
    const auto text = dumpJson(Json(ledger));
    EXPECT_EQ(text,
              R"({"records":[{"address":"Blue.Fox@lake.zz","events":["addr:T1"],"updatedAt":"2023-11-14T22:13:20Z"}]})");
    const auto read = parseJson(text).get<AddressWinLedger>();
    ASSERT_EQ(read.records().size(), 1u);
    EXPECT_EQ(read.records()[0], Record("Blue.Fox@lake.zz", {"addr:T1"}, t0)); // sub-seconds are not kept
}

TEST(AddressWinLedgerJsonTest, ReadsDatesWithFractionalSecondsOrAnOffsetAndIgnoresUnknownKeys) {
    // 00:13:20 at +02:00 is 22:13:20 UTC on the day before, which is t0. The keys stand in another
    // order in the first record, and "extra" and "version" are unknown to the reader.
    const auto read = parseJson(R"({"records":[
        {"updatedAt":"2023-11-14T22:13:20.250Z","events":["addr:T1"],"address":"a@lake.zz","extra":1},
        {"address":"b@lake.zz","events":[],"updatedAt":"2023-11-15T00:13:20+02:00"}],"version":3})")
                          .get<AddressWinLedger>();
    ASSERT_EQ(read.records().size(), 2u);
    EXPECT_EQ(read.records()[0].updatedAt, t0 + std::chrono::milliseconds(250));
    EXPECT_EQ(read.records()[1].updatedAt, t0);
}

TEST(AddressWinLedgerJsonTest, RejectsFilesOverTheirBoundsOrMalformed) {
    // Seventeen otherwise valid records, so the address bound is the only reason for the refusal.
    std::string seventeen = R"({"records":[)";
    for (int i = 0; i < 17; ++i)
        seventeen += std::string(i ? "," : "") + R"({"address":"a)" + std::to_string(i) +
                     R"(@lake.zz","events":[],"updatedAt":"2023-11-14T22:13:20Z"})";
    seventeen += "]}";
    // Each message is a fragment the error must contain; for a missing or mistyped field it is the
    // field's name. The number 1e400 does not fit a double and fails in the parser itself, so it
    // is refused even under a key the ledger would ignore.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {seventeen, "address win ledger exceeds its address bound"},
        {R"({"records":[{"address":"a@lake.zz","events":["addr:1","addr:2","addr:3"],"updatedAt":"2023-11-14T22:13:20Z"}]})",
         "address win events exceed the two-item bound"},
        {R"({"records":[{"address":"a@lake.zz","events":[],"updatedAt":"yesterday"}]})", "updatedAt"},
        {R"({"records":[{"address":"a@lake.zz","updatedAt":"2023-11-14T22:13:20Z"}]})", "events"},
        {R"({"records":[{"address":3,"events":[],"updatedAt":"2023-11-14T22:13:20Z"}]})", "address"},
        {R"({})", "records"},
        {"not json", "invalid JSON"},
        {R"({"records":[],"version":1e400})", "invalid JSON"},
        {R"({"records":[{"address":"a@lake.zz","events":[],"updatedAt":"2023-11-14T22:13:20Z","n":-1E401}]})",
         "invalid JSON"},
        {R"({"records":[{"address":"a@lake.zz","events":[],"updatedAt":"9999-12-31T23:59:59Z"}]})", "updatedAt"},
    };
    for (const auto& c : cases) {
        // A plain try block rather than EXPECT_THROW, because both the kind of the error and its
        // text are examined.
        try {
            (void)parseJson(c.text).get<AddressWinLedger>();
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const ScrivetError& error) {
            EXPECT_TRUE(error.is<ScrivetError::Decoding>()) << error.text();
            EXPECT_THAT(error.text(), ::testing::HasSubstr(c.message)) << c.text;
        }
    }
}

// --- The store -------------------------------------------------------------------------------------

class AddressWinLedgerStoreTest : public ::testing::Test {
protected:
    // Must stay declared before url, which is built from its path; members are initialised in the
    // order of declaration.
    testsupport::TemporaryDirectory folder;
    // The "store" folder does not exist yet, so the first commit has to create it.
    std::filesystem::path url = folder.path() / "store" / "address-wins.json";

    void writeRaw(const std::string& bytes) const {
        std::filesystem::create_directories(url.parent_path());
        // The temporary stream closes at the end of the statement, so the bytes are written out
        // before a store opens the file.
        std::ofstream(url, std::ios::binary) << bytes;
    }
    std::optional<std::string> onDisk() const { return AtomicFile::read(url); }
    // The event and date are fixed, so two ledgers made for the same address are equal. The
    // comparisons between memory and disk rely on that, and t0 has no sub-seconds that the file
    // would lose.
    static AddressWinLedger ledgerWith(const std::string& address) {
        AddressWinLedger ledger;
        ledger.record(address, "addr:T1", t0);
        return ledger;
    }
};

TEST_F(AddressWinLedgerStoreTest, CommitsCreateTheFolderAndReadBackInANewStore) {
    EXPECT_EQ(AddressWinLedgerStore::filename, "address-wins.json");
    AddressWinLedgerStore store(url);
    EXPECT_EQ(store.snapshot(), AddressWinLedger::empty());
    EXPECT_FALSE(onDisk());

    store.commit(ledgerWith("blue@lake.zz"));
    // A new store knows only the file, so equality here proves the write and not just the copy in
    // memory.
    EXPECT_EQ(AddressWinLedgerStore(url).snapshot(), ledgerWith("blue@lake.zz"));

    // An equal ledger writes nothing: a file removed behind the store's back stays away.
    std::filesystem::remove(url);
    store.commit(ledgerWith("blue@lake.zz"));
    EXPECT_FALSE(onDisk());
}

TEST_F(AddressWinLedgerStoreTest, WipeEmptiesTheLedgerAndDeletesTheFile) {
    AddressWinLedgerStore store(url);
    store.wipe(); // no file yet: nothing raised
    store.commit(ledgerWith("blue@lake.zz"));
    ASSERT_TRUE(onDisk());
    store.wipe();
    EXPECT_EQ(store.snapshot(), AddressWinLedger::empty());
    EXPECT_FALSE(onDisk());
}

TEST_F(AddressWinLedgerStoreTest, UnreadableFilesAreMovedAsideAndStartEmpty) {
    const std::string bad = R"({"records":[{"address":"a@lake.zz","events":["addr:1","addr:2","addr:3"],"updatedAt":"2023-11-14T22:13:20Z"}]})";
    writeRaw(bad);
    // The log has to be captured before the store is opened, or the message about the damaged file
    // would be missed.
    ScopedMemoryLog log;
    AddressWinLedgerStore store(url);
    EXPECT_EQ(store.snapshot(), AddressWinLedger::empty());
    EXPECT_TRUE(log.sink().contains("address win ledger unreadable, moved aside"));

    const auto names = namesIn(url.parent_path());
    // Only the renamed copy is left, so the original name is free for the next commit.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_THAT(names[0], ::testing::StartsWith("address-wins.json.corrupt-"));
    // The copy holds the same bytes, so nothing of the damaged file is lost.
    EXPECT_EQ(AtomicFile::read(url.parent_path() / names[0]), bad);

    store.commit(ledgerWith("blue@lake.zz"));
    EXPECT_EQ(AddressWinLedgerStore(url).snapshot(), ledgerWith("blue@lake.zz"));
    EXPECT_EQ(namesIn(url.parent_path()).size(), 2u); // the aside copy stays
}

TEST_F(AddressWinLedgerStoreTest, ANumberBeyondADoubleIsDamageMovedAside) {
    // Well-formed as JSON, but the largest double is about 1.8e308, so the number cannot be
    // represented.
    const std::string bad = R"({"records":[],"version":1e400})";
    writeRaw(bad);
    ScopedMemoryLog log;
    AddressWinLedgerStore store(url);
    EXPECT_EQ(store.snapshot(), AddressWinLedger::empty());
    EXPECT_TRUE(log.sink().contains("decoding(")) << "logged as a decoding error";
    const auto names = namesIn(url.parent_path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(AtomicFile::read(url.parent_path() / names[0]), bad);
}

TEST_F(AddressWinLedgerStoreTest, OpeningRemovesTheStaleTemporariesOfItsOwnFileOnly) {
    const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const auto store = url.parent_path();
    // Puts a good file in place first, to show that the clean-up leaves it alone.
    AddressWinLedgerStore(url).commit(ledgerWith("blue@lake.zz"));
    std::ofstream(store / (".address-wins.json.tmp-" + uuid)) << "{";
    // A temporary of another file in the same folder may belong to a write in progress, so this
    // store must not touch it.
    std::ofstream(store / (".dictionary.json.tmp-" + uuid)) << "{";
    EXPECT_EQ(AddressWinLedgerStore(url).snapshot(), ledgerWith("blue@lake.zz"));
    EXPECT_THAT(namesIn(store), ElementsAre(".dictionary.json.tmp-" + uuid, "address-wins.json"));
}

TEST_F(AddressWinLedgerStoreTest, WhatIsNotARegularFileOrTooLargeIsMovedAsideUnreadAndKept) {
    const auto store = url.parent_path();
    std::filesystem::create_directories(store);
    // Each round starts and ends with an empty folder, so the count of names shows that exactly
    // one item was moved aside.
    for (const auto type : {std::filesystem::file_type::fifo, std::filesystem::file_type::symlink,
                            std::filesystem::file_type::regular}) {
        if (type == std::filesystem::file_type::fifo) {
            // Opening a fifo for reading blocks until a writer appears, so the store must look at
            // the file type first; otherwise this test would hang.
            ASSERT_EQ(::mkfifo(url.c_str(), 0600), 0);
        }
        // Following this link would read zeros without end.
        if (type == std::filesystem::file_type::symlink) std::filesystem::create_symlink("/dev/zero", url);
        if (type == std::filesystem::file_type::regular) {
            writeRaw(R"({"records":[]})");
            // One byte over the limit; the content starts as a valid ledger, so the size alone
            // decides.
            std::filesystem::resize_file(url, AddressWinLedgerStore::maxFileBytes + 1);
        }
        AddressWinLedgerStore ledger(url);
        EXPECT_EQ(ledger.snapshot(), AddressWinLedger::empty());
        auto names = namesIn(store);
        ASSERT_EQ(names.size(), 1u);
        // symlink_status does not follow links. With status, the moved link would be reported as
        // the device it points to.
        EXPECT_EQ(std::filesystem::symlink_status(store / names[0]).type(), type);

        ledger.commit(ledgerWith("blue@lake.zz"));
        EXPECT_EQ(AddressWinLedgerStore(url).snapshot(), ledgerWith("blue@lake.zz"));
        // Neither the commit nor the new opening may disturb the item that was moved aside.
        EXPECT_EQ(std::filesystem::symlink_status(store / names[0]).type(), type);
        std::filesystem::remove(store / names[0]);
        std::filesystem::remove(url);
    }
}

TEST_F(AddressWinLedgerStoreTest, AFailedWriteIsLoggedKeptInMemoryAndRetriedAtTheNextCommit) {
    // Opened before the folder is put in the way, so loading finds no file and only the write
    // fails.
    AddressWinLedgerStore store(url);
    // A non-empty folder where the file belongs makes the rename fail.
    std::filesystem::create_directories(url / "blocker");
    ScopedMemoryLog log;
    store.commit(ledgerWith("blue@lake.zz"));
    // The ledger in memory is still the new one; a failed write costs the copy on disk, not the
    // session's data.
    EXPECT_EQ(store.snapshot(), ledgerWith("blue@lake.zz"));
    EXPECT_TRUE(log.sink().contains("address win ledger not written"));

    std::filesystem::remove_all(url);
    store.commit(ledgerWith("blue@lake.zz")); // equal to memory, but the file lags behind
    EXPECT_EQ(AddressWinLedgerStore(url).snapshot(), ledgerWith("blue@lake.zz"));
}

TEST_F(AddressWinLedgerStoreTest, AFailedWipeWritesTheEmptyLedgerAtTheNextCommit) {
    AddressWinLedgerStore store(url);
    store.commit(ledgerWith("blue@lake.zz"));
    // The file gives way to a non-empty folder, which an ordinary delete cannot remove, so the
    // wipe fails on disk.
    std::filesystem::remove(url);
    std::filesystem::create_directories(url / "blocker");
    ScopedMemoryLog log;
    store.wipe();
    EXPECT_TRUE(log.sink().contains("address win ledger not deleted"));
    std::filesystem::remove_all(url);
    writeRaw(dumpJson(Json(ledgerWith("blue@lake.zz")))); // as if the old file had survived

    // Equal to the emptied memory, so a plain comparison would skip the write and the old address
    // would come back at the next start. The failed wipe has to be remembered for this commit to
    // overwrite it.
    store.commit(AddressWinLedger::empty());
    EXPECT_EQ(AddressWinLedgerStore(url).snapshot(), AddressWinLedger::empty());
}

TEST_F(AddressWinLedgerStoreTest, OverlappingUpdatesNeverLoseOne) {
    AddressWinLedgerStore store(url);
    constexpr int threads = 4;
    constexpr int perThread = 4; // 16 addresses: all fit
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                const auto address = "t" + std::to_string(t) + "n" + std::to_string(i) + "@lake.zz";
                // update hands the change a ledger to work on and returns whatever the change
                // returns, here the events of the address.
                const auto events = store.update([&](AddressWinLedger& ledger) {
                    return ledger.record(address, "addr:T" + std::to_string(t), t0);
                });
                // Each address is recorded once, and a change that has to run again starts from a
                // fresh ledger, so there is still one event.
                EXPECT_EQ(events.size(), 1u);
            }
        });
    for (auto& worker : workers) worker.join();
    const auto final = store.snapshot();
    EXPECT_EQ(final.records().size(), 16u);
    // The file must match the last state in memory, so an older ledger may not be written over a
    // newer one.
    EXPECT_EQ(AddressWinLedgerStore(url).snapshot(), final);
}

TEST_F(AddressWinLedgerStoreTest, AChangeOvertakenByAnotherRunsAgainOnTheNewLedger) {
    AddressWinLedgerStore store(url);
    // Counted outside the change because it may run more than once. For the same reason a change
    // should have no lasting effects beyond the ledger it is given.
    int runs = 0;
    // The first run is overtaken by a commit made while it runs (the store's lock is not held then,
    // so the change may even use the store itself).
    const auto events = store.update([&](AddressWinLedger& ledger) {
        if (++runs == 1) {
            EXPECT_EQ(store.snapshot(), AddressWinLedger::empty());
            store.commit(ledgerWith("red@lake.zz"));
        }
        return ledger.record("blue@lake.zz", "addr:T2", t0);
    });
    // The commit made during the first run makes its result stale; the second run meets no other
    // commit and is kept.
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(events, std::vector<std::string>{"addr:T2"});
    const auto final = store.snapshot();
    ASSERT_EQ(final.records().size(), 2u);
    // Red comes first because the second run began from the committed ledger. Storing the first
    // run's result would have lost it.
    EXPECT_EQ(final.records()[0].address, "red@lake.zz");
    EXPECT_EQ(final.records()[1].address, "blue@lake.zz");
    EXPECT_EQ(AddressWinLedgerStore(url).snapshot(), final);
}

TEST_F(AddressWinLedgerStoreTest, AnUpdateThatThrowsStoresNothing) {
    AddressWinLedgerStore store(url);
    // The record is made before the exception, so this shows that the change works on a copy which
    // is thrown away, and that the exception reaches the caller.
    EXPECT_THROW(store.update([](AddressWinLedger& ledger) {
        ledger.record("blue@lake.zz", "addr:T1", t0);
        throw std::runtime_error("learning failed");
    }),
                 std::runtime_error);
    EXPECT_EQ(store.snapshot(), AddressWinLedger::empty());
    EXPECT_FALSE(onDisk());
}

} // namespace
} // namespace scrivet
