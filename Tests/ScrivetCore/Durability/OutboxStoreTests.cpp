// The outbox store's slots, opening, commits and blobs.

#include "OutboxTesting.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using testing::errorText;
using testing::OutboxRig;
using testing::readWholeFile;
using testing::refusal;
using testing::writeWholeFile;
using Store = DurableTakeOutboxFileStore;

// Keeps the nine permission bits and drops the file type, so the same helper compares directories
// with 0700 and files with 0600. The struct starts zeroed, so a path that stat cannot read gives 0
// and fails either comparison.
mode_t storedModeOf(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// The slot is picked by the generation's parity: 1 % 2 = 1 puts the opening commit in slot 1, and
// generation 2 goes to slot 0. Two successive commits thus use different slots, and the older one
// stays whole while the newer is written.
TEST(OutboxStore, OpeningANewTakeCommitsGenerationOneIntoSlotOne) {
    OutboxRig rig;
    auto store = rig.open();
    // Slot 0 already has its full size here, although no commit has reached it.
    EXPECT_EQ(rig.slot(0), std::string(Store::slotBytes, '\0'));
    const auto one = Store::decodeSlot(rig.slot(1));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->generation, 1u);
    EXPECT_EQ(store->snapshot(), *one);
    EXPECT_EQ(storedModeOf(rig.takeDirectory()), 0700u);
    for (const char* name : {"requests", "responses", "results"}) EXPECT_EQ(storedModeOf(rig.takeDirectory() / name), 0700u);
    EXPECT_EQ(storedModeOf(rig.takeDirectory() / "outbox.0"), 0600u);

    // A mutation that changes nothing still counts as a commit and raises the generation. Skipping
    // the write is what commitIfChanged is for.
    store->commit([](auto&) {});
    EXPECT_EQ(Store::decodeSlot(rig.slot(0))->generation, 2u) << "the next commit goes to slot 0";
    EXPECT_EQ(rig.load()->generation, 2u);
}

TEST(OutboxStore, ReopeningAdoptsTheStoredManifestWithoutWriting) {
    OutboxRig rig;
    // The store is a temporary that ends with this statement, so the next open has just the files
    // to go by. They hold generation 2 in slot 0 and generation 1 in slot 1.
    rig.open()->commit([](auto& m) { m.finalized = false; });
    const std::string zero = rig.slot(0), one = rig.slot(1);
    // Taken before the reopening: unchanged slot bytes together with a higher count show syncing
    // without rewriting.
    const auto calls = rig.fs->durableCalls();
    auto again = rig.open();
    EXPECT_EQ(again->snapshot().generation, 2u);
    EXPECT_EQ(rig.slot(0), zero);
    EXPECT_EQ(rig.slot(1), one);
    EXPECT_GT(rig.fs->durableCalls(), calls) << "directories and slots are still synced";

    // An identity built in memory (whole seconds, lower-cased) equals the one read back.
    rig.identity = DurableTakeIdentity(rig.identity.ownerID, rig.identity.sessionGeneration,
                                       Text::uppercased(rig.identity.takeID), rig.identity.purpose, 1,
                                       rig.identity.localDay, rig.identity.createdAt + 400ms);
    // Both normalisations matter. The take ID also names the directory, so on a case-sensitive
    // file system an upper-cased ID would open a new take at generation 1, and 400 ms kept in
    // createdAt would make the identity differ from the stored one.
    EXPECT_EQ(rig.open()->snapshot().generation, 2u);

    // The request is fixed at the first open just as the identity is. Asking for "de" where the
    // manifest holds "en" is refused, and slot 0 keeps its bytes.
    rig.request.languages = {"de"};
    EXPECT_EQ(errorText([&] { rig.open(); }), refusal("durable take inputs are immutable"));
    EXPECT_EQ(rig.slot(0), zero);
}

TEST(OutboxStore, EphemeralTakesAreRefusedBeforeAnythingIsCreated) {
    OutboxRig rig;
    rig.identity.purpose = DurableTakePurpose::command;
    rig.request.purpose = DurableTakePurpose::command;
    EXPECT_EQ(errorText([&] { rig.open(); }), refusal("ephemeral takes cannot create a durable outbox"));
    // Here the request alone changes its purpose and the identity keeps the sample's, so the store
    // has to look at both. The refusal is the same.
    OutboxRig mismatch;
    mismatch.request.purpose = DurableTakePurpose::slate;
    EXPECT_EQ(errorText([&] { mismatch.open(); }), refusal("ephemeral takes cannot create a durable outbox"));
    // The purpose check has to come before the directories are made, or a refused take would leave
    // an empty directory behind.
    EXPECT_FALSE(std::filesystem::exists(rig.takeDirectory()));
    EXPECT_FALSE(std::filesystem::exists(mismatch.takeDirectory()));
}

