// Storage admission: consuming the prewarmed admission at capture start, the quiescence blockers and
// their line, parking of stale entries, the background assessment and what discards its result, and
// the storage-mutation bracket.

#include "CoordinatorRig.hpp"

#include "ScrivetCore/Dictionary/UserDictionary.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using testing::CoordinatorRig;
using testing::SettableVolume;
using Entry = MacDurableTakeCoordinator::Entry;
using namespace std::chrono_literals;

// Puts a bare entry straight into the coordinator's map, with no capture, outbox or lease behind
// it, and returns the same shared object so that a test can set its flags afterwards. `now` also
// starts the idle time that the parking test measures. An entry already held under the same take
// ID is replaced.
std::shared_ptr<Entry> addEntry(MacDurableTakeCoordinator& coordinator, const std::string& takeID, Date now) {
    DurableTakeIdentity identity("owner-1", "g", takeID, DurableTakePurpose::normal, 1, "2026-12-14", now);
    auto entry = std::make_shared<Entry>(identity, coordinator.rootURL() / takeID, now);
    durableState(coordinator).entries[takeID] = entry;
    return entry;
}

// A row without a `line` expects the admission back; the others expect nothing back and one log
// line that says why. Either way the held admission is gone, so a refused one cannot be offered to
// a later take.
TEST(StorageAdmission, ConsumingTakesTheAdmissionOutWhateverTheOutcome) {
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> age; // none: nothing held
        std::optional<VolumeInfo::Capacity> volume;
        bool denied;
        const char* line; // none when consumed
    };
    const VolumeInfo::Capacity roomy{100'000'000'000, 50'000'000'000};
    // The age limit is inclusive and has a lower end: 1,800,000 ms passes, 1,800,001 ms is stale,
    // and -1 ms, dated after now, is refused too. Freshness is not enough, because the volume is
    // read again on consuming: a budget of 300,000,000 lies below the 384,000,000 reserve an
    // assessment asks for. The last row lowers the held budget instead and keeps the volume roomy,
    // so a denial made when assessing stands by itself.
    const Case cases[] = {
        {"fresh", 0ms, roomy, false, nullptr},
        {"exactly 1800 s old", 1'800'000ms, roomy, false, nullptr},
        {"just over 1800 s old", 1'800'001ms, roomy, false, "admission consume: no fresh prewarm"},
        {"from the future", -1ms, roomy, false, "admission consume: no fresh prewarm"},
        {"nothing held", std::nullopt, roomy, false, "admission consume: no fresh prewarm"},
        {"volume unreadable", 0ms, std::nullopt, false, "admission consume: revalidation failed"},
        {"volume filled up since", 0ms, SettableVolume::withBudget(300'000'000), false,
         "admission consume: revalidation failed"},
        {"denied when assessed", 0ms, roomy, true, "admission consume: denied budget=300000000 unresolved=1000"},
    };
    for (const auto& c : cases) {
        CoordinatorRig rig;
        auto& coordinator = *rig.coordinator;
        rig.volume->set(c.volume);
        if (c.age) {
            auto held = rig.admission();
            held.assessedAt = rig.clock.now() - *c.age;
            if (c.denied) held.budgetBytes = 300'000'000;
            durableState(coordinator).storageAdmission = held;
        }
        const auto generation = durableState(coordinator).storageAdmissionGeneration;
        const auto consumed = coordinator.consumeValidatedStorageAdmission();
        EXPECT_EQ(consumed.has_value(), c.line == nullptr) << c.name;
        // Counted before the second consume below: with nothing held, that call logs the
        // no-fresh-prewarm line itself and would raise the count to 2 in the rows that expect it.
        // The generation check precedes it for the same reason, since consuming raises the
        // generation even when nothing is held.
        if (c.line) {
            EXPECT_EQ(rig.logged(c.line), 1u) << c.name;
        }
        EXPECT_FALSE(durableState(coordinator).storageAdmission) << c.name;
        EXPECT_EQ(durableState(coordinator).storageAdmissionGeneration, generation + 1) << c.name;
        // Used for one take at most.
        EXPECT_FALSE(coordinator.consumeValidatedStorageAdmission()) << c.name;
    }
}

