// The clip storage receipts: which slot an opening reads and which the next commit writes, the
// canonical form at open and after commits (recomputed by Python from the slot files), plan, adopt,
// retention and acknowledgement at their boundaries, the checkpoint decoder, a failed folder sync,
// and a process killed during a commit.

#include "ScrivetMac/Durability/MacClipStorageReceiptStore.hpp"

#include "ScrivetCore/Durability/DurableFs.hpp"
#include "ScrivetCore/Store/ClipStorage.hpp"
#include "ScrivetCore/Support/AtomicFile.hpp"

#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace scrivet {
// Readable receipts in failure messages.
void PrintTo(const MacClipStorageReceipt& receipt, std::ostream* out) {
    *out << receipt.ownerID << " " << receipt.clipID << " " << receipt.storagePath << " @"
         << receipt.retainUntil.time_since_epoch().count();
}
} // namespace scrivet

namespace scrivet::receipt_tests {
namespace {

using Store = MacClipStorageReceiptStore;
using Receipt = MacClipStorageReceipt;
using std::chrono::milliseconds;

// The order of these values matters to the tests. clip sorts before otherClip, and generationA
// before generationB, so the expected receipt lists can be written down in the order the store
// returns them. They are in lower case with letters in them, so an upper-case spelling is a
// different string for the same identifier.
const std::string owner = "5f0c8a1e-7d2b-4c3a-9e8f-1a2b3c4d5e6f";
const std::string clip = "0b9d2c7e-3f1a-4e5b-8c6d-7a8b9c0d1e2f";
const std::string otherClip = "c1d2e3f4-a5b6-4c7d-8e9f-0a1b2c3d4e5f";
const std::string generationA = "1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9";
const std::string generationB = "a0b1c2d3-e4f5-4a6b-8c7d-8e9f0a1b2c3d";

// 2026-12-14 12:00:00 UTC, a whole millisecond so that the slot's milliseconds read back exactly.
const Date noon = Date(milliseconds(1'797'249'600'000));

std::string path(const std::string& ownerID, const std::string& clipID, const std::string& generation) {
    return ClipStorage::generationPath(ownerID, clipID, generation);
}

// The receipts are encoded as given, through the store's own encoder, so a test can plant
// non-canonical entries. The schema argument makes a slot that is well formed apart from its
// version.
std::string slotText(std::uint64_t generation, const std::vector<Receipt>& receipts, int schema = 1) {
    Store::Snapshot snapshot{schema, generation, receipts};
    return Store::encodeSlot(snapshot);
}

// Only a ClipError of this one kind counts. A call that returns normally, or a ClipError of
// another kind, gives false, and an exception of another type passes through and fails the test.
bool isInvalidOwnedPath(const std::function<void()>& call) {
    try {
        call();
    } catch (const ClipStorage::ClipError& error) {
        return error.kind() == ClipStorage::ClipError::Kind::invalidOwnedPath;
    }
    return false;
}

class ClipReceipts : public ::testing::Test {
protected:
    // A subfolder that does not exist when a test starts, so the store has to create it and its
    // mode can be checked. Tests with several rounds remove it to start over while the temporary
    // folder around it stays.
    std::filesystem::path root() const { return folder_.path() / "durable-takes-v1"; }
    std::filesystem::path slot(int index) const { return root() / std::string(Store::slotNames[index]); }
    std::optional<std::string> slotBytes(int index) const { return AtomicFile::read(slot(index)); }
    void writeSlot(int index, std::string_view bytes) const {
        std::filesystem::create_directories(root());
        AtomicFile::write(slot(index), bytes);
    }
    // A missing slot and one that does not decode both give no value, so comparing the result with
    // a number also proves that the slot is present and readable.
    std::optional<std::uint64_t> slotGeneration(int index) const {
        const auto bytes = slotBytes(index);
        if (!bytes) return std::nullopt;
        const auto snapshot = Store::decodeSlot(*bytes);
        if (!snapshot) return std::nullopt;
        return snapshot->generation;
    }
    // The mask drops the file type and keeps the set-id and sticky bits, so an expected 0700 also
    // rules those out. If stat fails, the zeroed struct gives mode 0 beside the failed
    // expectation.
    mode_t mode(const std::filesystem::path& p) const {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st.st_mode & 07777;
    }