TEST(OutboxStore, GarbageSlotsStartAFreshOutboxAndKeepBlobs) {
    OutboxRig rig;
    auto store = rig.open();
    store->commit([](auto&) {});
    Store::persistBlob(*rig.fs, "blob", Store::contentHash("blob"),
                       rig.takeDirectory() / "results" / (Store::contentHash("blob") + ".result"),
                       rig.takeDirectory() / "results");
    // Two kinds of damage: slot 0 has the right size but no valid head, slot 1 is five bytes long.
    // Neither decodes, so there is no manifest to adopt and counting restarts at 1, although the
    // earlier store had reached 2.
    writeWholeFile(rig.takeDirectory() / "outbox.0", std::string(Store::slotBytes, 'x'));
    writeWholeFile(rig.takeDirectory() / "outbox.1", "short");
    EXPECT_EQ(rig.open()->snapshot().generation, 1u);
    EXPECT_EQ(readWholeFile(rig.takeDirectory() / "outbox.1").size(), Store::slotBytes) << "resized before reading";
    EXPECT_TRUE(std::filesystem::exists(rig.takeDirectory() / "results" / (Store::contentHash("blob") + ".result")));
}

TEST(OutboxStore, AForeignManifestIsNeverPreferredAfterOpening) {
    OutboxRig rig;
    // Another take's outbox at generation 4 sits in slot 0.
    OutboxRig other;
    // Just the take ID differs. The copied slot is therefore sound in itself, and nothing but its
    // identity can rule it out.
    other.identity = testing::sampleIdentity("11111111-2222-4333-8444-555555555555");
    auto foreign = other.open();
    // Opening writes generation 1 and three commits raise it to 4. As 4 % 2 = 0, the newest
    // manifest lies in slot 0, the file copied below.
    for (int i = 0; i < 3; ++i) foreign->commit([](auto&) {});
    std::filesystem::create_directories(rig.takeDirectory());
    std::filesystem::copy_file(other.takeDirectory() / "outbox.0", rig.takeDirectory() / "outbox.0");
    auto store = rig.open();
    // Generation 4 was not adopted: the take starts at 1, which goes to slot 1 beside the foreign
    // slot 0.
    EXPECT_EQ(store->snapshot().generation, 1u);
    ASSERT_TRUE(rig.load());
    // load gets a directory and no identity, so it cannot tell whose manifest it reads, and by
    // number 4 would beat 1. The result shows that opening left nothing in slot 0 that could win.
    EXPECT_EQ(rig.load()->identity, rig.identity) << "readers must not fall back to the other take";
    EXPECT_EQ(rig.open()->snapshot().identity, rig.identity);
}

// Slots are written straight to disk and read with load, with no store opened, so that the choice
// between them is tested apart from the repairs that opening makes.
TEST(OutboxStore, SlotChoiceTable) {
    OutboxRig rig;
    DurableTakeOutboxManifest m(rig.identity, rig.request);
    const auto image = [&](std::uint64_t generation) {
        auto copy = m;
        copy.generation = generation;
        return Store::encode(copy);
    };
    // Byte 20 lies behind the 12 bytes of head (magic, length, CRC), so the flipped bit is in the
    // JSON and the stored CRC no longer matches. XOR guarantees that the byte really changes.
    const auto corrupt = [](std::string slot) {
        slot[20] ^= 1;
        return slot;
    };
    // Byte 4 is the top byte of the big-endian length. With 0x7f there the slot claims at least
    // 2,130,706,432 bytes, which has to be refused before that many are read.
    std::string longLength = image(3);
    longLength[4] = '\x7f';
    struct Case {
        std::string what;
        std::string zero, one;
        std::optional<std::uint64_t> expected;
    };
    // Where one slot is damaged, it carries the higher generation, so a reader that compared
    // numbers before validating would give 8, 9 or 3 instead of the expected 7 or 2. The short and
    // long images differ from a sound one by a single zero of padding: JSON and CRC are intact and
    // the size alone rules them out.
    const std::vector<Case> cases = {
        {"higher generation wins", image(8), image(7), 8},
        {"corrupted CRC in slot 0", corrupt(image(8)), image(7), 7},
        {"both corrupted", corrupt(image(8)), corrupt(image(7)), std::nullopt},
        {"tie prefers slot 0", image(5), image(5), 5},
        {"one byte short", image(9).substr(0, Store::slotBytes - 1), image(2), 2},
        {"one byte long", image(9) + '\0', image(2), 2},
        {"length beyond the slot", longLength, image(2), 2},
        {"wrong magic", "XMOB" + image(9).substr(4), image(2), 2},
    };
    std::filesystem::create_directories(rig.takeDirectory());
    for (const auto& c : cases) {
        writeWholeFile(rig.takeDirectory() / "outbox.0", c.zero);
        writeWholeFile(rig.takeDirectory() / "outbox.1", c.one);
        const auto read = rig.load();
        EXPECT_EQ(read ? std::optional(read->generation) : std::nullopt, c.expected) << c.what;
    }
    // A tie is decided by position, not content.
    auto five = m;
    // The tie in the table has two equal images and cannot tell which was read. Setting finalized
    // in slot 0's copy marks it.
    five.generation = 5;
    five.finalized = true;
    writeWholeFile(rig.takeDirectory() / "outbox.0", Store::encode(five));
    writeWholeFile(rig.takeDirectory() / "outbox.1", image(5));
    EXPECT_TRUE(rig.load()->finalized);
    // A slot whose JSON lacks a required key is invalid even with a sound CRC.
    Json json = Json(m);
    // The slot is put together by hand because encode writes a complete manifest. Length and CRC
    // are computed from the shortened text, so those checks pass and the missing key is the sole
    // reason to refuse it.
    json.erase("finalized");
    const std::string text = dumpJson(json);
    std::string slot = "VMOB";
    for (std::uint32_t v : {std::uint32_t(text.size()), CaptureJournalCodec::crc32(text)})
        for (int i = 3; i >= 0; --i) slot.push_back(char((v >> (8 * i)) & 0xff));
    slot += text;
    slot.resize(Store::slotBytes, '\0');
    writeWholeFile(rig.takeDirectory() / "outbox.0", slot);
    // An empty slot 1 leaves no other manifest to fall back on.
    writeWholeFile(rig.takeDirectory() / "outbox.1", "");
    EXPECT_FALSE(rig.load());
}