// Writes the blockers into the state directly, with different counts (2 retiring, 3 mutations) so
// that a mix-up would show. Their order is fixed and does not follow their arrival: the busy
// entries are added early, yet come last.
TEST(StorageAdmission, BlockersComeInTheirOrderAndTheBlockedLineJoinsThemWithoutSpaces) {
    CoordinatorRig rig;
    auto& coordinator = *rig.coordinator;
    rig.signIn();
    auto fence = CaptureRecoveryExclusionFence::create();
    durableState(coordinator).foregroundRecoveryLeases["a"] = fence->acquire(coordinator.rootURL(), "a");
    addEntry(coordinator, "a", rig.clock.now())->outboxPreparationRunning = true; // busy
    addEntry(coordinator, "b", rig.clock.now())->retryRunning = true; // busy
    addEntry(coordinator, "c", rig.clock.now())->parkedAt = rig.clock.now(); // parked and idle
    coordinator.scheduleStorageAdmissionRefreshIfQuiescent(false);
    EXPECT_EQ(rig.logged("admission prewarm blocked: leases=1,entries=2"), 1u);
    EXPECT_FALSE(durableState(coordinator).storageAdmissionRefreshTask);

    durableState(coordinator).accountSession.reset();
    durableState(coordinator).retiringDeletionTakeIDs = {"x", "y"};
    durableState(coordinator).activeClipStoragePaths["a"] = "clips/a";
    // A null barrier still counts, since the blocker goes by the keys in the map.
    durableState(coordinator).clipCancellationBarriers["a"] = nullptr;
    durableState(coordinator).activeStorageMutations = 3;
    EXPECT_EQ(coordinator.admissionQuiescenceBlockers(),
              (std::vector<std::string>{"account", "leases=1", "retiring=2", "clipPaths=1", "clipBarriers=1",
                                        "mutations=3", "entries=2"}));
    coordinator.scheduleStorageAdmissionRefreshIfQuiescent(false);
    EXPECT_EQ(rig.logged("admission prewarm blocked: account,leases=1,retiring=2,clipPaths=1,clipBarriers=1,"
                         "mutations=3,entries=2"),
              1u);
}

// Idle time has an exclusive limit: 900 s stays, 901 s parks. The remaining rows are 901 s old and
// differ in their one reason not to park. The mutation counter belongs to the whole coordinator,
// so it holds back even an idle entry, while the flags and the lease concern a single take.
TEST(StorageAdmission, OnlyIdleEntriesWithoutProgressForMoreThan900SecondsAreParked) {
    struct Case {
        const char* name;
        std::chrono::seconds idle;
        std::function<void(MacDurableTakeCoordinator&, Entry&)> setUp;
        bool parked;
    };
    auto fence = CaptureRecoveryExclusionFence::create();
    const Case cases[] = {
        {"900 s", 900s, [](auto&, auto&) {}, false},
        {"901 s", 901s, [](auto&, auto&) {}, true},
        {"901 s, a mutation in flight", 901s, [](auto& c, auto&) { durableState(c).activeStorageMutations = 1; },
         false},
        {"901 s, retry running", 901s, [](auto&, auto& e) { e.retryRunning = true; }, false},
        {"901 s, outbox preparing", 901s, [](auto&, auto& e) { e.outboxPreparationRunning = true; }, false},
        {"901 s, foreground lease", 901s,
         [&fence](auto& c, auto& e) {
             durableState(c).foregroundRecoveryLeases[e.identity.takeID] =
                 fence->acquire(c.rootURL(), e.identity.takeID);
         },
         false},
    };
    for (const auto& c : cases) {
        CoordinatorRig rig;
        auto& coordinator = *rig.coordinator;
        const Date start = rig.clock.now();
        auto entry = addEntry(coordinator, "7d1e2f3a-0000-4000-8000-00000000000a", start);
        c.setUp(coordinator, *entry);
        rig.clock.advance(c.idle);
        coordinator.parkStaleEntries(rig.clock.now());
        EXPECT_EQ(entry->parkedAt.has_value(), c.parked) << c.name;
        // Checked before the clock moves on: the 900 s row is 910 s idle at the second pass and
        // due for parking then, which is also why the date check below covers only the rows parked
        // at first.
        EXPECT_EQ(rig.logged("entry parked: no progress (drain retries continue)"), c.parked ? 1u : 0u) << c.name;
        // Parked once: a later pass leaves the first date.
        rig.clock.advance(10s);
        coordinator.parkStaleEntries(rig.clock.now());
        if (c.parked) {
            // For the 901 s row the date stays at start + 901 s and does not move to start + 911
            // s.
            EXPECT_EQ(*entry->parkedAt, start + c.idle) << c.name;
        }
    }
}

