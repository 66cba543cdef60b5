// The deletion ledger's owed cancellations and removals, reaping through the quarantine, and the
// account data gate.

#include "RecoveryTesting.hpp"

#include "ScrivetCore/Durability/AccountDataGate.hpp"
#include "ScrivetCore/Durability/DurableFs.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "Support/FileFaults.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace scrivet {
namespace {

using namespace JournalRecords;
using testing::TakeOnDisk;
using testing::TemporaryRoot;
using Outcome = CaptureRecoveryStore::RecoveryCompleteReapOutcome;

// Tests compare whole error texts. Building the expected one through the same error type keeps any
// wording it adds out of the cases.
std::string invalid(const std::string& message) { return ScrivetError::invalidAudio(message).text(); }

const std::string takeA = "6f1d2c3b-4a59-4e8f-9b7a-0123456789ab"; // sampleIdentity()'s take

TEST(DeletionLedger, TheLastEntryOfAnOwnersTakeDecidesWhatIsOwed) {
    struct Case {
        std::string name;
        std::vector<CaptureDeletionLedgerEntry> entries;
        std::vector<std::string> owedToA;
    };
    // Entries are replayed in order and a later one for the same owner and id replaces the
    // earlier. Ids are compared by exact spelling, so settling t1 leaves T1 owed. The result is
    // sorted by bytes, where an upper-case T (0x54) precedes a lower-case t (0x74), hence T2, t1,
    // t3.
    const std::vector<Case> cases = {
        {"no ledger", {}, {}},
        {"owed then settled", {{"A", "t1", true}, {"A", "t1", false}}, {}},
        {"owed again", {{"A", "t1", true}, {"A", "t1", false}, {"A", "t1", true}}, {"t1"}},
        {"another owner", {{"B", "t1", true}, {"B", "t2", true}}, {}},
        {"case differs", {{"A", "T1", true}, {"A", "t1", false}}, {"T1"}},
        {"ascending", {{"A", "t3", true}, {"A", "t1", true}, {"A", "T2", true}}, {"T2", "t1", "t3"}},
    };
    for (const auto& c : cases) {
        TemporaryRoot root;
        for (const auto& entry : c.entries) CaptureDeletionLedgerAppender::shared().append(entry, root.path());
        EXPECT_EQ(CaptureRecoveryStore::pendingServerDeleteTakeIDs(root.path(), "A"), c.owedToA) << c.name;
    }
}

TEST(DeletionLedger, ATornLastLineKeepsEveryEarlierEntryAndTheNextAppendStartsItsOwnLine) {
    TemporaryRoot root;
    CaptureRecoveryStore::persistServerDeleteIntent(root.path(), "A", "t1");
    const auto ledger = root.path() / "deletions.log";
    const auto whole = testing::readWholeFile(ledger);
    // Half a line with no line end, as an append cut short would leave it.
    testing::writeWholeFile(ledger, whole + whole.substr(0, whole.size() / 2));
    EXPECT_EQ(CaptureRecoveryStore::deletionLedger(root.path()), (std::vector<CaptureDeletionLedgerEntry>{{"A", "t1", true}}));
    CaptureRecoveryStore::acknowledgeServerDelete(root.path(), "A", "t1");
    // Had the new entry been joined to the torn half, that line would be unreadable and the
    // settlement lost, so t1 would stay owed.
    EXPECT_EQ(CaptureRecoveryStore::deletionLedger(root.path()),
              (std::vector<CaptureDeletionLedgerEntry>{{"A", "t1", true}, {"A", "t1", false}}));
}

TEST(DeletionLedger, AppendsFromManyThreadsStayWholeLines) {
    TemporaryRoot root;
    constexpr int threads = 8;
    constexpr int perThread = 25;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // Ids run from 0-0 to 7-24, all different, so neither a lost nor a merged line can
            // hide: 8 times 25 gives 200 entries in the ledger, and the same 200 ids are still
            // owed.
            for (int i = 0; i < perThread; ++i)
                CaptureRecoveryStore::persistServerDeleteIntent(root.path(), "A", std::to_string(t) + "-" + std::to_string(i));
        });
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(CaptureRecoveryStore::deletionLedger(root.path()).size(), std::size_t(threads * perThread));
    EXPECT_EQ(CaptureRecoveryStore::pendingServerDeleteTakeIDs(root.path(), "A").size(), std::size_t(threads * perThread));
}