    testsupport::TemporaryDirectory folder_;
};

TEST_F(ClipReceipts, AnEmptyRootGetsGenerationOneInSlotOneThenCommitsAlternateSlots) {
    Store store(root());
    EXPECT_EQ(store.capturedState(owner).generation, 1u);
    EXPECT_EQ(slotBytes(1), std::optional<std::string>(R"({"schemaVersion":1,"generation":1,"receipts":[]})"));
    EXPECT_FALSE(slotBytes(0).has_value());
    EXPECT_EQ(mode(root()), 0700u);
    EXPECT_EQ(mode(slot(1)), 0600u);

    // Opening already wrote generation 1 to slot 1, so this commit is generation 2 in slot 0 and
    // the adoption below is generation 3 in slot 1. After each commit the other slot still holds
    // the generation before it.
    store.plan(owner, clip, path(owner, clip, generationA), noon);
    EXPECT_EQ(slotGeneration(0), 2u);
    EXPECT_EQ(slotGeneration(1), 1u);
    EXPECT_EQ(mode(slot(0)), 0600u);
    store.adopt(owner, clip, path(owner, clip, generationA));
    EXPECT_EQ(slotGeneration(1), 3u);
    EXPECT_EQ(slotGeneration(0), 2u);
}

TEST_F(ClipReceipts, OpeningReadsTheValidSlotOfTheHigherGenerationAndSlotZeroOnATie) {
    const Receipt a{owner, clip, path(owner, clip, generationA), noon};
    const Receipt b{owner, clip, path(owner, clip, generationB), noon};
    const std::string slotA6 = slotText(6, {a});
    // The first 30 characters end inside the key "generation", so the text is no complete JSON. It
    // comes from generation 9, above the valid slot it is paired with in the skipping case, so a
    // reader that accepted it would choose the wrong slot.
    const std::string truncated = slotText(9, {b}).substr(0, 30);
    struct Case {
        const char* name;
        std::optional<std::string> slot0, slot1;
        // The value 1 can serve as the mark for a fresh start because no case plants a valid slot
        // of generation 1.
        std::uint64_t opened;        // generation read (1: nothing valid, a fresh generation 1)
        std::vector<Receipt> held;   // the receipts it holds
        // The parity of the new generation picks the slot, not which slot was read: even goes to
        // slot 0 and odd to slot 1. Opened at 7, the next commit is 8 in slot 0; opened at 4 from
        // slot 1, the next is 5, again in slot 1.
        int nextSlot;                // where the next commit goes
    };
    // Where a refused slot has a usable number, it is higher than that of the valid slot, so
    // accepting it would show. A generation of 12.5 cut to 12 would beat 6, and so would -12
    // wrapped to an unsigned value. The oversized slot is padded with spaces, which JSON allows,
    // so only its length can rule it out.
    const std::vector<Case> cases{
        {"higher generation in slot 1", slotA6, slotText(7, {b}), 7, {b}, 0},
        {"higher generation in slot 0", slotText(8, {a}), slotText(7, {b}), 8, {a}, 1},
        {"tie goes to slot 0", slotText(5, {a}), slotText(5, {b}), 5, {a}, 0},
        {"schema 2 skipped", slotText(9, {b}, 2), slotText(3, {a}), 3, {a}, 0},
        {"truncated slot skipped", truncated, slotText(4, {a}), 4, {a}, 1},
        {"only slot 0", slotA6, std::nullopt, 6, {a}, 1},
        {"a key missing", R"({"schemaVersion":1,"generation":12})", slotA6, 6, {a}, 1},
        {"a negative generation", R"({"schemaVersion":1,"generation":-12,"receipts":[]})", slotA6, 6, {a}, 1},
        {"a fractional generation", R"({"schemaVersion":1,"generation":12.5,"receipts":[]})", slotA6, 6, {a}, 1},
        {"a date as text", slotA6, R"({"receipts":[{"ownerID":"x","clipID":"y","storagePath":"z","retainUntil":"1"}],"schemaVersion":1,"generation":40})", 6, {a}, 1},
        {"a date out of range", slotA6, R"({"schemaVersion":1,"generation":40,"receipts":[{"ownerID":"x","clipID":"y","storagePath":"z","retainUntil":1e300}]})", 6, {a}, 1},
        {"not an object", "[1,2]", slotA6, 6, {a}, 1},
        {"larger than a slot may be", slotText(30, {b}) + std::string(Store::maximumSlotBytes, ' '), slotA6, 6, {a}, 1},
        {"nothing valid", truncated, slotText(3, {a}, 2), 1, {}, 0},
        {"keys in another order, unknown keys", std::nullopt,
         R"({"receipts":[{"retainUntil":1797249600000,"storagePath":")" + a.storagePath + R"(","clipID":")" + clip +
             R"(","ownerID":")" + owner + R"(","note":1}],"extra":[],"generation":2,"schemaVersion":1})",
         2, {a}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root());
        if (c.slot0) writeSlot(0, *c.slot0);
        if (c.slot1) writeSlot(1, *c.slot1);
        Store store(root());
        const auto state = store.capturedState(owner);
        EXPECT_EQ(state.generation, c.opened);
        EXPECT_EQ(state.receipts, c.held);
        if (c.opened == 1) {
            EXPECT_EQ(slotBytes(1), slotText(1, {})); // the invalid slot 1 was overwritten
        }
        // The slot that the commit does not write must keep its exact bytes, even when they are
        // not a valid slot, and must stay absent if it was absent.
        const auto untouched = slotBytes(1 - c.nextSlot);
        // None of the planted slots holds a receipt for otherClip, so this plan adds exactly one
        // entry and cannot be answered from an existing receipt without a write. The size check on
        // the reopened store relies on that.
        store.plan(owner, otherClip, path(owner, otherClip, generationA), noon);
        EXPECT_EQ(slotGeneration(c.nextSlot), c.opened + 1);
        EXPECT_EQ(slotBytes(1 - c.nextSlot), untouched);
        Store reopened(root());
        EXPECT_EQ(reopened.capturedState(owner).generation, c.opened + 1);
        EXPECT_EQ(reopened.receipts(owner).size(), c.held.size() + 1);
    }
}