// Only an entry whose work runs, whose capture is still written, whose outbox is being prepared or
// whose capture failed holds the assessment back: one waiting for the network or kept for playback
// only (no outbox) changes nothing in the tree.
TEST(StorageAdmission, OnlyEntriesThatCanChangeTheTreeAreBusy) {
    struct Case {
        const char* name;
        bool outbox;
        std::function<void(CoordinatorRig&, Entry&)> setUp;
        bool busy;
    };
    // The last two rows differ only in `parkedAt`: a failed capture blocks the assessment until it
    // is parked and then no longer counts. The preparing row has no outbox yet, so the running
    // flag alone makes it busy.
    const Case cases[] = {
        {"unfinalized outbox, nothing running", true, [](auto&, auto&) {}, false},
        {"no outbox, nothing running", false, [](auto&, auto&) {}, false},
        {"retry running", true, [](auto&, auto& e) { e.retryRunning = true; }, true},
        {"clip task", true, [](auto&, auto& e) { e.clipTask = Entry::ClipTask{Uuid::random(), nullptr}; }, true},
        {"outbox preparing", false, [](auto&, auto& e) { e.outboxPreparationRunning = true; }, true},
        {"capture failed", true, [](auto&, auto& e) { e.captureFailure = Entry::CaptureFailure{"disk full", true}; }, true},
        {"capture failed, parked", true,
         [](auto& rig, auto& e) {
             e.captureFailure = Entry::CaptureFailure{"disk full", true};
             e.parkedAt = rig.clock.now();
         },
         false},
    };
    for (const auto& c : cases) {
        CoordinatorRig rig;
        rig.signIn();
        const std::string takeID = "3c4d5e6f-0000-4000-8000-000000000001";
        const auto entry = c.outbox ? rig.preparedTake(takeID, false) : addEntry(*rig.coordinator, takeID, rig.clock.now());
        c.setUp(rig, *entry);
        EXPECT_EQ(rig.coordinator->admissionQuiescenceBlockers(),
                  c.busy ? std::vector<std::string>{"entries=1"} : std::vector<std::string>{})
            << c.name;
    }
    // A capture still being written is busy; once recorded locally it is not.
    CoordinatorRig rig;
    rig.signIn();
    const std::string takeID = "3c4d5e6f-0000-4000-8000-000000000002";
    const auto session = rig.record(takeID, 10);
    ASSERT_TRUE(session);
    EXPECT_EQ(rig.coordinator->admissionQuiescenceBlockers(), (std::vector<std::string>{"leases=1", "entries=1"}));
    // Sealing finishes later, so the status is polled until the recording is local. Only the entry
    // stops being busy then: the lease remains, and an assessment would still be blocked.
    session->stopAndSeal();
    ASSERT_TRUE(rig.runUntil([&] { return session->writer->status().kind == CaptureJournalWriter::Status::Kind::recordedLocal; }));
    EXPECT_EQ(rig.coordinator->admissionQuiescenceBlockers(), std::vector<std::string>{"leases=1"});
}