TEST(DeletionLedger, RemovalNeedsAnOwedIntentOfTheSameOwner) {
    TemporaryRoot root;
    TakeOnDisk take;
    take.durable = TakeOnDisk::startAndAudio(take.identity, 1);
    const auto dir = take.write(root.path());
    // One message covers an empty owner, an id that is not a UUID and an intent that was never
    // recorded; the caller cannot tell them apart.
    const auto missing = invalid("capture deletion is missing its owner-bound cancel intent");
    const auto remove = [&](const std::string& owner, const std::string& id) {
        return testing::messageOf([&] { CaptureRecoveryStore::removeTakeAfterServerDeleteIntent(root.path(), owner, id); });
    };
    EXPECT_EQ(remove("", takeA), missing);
    EXPECT_EQ(remove("user-1", "not-a-uuid"), missing);
    EXPECT_EQ(remove("user-1", takeA), missing);
    // Recorded in upper case, this intent does not serve the lower-case id: the ledger is matched
    // by exact spelling.
    CaptureRecoveryStore::persistServerDeleteIntent(root.path(), "user-1", Text::uppercased(takeA));
    EXPECT_EQ(remove("user-1", takeA), missing);
    CaptureRecoveryStore::persistServerDeleteIntent(root.path(), "user-2", takeA);
    // Now the intent exists for user-2, but the take on disk belongs to user-1. The ledger alone
    // therefore does not permit a removal; the take's own identity must agree.
    EXPECT_EQ(remove("user-2", takeA), invalid("capture deletion crossed an owner boundary"));
    EXPECT_TRUE(std::filesystem::exists(dir));
    CaptureRecoveryStore::persistServerDeleteIntent(root.path(), "user-1", takeA);
    // The upper-case spelling still removes the take that is stored under its lower-case id.
    EXPECT_EQ(remove("user-1", Text::uppercased(takeA)), "no error");
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_EQ(remove("user-1", takeA), "no error"); // nothing left to remove
}

// A finished take on disk: a recordedLocal manifest, a journal with its start and audio, and an
// outbox derived from the same take, so that the two agree. Tests then break one part of it.
struct ReapRig {
    TemporaryRoot root;
    TakeOnDisk take;
    std::filesystem::path dir;
    ReapRig() {
        take.state = CaptureManifestState::recordedLocal;
        take.durable = TakeOnDisk::startAndAudio(take.identity, 1);
        write();
    }
    // Callable again after a test has moved or deleted the directory; it puts the same take back
    // with its outbox.
    void write() {
        dir = take.write(root.path());
        testing::writeOutbox(dir, testing::recoveryCompleteOutbox(take, take.identity.createdAt));
    }
};

TEST(Reaping, OnlyFinishedTakesWhoseManifestAgreesWithTheirOutboxAreListed) {
    struct Case {
        std::string name;
        std::function<void(ReapRig&)> change;
        bool listed;
    };
    // Apart from the first and last cases, which must be listed, each change spoils one condition
    // of a take that would otherwise qualify, so a case that fails points to the check concerned.
    const std::vector<Case> cases = {
        {"finished", [](ReapRig&) {}, true},
        {"tombstoned", [](ReapRig& r) { r.take.state = CaptureManifestState::tombstoned; testing::writeWholeFile(r.dir / "manifest.1", CaptureManifestSlots::encode(r.take.manifest())); }, false},
        {"another owner", [](ReapRig& r) {
             auto outbox = testing::recoveryCompleteOutbox(r.take, r.take.identity.createdAt);
             // Only the outbox gets the new owner. The manifest still says user-1, the owner the
             // listing asks for, so the listing cannot rely on the manifest alone.
             outbox.identity.ownerID = "user-2";
             testing::writeOutbox(r.dir, outbox);
         }, false},
        {"changed request", [](ReapRig& r) {
             auto outbox = testing::recoveryCompleteOutbox(r.take, r.take.identity.createdAt);
             outbox.request.historyDestinationLabel = "Notes";
             testing::writeOutbox(r.dir, outbox);
         }, false},
        {"not finalized", [](ReapRig& r) {
             auto outbox = testing::recoveryCompleteOutbox(r.take, r.take.identity.createdAt);
             outbox.finalized = false;
             testing::writeOutbox(r.dir, outbox);
         }, false},
        {"no manifest", [](ReapRig& r) { std::filesystem::remove(r.dir / "manifest.1"); }, false},
        {"directory named otherwise", [](ReapRig& r) {
             std::filesystem::rename(r.dir, r.root.path() / "7f1d2c3b-4a59-4e8f-9b7a-0123456789ab");
         }, false},
        {"directory name in upper case", [](ReapRig& r) {
             std::filesystem::rename(r.dir, r.root.path() / Text::uppercased(takeA));
         }, true},
    };
    for (const auto& c : cases) {
        ReapRig rig;
        c.change(rig);
        EXPECT_EQ(CaptureRecoveryStore::reapableRecoveryCompleteTakes(rig.root.path(), "user-1").size(), c.listed ? 1u : 0u)
            << c.name;
    }
    // Through a symbolic link that points outside the root, and the root's own files: never listed.
    ReapRig rig;
    TemporaryRoot outside;
    // Rename does not cross file systems, so both temporary roots have to lie on the same one.
    std::filesystem::rename(rig.dir, outside.path() / takeA);
    std::filesystem::create_directory_symlink(outside.path() / takeA, rig.dir);
    CaptureRecoveryStore::persistServerDeleteIntent(rig.root.path(), "user-1", "x");
    ManualClock clock;
    AccountDataGate gate(rig.root.path(), {nullptr, &clock});
    std::filesystem::create_directories(rig.root.path() / ".reaping" / takeA);
    EXPECT_TRUE(CaptureRecoveryStore::reapableRecoveryCompleteTakes(rig.root.path(), "user-1").empty());
    EXPECT_FALSE(CaptureRecoveryStore::reapableRecoveryCompleteTake(rig.dir, rig.root.path(), "user-1"));
}