TEST_F(ClipReceipts, CaseVariantsCollapseAtOpenToTheEarlierDeadlineAndTheFileKeepsItsContentUntilTheNextCommit) {
    const auto p = path(owner, clip, generationA);
    std::string upperOwner = owner;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF. Digits and hyphens come back unchanged.
    for (auto& ch : upperOwner) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::vector<Receipt> written{
        {owner, clip, p, noon + milliseconds(5)},
        {upperOwner, clip, p, noon + milliseconds(2)},  // same triple once lowered: earlier deadline wins
        {owner, "0B9D2C7E-3F1A-4E5B-8C6D-7A8B9C0D1E2F", p, noon + milliseconds(2)}, // a tie: the first met stays
        {owner, clip, "clips/" + owner + "/" + clip + "/not-a-uuid.m4a", noon}, // fails the ownership test
        {owner, otherClip, path(owner, clip, generationB), noon},             // another clip's path
        {owner, "../" + clip, "clips/" + owner + "/../" + clip + ".m4a", noon}, // a clip that climbs out
    };
    const auto text = slotText(3, written);
    writeSlot(1, text);
    Store store(root());
    // Of the six entries one is left. The first three are the same triple once lowered, with
    // deadlines of noon plus 5, 2 and 2 ms, so plus 2 wins, and the other three fail the ownership
    // test. The query passes the upper-case owner, so arguments are lowered too.
    EXPECT_EQ(store.receipts(upperOwner), (std::vector<Receipt>{{owner, clip, p, noon + milliseconds(2)}}));
    EXPECT_EQ(slotBytes(1), text);
    store.plan(owner, otherClip, path(owner, otherClip, generationA), noon);
    // Generation 3 was read from slot 1, so the commit is generation 4 in slot 0, and it writes
    // the collapsed list rather than the six original entries. The new receipt's deadline is
    // 2'764'800 s after noon, which is 32 days of 86'400 s.
    const auto rewritten = Store::decodeSlot(slotBytes(0).value_or(""));
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(rewritten->receipts,
              (std::vector<Receipt>{{owner, clip, p, noon + milliseconds(2)},
                                    {owner, otherClip, path(owner, otherClip, generationA),
                                     noon + std::chrono::seconds(2'764'800)}}));
}