// Take A waits for the network with its outbox open; takes B and C start while no prewarm is held:
// each is journalled, its writer assessing the budget itself. A budget that denies fails the writer
// into the failed-capture road instead of losing the take silently.
TEST(StorageAdmission, TakesStartedWithoutAPrewarmAreJournalledByTheirWriterAssessment) {
    CoordinatorRig rig;
    rig.signIn();
    rig.preparedTake("a0000000-0000-4000-8000-00000000000a", false);
    const std::string dictionary = UserDictionary().encoded();
    for (const std::string takeID : {"b0000000-0000-4000-8000-00000000000b", "c0000000-0000-4000-8000-00000000000c"}) {
        // A held admission would be consumed by the start, and the writer's own assessment would
        // not be exercised.
        ASSERT_FALSE(durableState(*rig.coordinator).storageAdmission);
        const auto session = rig.coordinator->beginCapture(testing::recipeFor(dictionary), dictionary, takeID, nullptr);
        ASSERT_TRUE(session) << takeID;
        ASSERT_TRUE(rig.runUntil([&] { return session->writer->capturePreparationSnapshot().completed; }));
        const auto preparation = session->writer->capturePreparationSnapshot();
        EXPECT_EQ(preparation.stage, "complete") << takeID;
        EXPECT_FALSE(preparation.usedPrewarmedAdmission) << takeID;
        EXPECT_TRUE(session->writer->hasCommittedManifest()) << takeID;
        EXPECT_TRUE(rig.coordinator->entry(takeID)) << takeID;
    }
    EXPECT_EQ(rig.logged("beginCapture: no prewarm — the writer assesses storage"), 2u);
    EXPECT_EQ(rig.logged("beginCapture: no storage admission — ephemeral take"), 0u);

    // Below the 384,000,000 reserve, and set before the start because the writer reads the volume
    // itself. The start still returns a session, as the storage has not been assessed at that
    // point; the denial arrives later, as a failed capture handed over for this take ID.
    rig.volume->set(SettableVolume::withBudget(100'000'000));
    const std::string denied = "d0000000-0000-4000-8000-00000000000d";
    const auto session = rig.coordinator->beginCapture(testing::recipeFor(dictionary), dictionary, denied, nullptr);
    ASSERT_TRUE(session);
    ASSERT_TRUE(rig.runUntil([&] {
        return rig.failureHandedOver(denied, "invalidAudio(\"Pending recordings use the reserved storage budget\")");
    })) << ::testing::PrintToString(rig.captureFailures);
}

// The task exists from the moment of the request and is cleared once the assessment ends, so its
// presence tells whether one is under way.
TEST(StorageAdmission, AQuietCoordinatorStoresTheAssessedAdmission) {
    CoordinatorRig rig;
    auto& coordinator = *rig.coordinator;
    rig.signIn();
    coordinator.scheduleStorageAdmissionRefreshIfQuiescent(false);
    ASSERT_TRUE(durableState(coordinator).storageAdmissionRefreshTask);
    ASSERT_TRUE(rig.runUntil([&] { return durableState(coordinator).storageAdmission.has_value(); }));
    EXPECT_FALSE(durableState(coordinator).storageAdmissionRefreshTask);
    EXPECT_EQ(durableState(coordinator).storageAdmission->assessedAt, rig.clock.now());
    EXPECT_EQ(durableState(coordinator).storageAdmission->requiredReserveBytes, 384'000'000);
    EXPECT_EQ(rig.logged("admission prewarm stored admitted=true parked_writers=0"), 1u);

    // Held and not aged: nothing starts. Replacing an aged one keeps it usable meanwhile.
    coordinator.scheduleStorageAdmissionRefreshIfQuiescent(false);
    EXPECT_FALSE(durableState(coordinator).storageAdmissionRefreshTask);
    const auto aged = *durableState(coordinator).storageAdmission;
    // 1600 s is within the 1800 s limit for consuming, so the old admission could still serve a
    // take while `true` lets a new assessment start beside it.
    rig.clock.advance(1600s);
    coordinator.scheduleStorageAdmissionRefreshIfQuiescent(true);
    EXPECT_TRUE(durableState(coordinator).storageAdmissionRefreshTask);
    EXPECT_EQ(durableState(coordinator).storageAdmission, aged);
    // Waits for the task to end and not for an admission to exist: the old one is already there,
    // and such a wait would return at once.
    ASSERT_TRUE(rig.runUntil([&] { return !durableState(coordinator).storageAdmissionRefreshTask; }));
    EXPECT_EQ(durableState(coordinator).storageAdmission->assessedAt, rig.clock.now());
}