TEST(Reaping, AReapNeedsAValidGateAndLeavesTakesWithOwedDeletions) {
    ReapRig rig;
    ManualClock clock;
    AccountDataGate gate(rig.root.path(), {nullptr, &clock});
    const auto take = *CaptureRecoveryStore::reapableRecoveryCompleteTake(rig.dir, rig.root.path(), "user-1");
    // By default no one claims the take; a test passes its own callback to stand for a deletion
    // under way.
    const auto reap = [&](const std::string& session, std::function<bool()> owned = [] { return false; }) {
        return CaptureRecoveryStore::reapRecoveryCompleteTake(take, rig.root.path(), "user-1", session, gate, owned);
    };
    EXPECT_EQ(reap("anything"), Outcome::stale); // no state yet
    const auto state = gate.resumeOrCreate("user-1");
    EXPECT_EQ(reap("older"), Outcome::stale);
    EXPECT_EQ(reap(state.sessionGeneration, [] { return true; }), Outcome::deletionOwned);
    CaptureRecoveryStore::persistServerDeleteIntent(rig.root.path(), "user-1", Text::uppercased(takeA));
    // Here an intent in another case does hold the take back, unlike the exact match that removal
    // asks for above. A comparison by exact spelling would give reaped here, as takeA is lower
    // case.
    EXPECT_EQ(reap(state.sessionGeneration), Outcome::deletionOwned);
    // The settlement repeats the upper-case spelling, since it closes only the entry with the same
    // text.
    CaptureRecoveryStore::acknowledgeServerDelete(rig.root.path(), "user-1", Text::uppercased(takeA));
    EXPECT_TRUE(std::filesystem::exists(rig.dir));
    EXPECT_EQ(reap(state.sessionGeneration), Outcome::reaped);
    EXPECT_FALSE(std::filesystem::exists(rig.dir));
    // The gate is still valid at this point; the outcome is stale because the directory no longer
    // holds the take that was listed.
    EXPECT_EQ(reap(state.sessionGeneration), Outcome::stale); // no longer the same take
    gate.invalidate();
    // With the take back on disk, only the invalidated gate can be the reason for the stale
    // outcome that follows.
    rig.write();
    EXPECT_EQ(reap(state.sessionGeneration), Outcome::stale);
}

TEST(Reaping, TheQuarantineAndItsSweep) {
    ReapRig rig;
    // A directory that is already gone counts as removed, and no quarantine is created for it.
    EXPECT_TRUE(CaptureRecoveryStore::quarantineAndRemove(rig.root.path() / "absent", rig.root.path()));
    EXPECT_FALSE(std::filesystem::exists(rig.root.path() / ".reaping"));
    // A crash between the move and the delete leaves the copy in the quarantine: the sweep takes it.
    std::filesystem::create_directories(rig.root.path() / ".reaping");
    std::filesystem::rename(rig.dir, rig.root.path() / ".reaping" / (takeA + ".x"));
    CaptureRecoveryStore::sweepQuarantine(rig.root.path());
    EXPECT_FALSE(std::filesystem::exists(rig.root.path() / ".reaping"));
    CaptureRecoveryStore::sweepQuarantine(rig.root.path());
    rig.write();
    // A failed move leaves the directory in place.
    FaultInjectingDurableFs fs(PosixDurableFs::shared());
    // Arms the first rename to fail with EIO. The move comes before the delete, so at this point
    // nothing has been removed.
    fs.failAt(1, EIO, FaultInjectingDurableFs::Call::rename);
    EXPECT_FALSE(CaptureRecoveryStore::quarantineAndRemove(rig.dir, rig.root.path(), fs));
    EXPECT_TRUE(std::filesystem::exists(rig.dir));
    EXPECT_TRUE(CaptureRecoveryStore::quarantineAndRemove(rig.dir, rig.root.path()));
    EXPECT_FALSE(std::filesystem::exists(rig.dir));
}