TEST_F(ClipReceipts, PlanKeepsTheFirstDeadlineAndRefusesPathsThatAreNotTheClips) {
    Store store(root());
    const auto p = path(owner, clip, generationA);
    // The owner is given in upper case and comes back lowered in the receipt, while the path has
    // to be in lower case already. This plan is the commit to generation 2, in slot 0.
    const auto first = store.plan("5F0C8A1E-7D2B-4C3A-9E8F-1A2B3C4D5E6F", clip, p, noon);
    EXPECT_EQ(first, (Receipt{owner, clip, p, noon + std::chrono::hours(24 * 32)}));
    const auto before = slotBytes(0);
    // A repeated plan returns the stored receipt with its first deadline, noon plus 32 days, and
    // not one three hours later. Nothing is written: the generation stays 2 and slot 0 keeps its
    // bytes. Planning again therefore cannot postpone a cleanup.
    const auto again = store.plan(owner, clip, p, noon + std::chrono::hours(3));
    EXPECT_EQ(again, first);
    EXPECT_EQ(store.capturedState(owner).generation, 2u);
    EXPECT_EQ(slotBytes(0), before);
    EXPECT_EQ(slotGeneration(1), 1u);

    const std::vector<std::pair<const char*, std::string>> refused{
        {"an upper-case letter", "clips/" + owner + "/" + clip + "/1F2E3D4C-5B6A-4978-8695-A4B3C2D1E0F9.m4a"},
        {"another owner", path("77777777-7d2b-4c3a-9e8f-1a2b3c4d5e6f", clip, generationA)},
        {"another clip", path(owner, otherClip, generationA)},
        {"no .m4a ending", "clips/" + owner + "/" + clip + "/" + generationA + ".wav"},
        {"a generation that is no UUID", "clips/" + owner + "/" + clip + "/latest.m4a"},
        {"a path outside the clip", "clips/" + owner + "/" + clip + "/../" + otherClip + ".m4a"},
        {"empty", ""},
    };
    // Identifiers that are not one path segment own no path, even one built from them.
    EXPECT_TRUE(isInvalidOwnedPath([&] { store.plan(owner, "..", "clips/" + owner + "/...m4a", noon); }));
    EXPECT_TRUE(isInvalidOwnedPath([&] { store.plan(owner, "a/b", "clips/" + owner + "/a/b.m4a", noon); }));
    EXPECT_TRUE(isInvalidOwnedPath([&] { store.plan("", clip, "clips//" + clip + ".m4a", noon); }));
    for (const auto& [name, refusedPath] : refused) {
        // The lambdas below capture this copy because some compilers refuse to capture a
        // structured binding.
        const std::string bad = refusedPath;
        SCOPED_TRACE(name);
        EXPECT_TRUE(isInvalidOwnedPath([&] { store.plan(owner, clip, bad, noon); }));
        EXPECT_TRUE(isInvalidOwnedPath([&] { store.adopt(owner, clip, bad); }));
        EXPECT_TRUE(isInvalidOwnedPath([&] { store.acknowledgeCleanup(owner, clip, bad, noon); }));
        // A refused call must fail before it commits, so after each bad path the generation is
        // still the 2 left by the first plan.
        EXPECT_EQ(store.capturedState(owner).generation, 2u);
    }
    EXPECT_EQ(slotBytes(0), before);
    // The single-object form belongs to the clip too.
    store.plan(owner, clip, ClipStorage::legacyPath(owner, clip), noon);
    // The legacy path and the generation path are separate objects of one clip, so each has its
    // own receipt.
    EXPECT_EQ(store.receipts(owner, clip).size(), 2u);
}