// A result counts only if the conditions it was started under still hold when it comes back. The
// rows break that in different ways but share one outcome: a single post-scan line and nothing
// stored.
TEST(StorageAdmission, AnAssessmentOverTakenByAChangeIsDiscarded) {
    struct Case {
        const char* name;
        std::function<void(CoordinatorRig&)> meanwhile;
    };
    const Case cases[] = {
        {"invalidated", [](auto& rig) { rig.coordinator->invalidateStorageAdmission(); }},
        {"signed in again",
         [](auto& rig) {
             // A login replaces the session, and a result begun under the earlier session no
             // longer applies, even though the coordinator is signed in again.
             durableState(*rig.coordinator).accountSession = rig.coordinator->accountGate().rotateForLogin("owner-1");
         }},
        {"a take became busy",
         [](auto& rig) {
             // This entry was not there when the request checked the blockers, so the row passes
             // only if they are checked again after the scan.
             addEntry(*rig.coordinator, "5a6b7c8d-0000-4000-8000-000000000001", rig.clock.now())->retryRunning = true;
         }},
        {"the volume denies", [](auto& rig) { rig.volume->set(SettableVolume::withBudget(100'000'000)); }},
    };
    for (const auto& c : cases) {
        CoordinatorRig rig;
        auto& coordinator = *rig.coordinator;
        rig.signIn();
        // The volume is read by the background walk, so a denial must be in place before it starts.
        if (std::string_view(c.name) == "the volume denies") c.meanwhile(rig);
        coordinator.scheduleStorageAdmissionRefreshIfQuiescent(false);
        if (std::string_view(c.name) != "the volume denies") c.meanwhile(rig);
        ASSERT_TRUE(rig.runUntil([&] { return rig.logged("admission prewarm discarded post-scan") == 1; })) << c.name;
        EXPECT_FALSE(durableState(coordinator).storageAdmission) << c.name;
    }
}

// Two assessments overlap: the first is invalidated while under way and the second is requested at
// once. When the first ends it drops its own result, but it must not clear the task slot, which by
// then belongs to the second; otherwise a third could start beside it.
TEST(StorageAdmission, TheLateEndOfAnInvalidatedAssessmentLeavesItsSuccessorRunning) {
    CoordinatorRig rig;
    auto& coordinator = *rig.coordinator;
    rig.signIn();
    coordinator.scheduleStorageAdmissionRefreshIfQuiescent(false);
    coordinator.invalidateStorageAdmission();
    coordinator.scheduleStorageAdmissionRefreshIfQuiescent(false);
    ASSERT_TRUE(durableState(coordinator).storageAdmissionRefreshTask);
    ASSERT_TRUE(rig.runUntil([&] { return rig.logged("admission prewarm discarded post-scan") == 1; }));
    // The successor is still assessing (and no third one may start), or it has stored its admission.
    EXPECT_TRUE(durableState(coordinator).storageAdmissionRefreshTask || durableState(coordinator).storageAdmission);
    ASSERT_TRUE(rig.runUntil([&] { return durableState(coordinator).storageAdmission.has_value(); }));
    EXPECT_FALSE(durableState(coordinator).storageAdmissionRefreshTask);
}