TEST(OutboxStore, CommitWritesOnlyOnChangeAndRefusesOverflow) {
    OutboxRig rig;
    auto store = rig.open();
    const auto before = store->snapshot();
    const std::string one = rig.slot(1);
    // Moves the time on, so that a timestamp written in spite of the false return would show in
    // the comparison.
    rig.clock->advance(5s);
    EXPECT_FALSE(store->commitIfChanged([](auto&) { return false; }));
    EXPECT_EQ(store->snapshot(), before);
    EXPECT_EQ(rig.slot(1), one);
    EXPECT_EQ(rig.slot(0), std::string(Store::slotBytes, '\0'));

    // Fill the manifest to exactly the slot's room, then one byte more.
    const auto sizeWith = [&](const std::string& label) {
        // Measures the manifest as the next commit will write it, with the generation already
        // raised.
        auto copy = store->snapshot();
        copy.generation += 1;
        copy.operations["pipeline/result"] = DurableOperationCheckpoint{.operationKind = "pipeline/result", .lastError = label};
        return dumpJson(Json(copy)).size();
    };
    const std::size_t base = sizeWith("");
    // An 'e' needs no escaping in JSON and so adds exactly one byte. The room left is the maximum
    // less the size with an empty label.
    const std::string fits(Store::maximumManifestJSONBytes - base, 'e');
    ASSERT_EQ(sizeWith(fits), Store::maximumManifestJSONBytes);
    // Exactly the maximum must still be accepted; the bound is inclusive.
    store->commit([&](auto& m) {
        m.operations["pipeline/result"] = DurableOperationCheckpoint{.operationKind = "pipeline/result", .lastError = fits};
    });
    const auto fitted = store->snapshot();
    EXPECT_EQ(rig.load(), fitted);
    EXPECT_EQ(errorText([&] {
                  // The generation goes from 2 to 3, still one digit, so the extra 'e' makes the
                  // JSON exactly one byte too long. The lambda has run by the time of the refusal,
                  // yet neither the snapshot nor the disk may show its change.
                  store->commit([&](auto& m) { m.operations["pipeline/result"].lastError = fits + "e"; });
              }),
              refusal("outbox manifest overflow"));
    EXPECT_EQ(store->snapshot(), fitted);
    EXPECT_EQ(rig.load(), fitted);

    EXPECT_THROW(store->commit([](auto& m) {
        m.operations["x"] = DurableOperationCheckpoint{.operationKind = "x"};
        m.operations["x"].request = DurableASRRequestSnapshot{};
        // nlohmann's dump writes NaN as null without an error, so the store has to look for it
        // itself.
        m.operations["x"].request->temperature = NAN;
    }),
                 std::exception)
        << "a non-finite number is refused, never written as null";
    EXPECT_EQ(store->snapshot(), fitted);
}