TEST_F(ClipReceipts, AcknowledgementRemovesAReceiptOnlyFromItsDeadlineOnAndAdoptionAtOnce) {
    Store store(root());
    const auto p = path(owner, clip, generationA);
    const auto q = path(owner, clip, generationB);
    const auto deadline = store.plan(owner, clip, p, noon).retainUntil;
    // Planned at the same moment as p, so q has the same deadline. When the acknowledgement of p
    // falls due, q is due as well and still stays, which shows that only the named path is
    // removed.
    store.plan(owner, clip, q, noon);
    const auto generation = store.capturedState(owner).generation;

    store.acknowledgeCleanup(owner, clip, p, deadline - milliseconds(1));
    EXPECT_EQ(store.receipts(owner, clip).size(), 2u);
    EXPECT_EQ(store.capturedState(owner).generation, generation); // nothing removed, nothing written
    // The deadline itself counts as reached: one millisecond earlier removed nothing, and this
    // exact moment removes p in one commit. The generation goes from 3 to 4, and adopting q then
    // makes it 5.
    store.acknowledgeCleanup(owner, clip, p, deadline);
    EXPECT_EQ(store.receipts(owner, clip), (std::vector<Receipt>{{owner, clip, q, deadline}}));
    EXPECT_EQ(store.capturedState(owner).generation, generation + 1);

    store.adopt(owner, clip, q); // long before its deadline
    EXPECT_TRUE(store.receipts(owner).empty());
    store.adopt(owner, clip, q); // nothing left: no write
    EXPECT_EQ(store.capturedState(owner).generation, generation + 2);
    EXPECT_FALSE(store.nextRetentionDeadline(owner));
}

TEST_F(ClipReceipts, RetainForDeletePlansEachDistinctPathOnceInItsOwnCommit) {
    Store store(root());
    const auto p = path(owner, clip, generationA);
    const auto q = path(owner, clip, generationB);
    // The path p is listed twice, but the second mention finds its receipt and writes nothing.
    // From generation 1 the two distinct paths give two commits, so the store ends at 3.
    store.retainForDelete(owner, clip, std::vector<std::string>{p, q, p}, noon);
    EXPECT_EQ(store.receipts(owner, clip).size(), 2u);
    EXPECT_EQ(store.capturedState(owner).generation, 3u);
    store.retainForDelete(owner, clip, std::set<std::string>{}, noon);
    // The path is already held, so planning it an hour later neither commits nor moves the
    // deadline. The front receipt checked below is p, since generationA sorts before generationB.
    store.retainForDelete(owner, clip, std::set<std::string>{p}, noon + std::chrono::hours(1));
    EXPECT_EQ(store.capturedState(owner).generation, 3u);
    EXPECT_EQ(store.receipts(owner, clip).front().retainUntil, noon + std::chrono::hours(24 * 32));

    // A path of another clip ends the call; the paths committed before it stay.
    const auto legacy = ClipStorage::legacyPath(owner, otherClip);
    // The order in the vector matters here. The legacy path comes first and is committed, then the
    // foreign path throws, and there is no rollback across the paths of one call. A caller that
    // catches the error must expect some receipts to exist.
    EXPECT_TRUE(isInvalidOwnedPath([&] {
        store.retainForDelete(owner, otherClip, std::vector<std::string>{legacy, "clips/zz/" + otherClip + ".m4a"}, noon);
    }));
    EXPECT_EQ(store.receipts(owner, otherClip), (std::vector<Receipt>{{owner, otherClip, legacy, noon + std::chrono::hours(24 * 32)}}));
}

TEST_F(ClipReceipts, QueriesSeeOnlyTheOwnersReceiptsInClipAndPathOrder) {
    Store store(root());
    const std::string stranger = "99999999-0000-4000-8000-000000000000";
    // This deadline is 100 hours earlier than one planned at noon, so it would become the owner's
    // next deadline if the query did not filter by owner.
    store.plan(stranger, clip, path(stranger, clip, generationA), noon - std::chrono::hours(100));
    EXPECT_FALSE(store.nextRetentionDeadline(owner));
    // The three plans are made out of order, and the earliest deadline belongs to the clip's
    // generationB, which is second in the sorted list. Neither insertion order nor the front of
    // the list would give the right next deadline.
    store.plan(owner, otherClip, path(owner, otherClip, generationA), noon + std::chrono::hours(2));
    store.plan(owner, clip, path(owner, clip, generationB), noon + std::chrono::hours(1));
    store.plan(owner, clip, path(owner, clip, generationA), noon + std::chrono::hours(3));
    const auto all = store.receipts(owner);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].storagePath, path(owner, clip, generationA));
    EXPECT_EQ(all[1].storagePath, path(owner, clip, generationB));
    EXPECT_EQ(all[2].clipID, otherClip);
    EXPECT_EQ(store.capturedState(owner).receipts, all);
    EXPECT_EQ(store.receipts(owner, "0B9D2C7E-3F1A-4E5B-8C6D-7A8B9C0D1E2F").size(), 2u);
    EXPECT_EQ(store.nextRetentionDeadline(owner), noon + std::chrono::hours(1) + std::chrono::hours(24 * 32));
}