TEST(AccountGate, StatesTheirSlotsAndCommits) {
    TemporaryRoot root;
    ManualClock clock;
    AccountDataGate gate(root.path(), {nullptr, &clock});
    EXPECT_FALSE(gate.current());
    const auto first = gate.resumeOrCreate("u");
    EXPECT_EQ(first.stateGeneration, 1u);
    EXPECT_EQ(first.ownerID, "u");
    EXPECT_TRUE(first.valid);
    // Generation 1 lies in slot 1 and generation 2, further down, in slot 0. A new state goes into
    // the other slot, so the one before it stays readable if the write is cut short.
    EXPECT_EQ(AccountDataGate::decodeStateSlot(testing::readWholeFile(root.path() / "account-session.1")), first);
    EXPECT_EQ(gate.resumeOrCreate("u"), first);
    EXPECT_EQ(gate.current(), first);
    const auto rotated = gate.rotateForLogin("u");
    EXPECT_EQ(rotated.stateGeneration, 2u);
    EXPECT_NE(rotated.sessionGeneration, first.sessionGeneration);
    EXPECT_EQ(AccountDataGate::decodeStateSlot(testing::readWholeFile(root.path() / "account-session.0")), rotated);
    const auto exists = [] { return true; };
    int ran = 0;
    const auto body = [&] { return ++ran; };
    EXPECT_EQ(gate.withValidatedCommit("u", rotated.sessionGeneration, exists, body), 1);
    // Three refusals, each with one thing wrong: an earlier session, an existence check that says
    // no, and another owner.
    EXPECT_EQ(gate.withValidatedCommit("u", first.sessionGeneration, exists, body), std::nullopt);
    EXPECT_EQ(gate.withValidatedCommit("u", rotated.sessionGeneration, [] { return false; }, body), std::nullopt);
    EXPECT_EQ(gate.withValidatedCommit("v", rotated.sessionGeneration, exists, body), std::nullopt);
    // A body re-enters the gate with a second descriptor; closing it keeps the outer lock.
    EXPECT_EQ(gate.withValidatedCommit("u", rotated.sessionGeneration, exists, [&] { return gate.current()->stateGeneration; }), 2u);
    // Still one: the refused commits did not run the body, and the re-entrant one had a body of
    // its own.
    EXPECT_EQ(ran, 1);
    const auto invalid = gate.invalidate();
    EXPECT_FALSE(invalid.ownerID);
    EXPECT_FALSE(invalid.valid);
    // The session is the current one here, so the refusal comes from the state being invalid.
    EXPECT_EQ(gate.withValidatedCommit("u", invalid.sessionGeneration, exists, body), std::nullopt);
    // The invalidation used up number 3 with a state of its own, so the next is 4.
    EXPECT_EQ(gate.resumeOrCreate("u").stateGeneration, 4u);
}

TEST(AccountGate, ACorruptNewestSlotFallsBackAndAnOversizedOwnerIsRefused) {
    TemporaryRoot root;
    ManualClock clock;
    AccountDataGate gate(root.path(), {nullptr, &clock});
    const auto first = gate.resumeOrCreate("u");
    const auto second = gate.rotateForLogin("v");
    // Slot 0 holds generation 2. One flipped bit there makes the slot unreadable, and the gate
    // goes back to generation 1 in slot 1.
    auto bytes = testing::readWholeFile(root.path() / "account-session.0");
    bytes[20] ^= 1;
    testing::writeWholeFile(root.path() / "account-session.0", bytes);
    EXPECT_EQ(gate.current(), first);
    testing::writeWholeFile(root.path() / "account-session.1", std::string(1024, 'x'));
    EXPECT_FALSE(gate.current());
    AccountDataGate fresh(root.path(), {nullptr, &clock});
    const auto third = fresh.rotateForLogin("w");
    // With both slots unreadable there is no number to continue from, and counting begins again at
    // 1.
    EXPECT_EQ(third.stateGeneration, 1u);
    EXPECT_EQ(testing::messageOf([&] { fresh.rotateForLogin(std::string(1000, 'o')); }), invalid("account gate slot overflow"));
    EXPECT_EQ(fresh.current(), third);
    (void)second;
}