// A commit writes the head and JSON, then the padding from a shared block of zeros: a slot that held
// a long manifest holds, after a shorter one, exactly the shorter one's image, nothing of the longer.
TEST(OutboxStore, ASlotRewrittenWithAShorterManifestKeepsNothingOfTheLongerOne) {
    OutboxRig rig;
    auto store = rig.open();
    // Commits alternate between the slots, starting with generation 2 in slot 0. Slot 0 gets
    // 200,000, 120,000 and 200,000 characters, slot 1 gets 3, 0 and 0. Generation 4 is the telling
    // one: 120,000 over 200,000.
    for (const std::size_t length : {std::size_t{200'000}, std::size_t{3}, std::size_t{120'000}, std::size_t{0},
                                     std::size_t{200'000}, std::size_t{0}}) {
        store->commit([&](auto& m) {
            m.operations["pipeline/result"] =
                DurableOperationCheckpoint{.operationKind = "pipeline/result", .lastError = std::string(length, 'e')};
        });
        const auto written = store->snapshot();
        // Compares the whole slot, padding included. EXPECT_TRUE on the comparison keeps a failure
        // from printing two entire slots, as EXPECT_EQ would.
        EXPECT_TRUE(rig.slot(written.generation % 2) == Store::encode(written)) << length;
        EXPECT_EQ(rig.load(), written) << length;
    }
}

TEST(OutboxStore, AFailedSlotWriteLeavesTheLastCommitCurrent) {
    OutboxRig rig;
    auto store = rig.open();
    const auto before = store->snapshot();
    // Fails the next fsync. The second commit below succeeds without a reset, so the fault strikes
    // once.
    rig.fs->failAt(1, EIO, FaultInjectingDurableFs::Call::fsync);
    EXPECT_THROW(store->commit([](auto& m) { m.finalized = true; }), std::system_error);
    EXPECT_EQ(store->snapshot(), before);
    store->commit([](auto& m) { m.finalized = true; });
    // The number must not advance on failure. Generation 3 would go to slot 1 and overwrite the
    // last good commit, whereas a second generation 2 goes to slot 0 again, where the failed write
    // was.
    EXPECT_EQ(store->snapshot().generation, 2u) << "the failed commit's generation is written again";
    EXPECT_TRUE(rig.load()->finalized);
}

TEST(OutboxStore, BlobsAreContentAddressedAndWrittenOnce) {
    OutboxRig rig;
    auto store = rig.open();
    const auto parent = rig.takeDirectory() / "responses";
    const std::string body = R"({"text":"Zoë"})";
    const std::string hash = Store::contentHash(body);
    const auto url = parent / (hash + ".response");
    // Three refusals before anything is written: content that does not match its hash, a path that
    // leaves the parent through "..", and an upper-case hash, since the hash is compared as text.
    EXPECT_EQ(errorText([&] { Store::persistBlob(*rig.fs, body + "x", hash, url, parent); }),
              refusal("durable blob content hash changed"));
    EXPECT_EQ(errorText([&] { Store::persistBlob(*rig.fs, body, hash, parent / ".." / "results" / "x", parent); }),
              refusal("durable blob escaped its directory"));
    EXPECT_EQ(errorText([&] { Store::persistBlob(*rig.fs, body, Text::uppercased(hash), url, parent); }),
              refusal("durable blob content hash changed"));
    EXPECT_FALSE(std::filesystem::exists(url));

    Store::persistBlob(*rig.fs, body, hash, url, parent);
    EXPECT_EQ(readWholeFile(url), body);
    EXPECT_EQ(storedModeOf(url), 0600u);
    const auto calls = rig.fs->durableCalls();
    Store::persistBlob(*rig.fs, body, hash, url, parent);
    EXPECT_EQ(rig.fs->durableCalls(), calls) << "an intact blob is not written again";

    // The file still has the right name, so its existence proves nothing. The content has to be
    // hashed again to notice the change and replace it.
    writeWholeFile(url, "tampered");
    Store::persistBlob(*rig.fs, body, hash, url, parent);
    EXPECT_EQ(readWholeFile(url), body);
    for (const auto& entry : std::filesystem::directory_iterator(parent))
        EXPECT_EQ(entry.path().filename().string().rfind(".tmp-", 0), std::string::npos) << "no temporary left";

    // A failing rename comes after the temporary file was written, the point at which one could be
    // left behind.
    rig.fs->failAt(1, EIO, FaultInjectingDurableFs::Call::rename);
    writeWholeFile(url, "tampered");
    EXPECT_THROW(Store::persistBlob(*rig.fs, body, hash, url, parent), std::system_error);
    for (const auto& entry : std::filesystem::directory_iterator(parent))
        EXPECT_EQ(entry.path().filename().string().rfind(".tmp-", 0), std::string::npos) << "removed after a failure";
}

} // namespace
} // namespace scrivet