TEST(ClipStoragePathCheckpoint, DecodesUploadedAndOwnedPathsAndRefusesTheRest) {
    struct Case {
        std::string bytes;
        std::optional<std::string> path; // none: invalidOwnedPath
    };
    // The identifiers are passed as AB and CD, so they are lowered before the path is built or
    // compared. The word "uploaded" stands for the legacy path of the clip, and otherwise the
    // bytes must be an owned path exactly, without a trailing newline or suffix. The last byte
    // strings before the empty one are not valid UTF-8: 0xff cannot occur in it, and 0xc3 needs a
    // continuation byte after it.
    const std::vector<Case> cases{
        {"uploaded", "clips/ab/cd.m4a"},
        {"clips/ab/cd.m4a", "clips/ab/cd.m4a"},
        {"clips/ab/cd/" + generationA + ".m4a", "clips/ab/cd/" + generationA + ".m4a"},
        {"Uploaded", std::nullopt},
        {"uploaded\n", std::nullopt},
        {"clips/AB/cd.m4a", std::nullopt},
        {"clips/ab/ce.m4a", std::nullopt},
        {"clips/ab/cd/" + generationA + ".m4a.tmp", std::nullopt},
        {std::string("clips/ab/cd\xff.m4a"), std::nullopt},
        {std::string("\xc3\x28"), std::nullopt},
        {"", std::nullopt},
    };
    // Even the plain marker is refused when the clip identifier is not a single path segment,
    // because the path would be built from that identifier.
    EXPECT_TRUE(isInvalidOwnedPath([] { MacClipStoragePathCheckpoint::decode("uploaded", "ab", "../cd"); }));
    EXPECT_TRUE(isInvalidOwnedPath([] { MacClipStoragePathCheckpoint::decode("clips/ab/c/d.m4a", "ab", "c/d"); }));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        if (c.path) {
            EXPECT_EQ(MacClipStoragePathCheckpoint::decode(c.bytes, "AB", "CD"), *c.path);
        } else {
            EXPECT_TRUE(isInvalidOwnedPath([&] { MacClipStoragePathCheckpoint::decode(c.bytes, "AB", "CD"); }));
        }
    }
}

TEST_F(ClipReceipts, AFailedFolderSyncKeepsTheOldStateAndTheNextCommitWritesTheSameGeneration) {
    auto fs = std::make_shared<FaultInjectingDurableFs>(PosixDurableFs::shared());
    Store store(root(), fs);
    const auto p = path(owner, clip, generationA);
    struct Step {
        const char* name;
        FaultInjectingDurableFs::Call call;
    };
    // Each step fails a later part of the same commit. The store may move to the new state in
    // memory only after the last of them succeeds, so each failure has to leave generation 1 with
    // no receipts.
    for (const auto& step : {Step{"mode", FaultInjectingDurableFs::Call::chmod},
                             Step{"file sync", FaultInjectingDurableFs::Call::fsync},
                             Step{"folder sync", FaultInjectingDurableFs::Call::syncDirectory}}) {
        SCOPED_TRACE(step.name);
        fs->failAt(1, EIO, step.call);
        EXPECT_THROW(store.plan(owner, clip, p, noon), std::system_error);
        fs->clearFault();
        EXPECT_EQ(store.capturedState(owner).generation, 1u);
        EXPECT_TRUE(store.receipts(owner).empty());
    }
    // The failed attempts used up no number, so this commit is generation 2 and goes to slot 0,
    // replacing whatever an attempt may have left there. The fresh store below reads the result
    // from disk without the fault wrapper.
    store.plan(owner, clip, p, noon);
    EXPECT_EQ(store.capturedState(owner).generation, 2u);
    EXPECT_EQ(Store(root()).receipts(owner).size(), 1u);
}

// Python's own reading of the slots: the valid slot of the higher generation (slot 0 on a tie), then
// lower-cased owners and clips, the ownership test, one receipt per triple with the earlier deadline
// (the first on a tie), sorted by code point.
constexpr std::string_view canonicalReceiptsScript = R"PY(
import json, os, re, sys
root = sys.argv[1]
best = None
for index in (0, 1):
    try:
        doc = json.loads(open(os.path.join(root, "clip-storage-receipts.%d" % index), "rb").read().decode("utf-8"))
        ok = (doc["schemaVersion"] == 1 and isinstance(doc["generation"], int) and doc["generation"] >= 0
              and isinstance(doc["receipts"], list))
        for r in doc["receipts"]:
            ok = ok and all(isinstance(r[k], str) for k in ("ownerID", "clipID", "storagePath"))
            ok = ok and isinstance(r["retainUntil"], (int, float))
    except Exception:
        continue
    if ok and (best is None or doc["generation"] > best["generation"]):
        best = doc