// The lock file held through another open file description, as another process would hold it: an
// operation that conflicts waits on the clock up to its limit and then fails naming the lock and
// the wait; one that shares the lock runs at once; a lock given back during the wait is taken.
TEST(AccountGate, ALockHeldElsewhereIsWaitedForUpToTheLimitThenFailsNamingIt) {
    enum class Then { runsAtOnce, timesOut, runsOnceReleased };
    struct Case {
        std::string name;
        bool heldExclusive;
        bool wantsExclusive;
        Then then;
    };
    const std::vector<Case> cases = {
        {"shared beside shared", false, false, Then::runsAtOnce},
        {"exclusive behind shared", false, true, Then::timesOut},
        {"shared behind exclusive", true, false, Then::timesOut},
        {"exclusive behind exclusive", true, true, Then::timesOut},
        {"exclusive behind exclusive given back", true, true, Then::runsOnceReleased},
    };
    constexpr auto limit = std::chrono::seconds(2);
    for (const auto& c : cases) {
        TemporaryRoot root;
        ManualClock clock;
        AccountDataGate gate(root.path(), {nullptr, &clock, limit});
        const auto lock = root.path() / "account-session.lock";
        // Held in an optional so that the lock can be given back in the middle of a case.
        std::optional<testing::HeldFileLock> held(std::in_place, lock, c.heldExclusive);
        // Runs on a thread of its own, because a waiter sleeps on the manual clock and this thread
        // has to move it. Errors come back as text, so success and timeout are compared the same
        // way.
        auto outcome = std::async(std::launch::async, [&] {
            return testing::messageOf([&] {
                if (c.wantsExclusive) gate.rotateForLogin("u");
                else gate.withSharedState([](const std::optional<DurableAccountSession>&) {});
            });
        });
        if (c.then != Then::runsAtOnce) {
            // A generous bound: a loaded sanitizer run can take seconds to start the waiter.
            EXPECT_TRUE(clock.waitForSleepers(1, std::chrono::seconds(60))) << c.name;
            if (c.then == Then::runsOnceReleased) {
                held.reset();
                // Short of the limit: a retry comes before it.
                clock.advance(limit - std::chrono::milliseconds(1));
            } else {
                // The waiter retries every 10 ms: the clock moves one retry at a time, each once the
                // waiter sleeps again, since a sleep begun after a longer move would never end.
                for (auto moved = std::chrono::milliseconds(0); moved < limit; moved += std::chrono::milliseconds(10)) {
                    // The first sleep was already awaited before the loop. In all, 200 steps of 10
                    // ms make up the 2000 ms limit.
                    if (moved.count() > 0) {
                        ASSERT_TRUE(clock.waitForSleepers(1, std::chrono::seconds(60))) << c.name;
                    }
                    clock.advance(std::chrono::milliseconds(10));
                }
            }
        }
        // A wait that never ends is let go (the lock given back, the clock past any retry), so that
        // the outcome shows it instead of the test hanging; as above, a loaded sanitizer run is slow.
        if (outcome.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            held.reset();
            clock.advance(limit * 10);
        }
        const std::string expected =
            c.then == Then::timesOut
                ? invalid("the account data lock " + lock.string() + " was not granted within 2000 ms (" +
                          (c.wantsExclusive ? "exclusive" : "shared") + "): another open file holds it")
                : "no error";
        EXPECT_EQ(outcome.get(), expected) << c.name;
    }
}

TEST(AccountGate, AFailedLockCallSurfacesAsAnErrorAndTheNextCallWorks) {
    TemporaryRoot root;
    // The test keeps its own pointer to the file system handed to the gate, so that it can arm a
    // second fault later.
    auto fs = std::make_shared<FaultInjectingDurableFs>(PosixDurableFs::shared());
    ManualClock clock;
    AccountDataGate gate(root.path(), {fs, &clock});
    const auto lock = root.path() / "account-session.lock";
    fs->failAt(1, ENOLCK, FaultInjectingDurableFs::Call::lock);
    // The expected text is the one for EIO although ENOLCK was injected, so a change that passed
    // the original errno through would show here.
    EXPECT_EQ(testing::messageOf([&] { gate.rotateForLogin("u"); }),
              "other: lock " + lock.string() + ": Input/output error");
    EXPECT_FALSE(gate.current()) << "nothing was written";
    fs->failAt(1, ENOLCK, FaultInjectingDurableFs::Call::lock);
    EXPECT_FALSE(gate.current()) << "a read that cannot lock gives nothing";
    // Generation 1, so neither failed call used up a number.
    EXPECT_EQ(gate.rotateForLogin("u").stateGeneration, 1u);
}

} // namespace
} // namespace scrivet