// A parked entry no longer blocks the assessment, but one still preparing its outbox may go on
// writing, so 4,000,000 unresolved bytes are added for it. The budget leaves 6,000,000 above the
// reserve: one writer needs 4,000,000 and a few kilobytes, which fits; two need over 8,000,000,
// which does not.
TEST(StorageAdmission, ParkedWritersPadTheUnresolvedBytes) {
    for (const int writers : {1, 2}) {
        CoordinatorRig rig;
        auto& coordinator = *rig.coordinator;
        rig.signIn();
        // Room for one take and 4,000,000 bytes more (the root holds a few kilobytes).
        rig.volume->set(SettableVolume::withBudget(384'000'000 + 6'000'000));
        for (int i = 0; i < writers; ++i) {
            auto entry = addEntry(coordinator, "1e2d3c4b-0000-4000-8000-00000000000" + std::to_string(i),
                                  rig.clock.now());
            entry->parkedAt = rig.clock.now();
            entry->outboxPreparationRunning = true;
        }
        coordinator.scheduleStorageAdmissionRefreshIfQuiescent(false);
        // Waits on the task, since a denied assessment ends without storing anything.
        ASSERT_TRUE(rig.runUntil([&] { return !durableState(coordinator).storageAdmissionRefreshTask; })) << writers;
        if (writers == 1) {
            ASSERT_TRUE(durableState(coordinator).storageAdmission);
            EXPECT_GE(durableState(coordinator).storageAdmission->unresolvedBytes, 4'000'000);
            EXPECT_LT(durableState(coordinator).storageAdmission->unresolvedBytes, 5'000'000);
            EXPECT_EQ(rig.logged("admission prewarm stored admitted=true parked_writers=1"), 1u);
        } else {
            EXPECT_FALSE(durableState(coordinator).storageAdmission);
            EXPECT_EQ(rig.logged("admission prewarm discarded: parked-writer pad denies"), 1u);
        }
    }
}

// Mutations are counted, so brackets may overlap. Opening one drops the held admission, as the
// tree it measured may change, and an end asks for a new assessment only when no mutation is left
// open.
TEST(StorageAdmission, TheMutationBracketBlocksAssessmentAndAsksAgainWhenTheLastOneEnds) {
    CoordinatorRig rig;
    auto& coordinator = *rig.coordinator;
    rig.signIn();
    durableState(coordinator).storageAdmission = rig.admission();
    auto entry = addEntry(coordinator, "2b3c4d5e-0000-4000-8000-000000000000", rig.clock.now());
    entry->parkedAt = rig.clock.now();

    coordinator.beginStorageMutation();
    coordinator.beginStorageMutation();
    EXPECT_FALSE(durableState(coordinator).storageAdmission);
    rig.clock.advance(30s);
    coordinator.endStorageMutation(entry.get());
    // Ending with an entry stamps its progress, so its idle time starts again from here, 30 s
    // after it was made.
    EXPECT_EQ(entry->lastProgressAt, rig.clock.now());
    EXPECT_EQ(durableState(coordinator).activeStorageMutations, 1);
    EXPECT_FALSE(durableState(coordinator).storageAdmissionRefreshTask); // not asked while another is open
    // Had the first end asked, this line would have been logged for the mutation still open; 0
    // shows that it did not.
    EXPECT_EQ(rig.logged("admission prewarm blocked: mutations=1"), 0u);
    coordinator.endStorageMutation();
    EXPECT_EQ(durableState(coordinator).activeStorageMutations, 0);
    ASSERT_TRUE(durableState(coordinator).storageAdmissionRefreshTask);
    ASSERT_TRUE(rig.runUntil([&] { return durableState(coordinator).storageAdmission.has_value(); }));

    // From 0 it stays 0 and still asks (here blocked by the account).
    durableState(coordinator).accountSession.reset();
    // One end too many: a count below 0 would let the next begin bring it only to 0 and leave that
    // mutation unseen by the blockers.
    coordinator.endStorageMutation();
    EXPECT_EQ(durableState(coordinator).activeStorageMutations, 0);
    // With an admission held a request starts nothing, so it is dropped to let the next end get as
    // far as the blockers.
    durableState(coordinator).storageAdmission.reset();
    coordinator.endStorageMutation();
    EXPECT_EQ(rig.logged("admission prewarm blocked: account"), 1u);
}

// Signed in, with nothing busy, this request would start an assessment on an enabled rig.
// Disabled, it leaves no task and an empty log channel, so it gives up without even a blocked
// line.
TEST(StorageAdmission, DisabledDurabilityNeverAssesses) {
    CoordinatorRig rig(false);
    rig.signIn();
    rig.coordinator->scheduleStorageAdmissionRefreshIfQuiescent(true);
    EXPECT_FALSE(durableState(*rig.coordinator).storageAdmissionRefreshTask);
    EXPECT_TRUE(rig.log->messages("capture-durability").empty());
}

} // namespace
} // namespace scrivet