uuid = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
kept = {}
for r in (best or {"receipts": []})["receipts"]:
    owner, clip, path = r["ownerID"].lower(), r["clipID"].lower(), r["storagePath"]
    prefix = "clips/%s/%s" % (owner, clip)
    owned = path == path.lower() and (path == prefix + ".m4a" or (
        path.startswith(prefix + "/") and path.endswith(".m4a") and uuid.match(path[len(prefix) + 1:-4])))
    if not owned:
        continue
    key = (owner, clip, path)
    if key not in kept or r["retainUntil"] < kept[key][3]:
        kept[key] = (owner, clip, path, r["retainUntil"])
print(json.dumps({"generation": best["generation"] if best else None,
                  "receipts": [list(kept[k]) for k in sorted(kept)]}))
)PY";

TEST_F(ClipReceipts, PythonRecomputesTheCanonicalReceiptsFromTheSlotFiles) {
    const std::string stranger = "99999999-0000-4000-8000-000000000000";
    std::string upperClip = otherClip;
    for (auto& ch : upperClip) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The first two entries differ only in the case of the clip, and the later one has the earlier
    // deadline, 7 ms against 9. The last path lacks the clip and is dropped. The empty slot 1 is
    // older, so choosing it by mistake would lose every receipt.
    writeSlot(0, slotText(4, {{owner, upperClip, path(owner, otherClip, generationB), noon + milliseconds(9)},
                              {owner, otherClip, path(owner, otherClip, generationB), noon + milliseconds(7)},
                              {stranger, clip, path(stranger, clip, generationA), noon},
                              {owner, clip, "clips/" + owner + "/x.m4a", noon}}));
    writeSlot(1, slotText(3, {}));
    const auto python = [&] {
        const auto run = testsupport::runPythonSource(canonicalReceiptsScript, {root().string()});
        EXPECT_EQ(run.status, 0) << run.err;
        return nlohmann::json::parse(run.out);
    };
    const auto mine = [&](const Store& store) {
        nlohmann::json receipts = nlohmann::json::array();
        for (const auto& who : {owner, stranger})
            for (const auto& r : store.receipts(who))
                receipts.push_back({r.ownerID, r.clipID, r.storagePath,
                                    std::chrono::duration<double, std::milli>(r.retainUntil.time_since_epoch()).count()});
        // The script sorts by owner, clip and path, and JSON arrays compare element by element, so
        // sorting here gives the same order whichever owner was queried first. Numbers compare by
        // value, so a whole deadline printed by Python as an integer equals the double on this
        // side.
        std::sort(receipts.begin(), receipts.end());
        return nlohmann::json{{"generation", store.capturedState(owner).generation}, {"receipts", receipts}};
    };
    Store store(root());
    EXPECT_EQ(python(), mine(store)); // canonical in memory, the file as it was
    store.plan(owner, clip, ClipStorage::legacyPath(owner, clip), noon);
    store.plan(stranger, otherClip, path(stranger, otherClip, generationB), noon + milliseconds(1));
    // This removes the receipt although the time is only noon, because its deadline was written
    // into the slot as noon itself. A receipt made by plan at noon would be kept for another 32
    // days.
    store.acknowledgeCleanup(stranger, clip, path(stranger, clip, generationA), noon);
    EXPECT_EQ(python(), mine(store));
    EXPECT_EQ(mine(Store(root())), mine(store));
}

// The child commits without end; every commit that returned is reported through the pipe.
[[noreturn]] void commitUntilKilled(const std::filesystem::path& root, int report) {
    Store store(root);
    for (std::uint64_t i = 0;; ++i) {
        // The counter is padded to twelve digits, so 7 ends in 000000000007 and the result has the
        // shape of a UUID. Each pass therefore plans a new path and really commits; a repeated
        // path would write nothing and break the count the parent relies on.
        const auto generation = "00000000-0000-4000-8000-" + std::string(12 - std::to_string(i).size(), '0') +
                                std::to_string(i);
        store.plan(owner, clip, path(owner, clip, generation), noon);
        const auto done = store.capturedState(owner).generation;
        // The report is sent only after plan has returned, so a number in the pipe stands for a
        // finished commit. Eight bytes are within the size that a pipe writes atomically, so the
        // parent does not read half a number.
        if (::write(report, &done, sizeof done) != sizeof done) ::_exit(3);
    }
}

// The child, a fresh start of this program: a child forked from the test itself would inherit the
// locks that its other threads held at the fork, and could wait on them for ever.
TEST(ClipReceiptsKillChild, CommitsUntilKilled) {
    // In an ordinary run of the test program these variables are not set and the test skips
    // itself; otherwise it would commit without end.
    const char* root = std::getenv("SCRIVET_CLIP_RECEIPTS_ROOT");
    const char* report = std::getenv("SCRIVET_CLIP_RECEIPTS_REPORT");
    if (!root || !report) GTEST_SKIP() << "run by ClipReceipts";
    commitUntilKilled(root, std::atoi(report));
}

TEST_F(ClipReceipts, AProcessKilledDuringACommitOpensToTheOldOrTheNewGeneration) {
    // Kills at a spread of moments; every commit writes one more receipt than the one before, so a
    // generation g must hold exactly g - 1 receipts.
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        std::filesystem::remove_all(root());
        // The temporary store writes generation 1 and is gone before the child starts, so the
        // child's first commit is generation 2 in each round.
        Store{root()};
        int pipeEnds[2];
        // Plain pipe() leaves both ends open across an exec, which is why the child can use the
        // write end by its number.
        ASSERT_EQ(::pipe(pipeEnds), 0);
        const pid_t child = testsupport::spawnTest("ClipReceiptsKillChild.CommitsUntilKilled",
                                                   {"SCRIVET_CLIP_RECEIPTS_ROOT=" + root().string(),
                                                    "SCRIVET_CLIP_RECEIPTS_REPORT=" + std::to_string(pipeEnds[1])});
        ::close(pipeEnds[1]);
        ASSERT_GT(child, 0);
        std::uint64_t last = 1;
        // From 3 reports in the first round to 49 in the last, so the kill also meets slots of
        // different lengths.
        const int wanted = 3 + round * 2;
        for (int seen = 0; seen < wanted; ++seen) {
            // A child stuck before its report must not hang the test.
            pollfd ready{pipeEnds[0], POLLIN, 0};
            // After the kill the write end is closed, so the read below returns 0 instead of
            // blocking and its assertion ends the test.
            if (::poll(&ready, 1, 60'000) != 1) ::kill(child, SIGKILL);
            ASSERT_EQ(::read(pipeEnds[0], &last, sizeof last), static_cast<ssize_t>(sizeof last));
        }
        // A pause of a few microseconds lands the kill in a different step of the next commit.
        ::usleep(static_cast<useconds_t>(round * 37 % 400));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waiting first makes sure that the child is gone. The parent has closed its own write
        // end, so the drain below meets end of file once the buffered reports are read, rather
        // than blocking.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // What was reported before the kill: the child may have finished more commits since.
        std::uint64_t more = 0;
        while (::read(pipeEnds[0], &more, sizeof more) == static_cast<ssize_t>(sizeof more)) last = more;
        ::close(pipeEnds[0]);

        Store reopened(root());
        const auto state = reopened.capturedState(owner);
        // The child can die after its commit is complete but before its report is written, so one
        // generation more than the last report is correct. One less would mean that a commit that
        // had returned was lost.
        EXPECT_TRUE(state.generation == last || state.generation == last + 1)
            << "opened " << state.generation << " after " << last;
        // Generation 1 is empty and each commit adds one receipt, so generation 6 must hold 5. A
        // slot of mixed old and new content would break this count.
        EXPECT_EQ(state.receipts.size(), state.generation - 1);
        for (const auto& entry : std::filesystem::directory_iterator(root()))
            EXPECT_TRUE(entry.path().filename().string().starts_with("clip-storage-receipts."))
                << entry.path(); // no temporary left behind after the reopening
    }
}

} // namespace
} // namespace scrivet::receipt_tests
