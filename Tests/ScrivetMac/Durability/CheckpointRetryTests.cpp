// Checkpoints and retries of durable takes: the failure table and what it leaves in the outbox, on the
// history row and as a wake; the back-off bounds; the cut error text; what a sweep does; a result
// checkpoint that fails and is written again; a lasting 401; and the back-off of a failed
// acknowledgement.

#include "CoordinatorRig.hpp"

#include "ScrivetMac/Durability/MacDurableRecords.hpp"

#include "ScrivetCore/Account/AuthStore.hpp"
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Account/SessionStore.hpp"
#include "ScrivetCore/Durability/DurableTakeOutboxTaskHandle.hpp"
#include "ScrivetCore/Model/ASRRetryClassifier.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/DictationStats.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include "ScrivetCore/Durability/OutboxTesting.hpp"
#include "Support/AccountFakes.hpp"
#include "Support/LogLines.hpp"
#include "Support/TestBackend/TestBackend.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <mutex>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using Entry = MacDurableTakeCoordinator::Entry;
using Disposition = DurableRetryDisposition;
using Row = HistoryItem::DurabilityState;

// The outbox manifest keeps its operations by name, and the take's text result sits under this
// one. checkpoint() looks here unless told otherwise, so a test that begins or schedules the
// operation by hand has to use the same key.
constexpr std::string_view resultKind = "pipeline/result";

using testing::MemorySessionStore;

// Runs a real coordinator, store and account over a temporary folder, with a clock and a main
// queue that the tests drive. No recognition runs: a retry only leaves its take ID in `retries`,
// and it counts as running until the test reports back through fail() or recordResult().
class CheckpointRetry : public ::testing::Test, protected testing::CoordinatorSeams {
protected:
    CheckpointRetry() {
        AppStore::Options storeOptions;
        storeOptions.baseURL = folder.path() / "store";
        store = std::make_unique<AppStore>(std::move(storeOptions), clock, *mainQueue, notifications, Calendar::utc());
        // The account starts with the token "access", valid for 24 hours of test time. A refresh
        // answers with "access-2", so the bearer token seen by the test server tells whether a
        // refresh came before the call.
        auth = AuthStore::create(
            {SupabaseConfig{"https://backend.test", "k"},
             std::make_shared<test::ScriptedHttpClient>([](const HttpRequest& request) {
                 // Only the token refresh needs a body; other account calls are answered with an
                 // empty 204.
                 if (request.url.find("grant_type=refresh_token") == std::string::npos) return test::reply(204, "");
                 return test::reply(200, R"({"access_token":"access-2","refresh_token":"refresh-2",)"
                                         R"("expires_in":3600,"user":{"id":"owner-1"}})");
             }),
             &env.clock(), mainQueue, std::make_shared<NotificationCenter>(),
             std::make_shared<MemorySessionStore>(
                 AuthSession{"access", "refresh", "owner-1", "zoé@example.fr", clock.now() + 24h}),
             folder.path() / "auth"});
        auto settings = options();
        settings.store = store.get();
        settings.auth = auth;
        // Reads the member at the moment of each draw, so a test can change `unit` between two
        // failures and steer each back-off by itself.
        settings.randomUnit = [this] { return unit; };
        coordinator = std::make_unique<MacDurableTakeCoordinator>(std::move(settings));
        // Has to come before the first addTake(), which copies the session generation from here
        // into the take's identity.
        durableState(*coordinator).accountSession = coordinator->accountGate().resumeOrCreate("owner-1");
        // Takes the controller's place: it notes the take and starts nothing, so the coordinator's
        // active retry stays set until the test ends it. That is what lets the tests check that
        // takes are handed over one at a time.
        durableState(*coordinator).onRetry = [this](const MacDurableWork& work) {
            retries.push_back(work.identity.takeID);
        };
        durableState(*coordinator).onStorageFailure = [this](const std::string& message) {
            storageFailures.push_back(message);
        };
    }
    // The coordinator goes first, while the store it holds by raw pointer and the account still
    // exist. Jobs it left on the main queue then run out before the account is shut down.
    ~CheckpointRetry() override {
        coordinator.reset();
        mainQueue->runUntilIdle();
        auth->shutdown();
    }

    // A take with a prepared outbox and a pending history row, created `age` ago.
    // Unprepared: a live take whose outbox the coordinator still has to prepare.
    std::shared_ptr<Entry> addTake(std::chrono::seconds age = 0s, bool prepared = true) {
        const Uuid id = Uuid::random();
        const std::string key = id.lowercaseString();
        // The age matters twice: a sweep picks the oldest due take first, and automatic retries
        // end once a take is 30 days old.
        const Date created = clock.now() - age;
        DurableTakeIdentity identity("owner-1", durableState(*coordinator).accountSession->sessionGeneration, key,
                                     DurableTakePurpose::normal, 1, "2026-12-14", created);
        auto entry = std::make_shared<Entry>(identity, coordinator->rootURL() / key, clock.now());
        std::filesystem::create_directories(entry->takeDirectory);
        MacDurableRecipe recipe;
        // This is the hash of the dictionary bytes put on the entry below. The two belong
        // together, so change both or neither.
        recipe.dictionarySHA256 = DurableTakeOutboxStore::contentHash("{}");
        recipe.languages = {"fr"};
        recipe.destination = MacDurableRecipe::FocusedApp{"Éditeur de texte", "org.example.editor", 4242};
        entry->recipe = recipe;
        entry->request = MacDurableRecipeRequest::request(recipe, DurableChunkingPolicySnapshot::current());
        entry->dictionaryData = "{}";
        entry->wav = std::string(44 + 32000, '\0');
        // The prepared entry and its task handle share one file store, so what a test writes
        // through `outbox` is what the coordinator reads. The unprepared entry has neither; a test
        // can give it a handle of its own or let a sweep make one.
        if (prepared) {
            auto file = std::make_shared<DurableTakeOutboxFileStore>(
                entry->takeDirectory, identity, *entry->request, DurableTakeOutboxFileStore::Environment{fs, &clock});
            entry->outbox = file;
            entry->outboxHandle = std::make_shared<DurableTakeOutboxTaskHandle>(file);
        } else {
            entry->liveCapture = std::make_shared<MacDurableCaptureSession>(identity, nullptr, nullptr, nullptr);
        }
        // The entry is registered under its take ID, and the history row carries the same ID,
        // which is how row() finds it again. The row starts as queued with 0 attempts, no next
        // attempt and no error.
        durableState(*coordinator).entries[key] = entry;
        store->projectPendingHistory(key, *entry->wav, created, "Éditeur", "clean", Row::queued, 0, std::nullopt,
                                     std::nullopt);
        return entry;
    }
    // Reads a snapshot of the manifest, so call it again after each step instead of keeping an old
    // value. The entry must already have its outbox, since the cast result is used without a
    // check. An operation that was never begun gives no value.
    std::optional<DurableOperationCheckpoint> checkpoint(const Entry& entry, std::string_view kind = resultKind) {
        const auto manifest = std::dynamic_pointer_cast<DurableTakeOutboxFileStore>(entry.outbox)->snapshot();
        const auto found = manifest.operations.find(std::string(kind));
        if (found == manifest.operations.end()) return std::nullopt;
        return found->second;
    }
    HistoryItem row(const Entry& entry) {
        for (const auto& item : store->history.value())
            if (item.durabilityTakeID == entry.identity.takeID) return item;
        // ASSERT macros need a void function, so a missing row is noted as a failure and an empty
        // item is returned; the test goes on.
        ADD_FAILURE() << "no row for " << entry.identity.takeID;
        return {};
    }
    void fail(const Entry& entry, const std::exception_ptr& error) {
        coordinator->recordFailure(entry.identity.takeID, error);
    }
    // Wraps a plain error for the overload above. A call that already has an exception_ptr goes to
    // that overload, because a non-template wins over an equally good template, so the pointer is
    // not wrapped a second time.
    template <class E>
    void fail(const Entry& entry, E error) {
        fail(entry, std::make_exception_ptr(std::move(error)));
    }
    // Acquires the shared exclusion fence for the take and stores the lease where the coordinator
    // looks for it. While it is held, isExcluded() is true for this take and a sweep passes the
    // take over.
    void lease(const Entry& entry) {
        const auto& key = entry.identity.takeID;
        durableState(*coordinator).foregroundRecoveryLeases[key] =
            CaptureRecoveryExclusionFence::shared().acquire(coordinator->rootURL(), key);
    }

    NotificationCenter notifications;
    std::unique_ptr<AppStore> store;
    std::shared_ptr<AuthStore> auth;
    std::unique_ptr<MacDurableTakeCoordinator> coordinator;
    // The random draw between 0 and 1 that scales a back-off. The upper bound is 10 s doubled for
    // each further attempt, so attempt 1 with 0.25 waits 0.25 × 10 = 2.5 s, and attempt 3 with 1.0
    // waits 40 s.
    double unit = 0.25;
    std::vector<std::string> retries;
    std::vector<std::string> storageFailures;
};

// Gives each kind of error to a fresh take and compares three places that must agree: the
// checkpoint in the outbox, the history row and the wake in memory. A row that disagrees with its
// checkpoint would show the user a retry that is not coming, or hide one that is.
TEST_F(CheckpointRetry, FailureTableSetsRetryStateHistoryRowAndWake) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::chrono::seconds age;
        Disposition disposition;
        // A delay of 0 and no delay are different cases: 0 means due now and handed over at once,
        // while none means that no automatic retry follows.
        std::optional<double> delay; // seconds from now; none: no next attempt
        Row row;                     // a take due at once is handed straight to the controller
        std::int64_t attempts = 1;
    };
    // Only the plain network error shows the draw at work: 0.25 × 10 = 2.5 s. Retry-After is taken
    // as it stands, 30 s, and a cancellation waits the full 10 s whatever the draw. The last take
    // is exactly 30 × 86,400 = 2,592,000 s old, which already counts as too old, and its failure
    // is recorded with 0 attempts.
    const Case cases[] = {
        {"network, attempt 1, r 0.25", std::make_exception_ptr(ScrivetError::network("offline")), 0s,
         Disposition::waitingRetry, 2.5, Row::queued},
        {"503 with Retry-After 30", std::make_exception_ptr(ASRHTTPFailure(503, "", 30.0)), 0s,
         Disposition::waitingRetry, 30.0, Row::queued},
        {"in progress without a hint", std::make_exception_ptr(ASRHTTPFailure(409, R"({"error":"operation_in_progress"})")),
         0s, Disposition::waitingRetry, 0.5, Row::queued},
        {"first 401", std::make_exception_ptr(ASRHTTPFailure(401, "")), 0s, Disposition::waitingRetry, 0.0,
         Row::retrying},
        {"result expired", std::make_exception_ptr(ASRHTTPFailure(410, R"({"error":"operation_result_expired"})")), 0s,
         Disposition::authoritativeResultExpired, std::nullopt, Row::failed},
        {"permanent 400", std::make_exception_ptr(ASRHTTPFailure(400, "")), 0s, Disposition::permanentFailure,
         std::nullopt, Row::failed},
        {"cancelled", std::make_exception_ptr(CancellationError()), 0s, Disposition::waitingRetry, 10.0, Row::queued},
        {"network on a take 30 days old", std::make_exception_ptr(ScrivetError::network("offline")), 2'592'000s,
         Disposition::automaticRetryExpired, std::nullopt, Row::failed, 0},
    };
    // The log collects the lines of all cases. The count below still comes to one because each
    // line is searched by its own take ID.
    ScopedMemoryLog log;
    for (const auto& c : cases) {
        const auto entry = addTake(c.age);
        fail(*entry, c.error);
        const auto saved = checkpoint(*entry);
        ASSERT_TRUE(saved) << c.name;
        // One line says what failed and what comes next.
        EXPECT_EQ(test::linesWithAll(log.sink(), {"retry failed take=" + entry->identity.takeID,
                                                  "disposition=" + std::string(toRaw(c.disposition))}),
                  1u)
            << c.name;
        EXPECT_EQ(saved->retryDisposition, c.disposition) << c.name;
        EXPECT_EQ(saved->attempts, c.attempts) << c.name;
        EXPECT_EQ(saved->lastError, Log::describe(c.error)) << c.name;
        const auto expectedNext =
            c.delay ? std::optional<Date>(addingSeconds(clock.now(), *c.delay)) : std::optional<Date>();
        EXPECT_EQ(saved->nextAttempt, expectedNext) << c.name;
        const auto shown = row(*entry);
        EXPECT_EQ(shown.durabilityState, c.row) << c.name;
        EXPECT_EQ(shown.durabilityAttempts, c.attempts) << c.name;
        // The take in the retrying row was handed over already, so its next attempt is compared
        // only in the checkpoint above.
        if (c.row != Row::retrying) {
            EXPECT_EQ(shown.durabilityNextAttempt, expectedNext) << c.name;
        }
        // The active retry must name this take exactly when its row says retrying. A take that
        // waits or has failed for good must not hold that place, or other takes could not have
        // their turn.
        EXPECT_EQ(durableState(*coordinator).activeRetryTakeID == entry->identity.takeID, c.row == Row::retrying)
            << c.name;
        // A wake exists for each waiting take, the one with delay 0 included, and for none that
        // has ended.
        EXPECT_EQ(entry->retryWake != nullptr, c.delay.has_value()) << c.name;
        // The outbox was ready, so the failure went straight to its checkpoint and nothing was
        // left over on the entry.
        EXPECT_FALSE(entry->deferredFailure) << c.name;
        // The 401 case leaves an active retry that nobody will report back. Both are cleared so
        // that the next case starts with no other take and a free place.
        durableState(*coordinator).entries.clear();
        durableState(*coordinator).activeRetryTakeID.reset();
    }
    EXPECT_TRUE(storageFailures.empty());
}

TEST_F(CheckpointRetry, BackOffDoublesFromTenSecondsToItsCapAndEachWakeRetriesOnce) {
    unit = 1.0; // the top of every range
    const auto entry = addTake();
    // Attempt 12 waits 10 × 2^11 = 20,480 s. Attempt 13 would wait 40,960 s, so the cap of 21,600
    // s, six hours, applies from there on; the repeated last value shows that it holds.
    const double expected[] = {10, 20, 40, 80, 160, 320, 640, 1280, 2560, 5120, 10240, 20480, 21600, 21600};
    for (std::size_t attempt = 1; attempt <= std::size(expected); ++attempt) {
        fail(*entry, ScrivetError::network("offline"));
        const auto saved = checkpoint(*entry);
        ASSERT_TRUE(saved && saved->nextAttempt) << attempt;
        EXPECT_EQ(saved->attempts, static_cast<std::int64_t>(attempt));
        EXPECT_EQ(*saved->nextAttempt, addingSeconds(clock.now(), expected[attempt - 1])) << attempt;
        // Nothing runs before the wake; the wake hands the take to the controller once.
        clock.advance(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(expected[attempt - 1] - 1)));
        // The clock now stands one second before the wake, 9 s into the first wait of 10 s. The
        // count of retries must still be that of the turn before.
        mainQueue->runUntilIdle();
        EXPECT_EQ(retries.size(), attempt - 1) << attempt;
        clock.advance(1s);
        mainQueue->runUntilIdle();
        ASSERT_EQ(retries.size(), attempt) << attempt;
        // The take stays the active retry until the next turn of the loop reports its failure.
        // That report ends the running retry and schedules the following one.
        EXPECT_EQ(row(*entry).durabilityState, Row::retrying);
        EXPECT_EQ(durableState(*coordinator).activeRetryTakeID, entry->identity.takeID);
    }
    // The lower end of the range is 0.
    unit = 0.0;
    // This is attempt 15, with its upper bound at the cap, and a draw of 0 still makes the take
    // due at once: the whole range from 0 upwards is used, with no least wait.
    fail(*entry, ScrivetError::network("offline"));
    EXPECT_EQ(checkpoint(*entry)->nextAttempt, clock.now());
}

// The limit counts whole characters, not bytes. The text is made of "é", which takes more than one
// byte in UTF-8, so a cut by bytes would come out shorter or split a character.
TEST_F(CheckpointRetry, ErrorTextIsCutToItsFirst512Characters) {
    const auto entry = addTake();
    std::string text;
    for (int i = 0; i < 600; ++i) text += "é";
    fail(*entry, std::runtime_error(text));
    const auto saved = checkpoint(*entry);
    ASSERT_TRUE(saved && saved->lastError);
    // The cut applies to the described error, so whatever text the description adds around the
    // message counts towards the 512 as well.
    EXPECT_EQ(*saved->lastError, Text::graphemePrefix(Log::describe(std::make_exception_ptr(std::runtime_error(text))), 512));
    EXPECT_EQ(Text::graphemePrefix(*saved->lastError, 600), *saved->lastError);
    // Shows that something was really cut: without this check, a description that was short from
    // the start would pass the two comparisons above.
    EXPECT_LT(saved->lastError->size(), Log::describe(std::make_exception_ptr(std::runtime_error(text))).size());
    EXPECT_EQ(row(*entry).durabilityLastError, saved->lastError);
}

TEST_F(CheckpointRetry, SweepHousekeepsThenRetriesTheOldestDueTakeOnly) {
    const auto younger = addTake(60s);
    const auto older = addTake(120s);
    const auto later = addTake(600s); // oldest, but its next attempt is an hour away
    // Writes to the outbox behind the coordinator's back, so no wake exists for this take yet. The
    // sweep has to read the stored time and arm the wake itself, which is checked below.
    std::dynamic_pointer_cast<DurableTakeOutboxFileStore>(later->outbox)
        ->begin(std::string(resultKind), std::nullopt, DurableRetryTrigger::automatic, clock.now());
    std::dynamic_pointer_cast<DurableTakeOutboxFileStore>(later->outbox)
        ->schedule(std::string(resultKind), Disposition::waitingRetry, clock.now() + 1h, "offline", false);
    // The youngest is settled with a final row: the sweep reaps it.
    const auto settled = addTake();
    settled->historyFinalized = true;
    {
        // Takes the clip link operation through its whole life, from begin over response and
        // result to finalized, and then closes the outbox. With nothing left to send or retry, the
        // take can be reaped.
        const auto file = std::dynamic_pointer_cast<DurableTakeOutboxFileStore>(settled->outbox);
        const std::string link(DurableTakeOutboxFileStore::clipLinkOperation);
        file->begin(link, DurableTakeOutboxStore::contentHash("clip"), DurableRetryTrigger::automatic, clock.now());
        file->checkpointResponse(link, "{}");
        file->checkpointResult(link, "linked");
        file->finalizeOperation(link);
        file->markFinalized();
    }
    // The value gives access to the coordinator's own state and is no snapshot: the flag set on
    // the next line reaches the coordinator, and later reads show what the coordinator changed.
    auto state = durableState(*coordinator);
    state.completedDirectoryReapRetryArmed = true;

    // The sweep returns with the reaps started but not yet finished. The running flags therefore
    // have to be checked before runUntil() lets that work end.
    coordinator->resume(DurableRetryTrigger::automatic);
    // The housekeeping: the settled take's reap, the directory reap armed after a failure, the
    // retention wake.
    EXPECT_TRUE(settled->reapRunning);
    EXPECT_TRUE(state.completedDirectoryReapRunning);
    EXPECT_FALSE(state.completedDirectoryReapRetryArmed);
    EXPECT_TRUE(state.retentionWake);
    // The take of 600 s is the oldest but not due, so the one of 120 s goes before the one of 60
    // s. Age decides only among the takes that are due.
    EXPECT_EQ(retries, std::vector<std::string>{older->identity.takeID});
    EXPECT_TRUE(later->retryWake);
    EXPECT_FALSE(younger->retryRunning);
    ASSERT_TRUE(runUntil([&] { return !coordinator->entry(settled->identity.takeID); }));
    ASSERT_TRUE(runUntil([&] { return !state.completedDirectoryReapRunning; }));

    // While the retry runs, a sweep only housekeeps.
    state.completedDirectoryReapRetryArmed = true;
    cancelTask(state.retentionWake);
    coordinator->resume(DurableRetryTrigger::automatic);
    EXPECT_TRUE(state.completedDirectoryReapRunning);
    // The older take has not reported back, so it still holds the only place, and the younger one
    // waits although it is due.
    EXPECT_EQ(retries.size(), 1u);
    ASSERT_TRUE(runUntil([&] { return !state.completedDirectoryReapRunning; }));

    // The older one reports back; the younger one is next.
    fail(*older, ScrivetError::network("offline"));
    // No further sweep was asked for: the reported failure itself frees the place and hands over
    // the next due take. The older one now waits 2.5 s, so it cannot take the place again.
    EXPECT_EQ(retries, (std::vector<std::string>{older->identity.takeID, younger->identity.takeID}));

    // Drain switched off: nothing at all.
    MacDurableTakeCoordinator::Options off;
    off.baseURL = folder.path() / "off";
    off.enabled = false;
    off.clock = &clock;
    off.mainQueue = mainQueue;
    MacDurableTakeCoordinator idle(std::move(off));
    // The account session is set here too, so the switch alone explains why nothing happens.
    durableState(idle).accountSession = idle.accountGate().resumeOrCreate("owner-1");
    durableState(idle).completedDirectoryReapRetryArmed = true;
    idle.resume(DurableRetryTrigger::automatic);
    EXPECT_FALSE(durableState(idle).completedDirectoryReapRunning);
    // The request for a directory reap stays armed and is not used up by a sweep that does
    // nothing.
    EXPECT_TRUE(durableState(idle).completedDirectoryReapRetryArmed);
}

// Three takes failed while the network was gone and wait out back-offs of ours, the youngest the
// shortest; a fourth, the oldest, waits the time the server asked for. When the network returns the
// three are retried at once, oldest first and one at a time; the server's time stands.
TEST_F(CheckpointRetry, ANetworkThatReturnsEndsOurBackOffsAndRetriesTheTakesOldestFirst) {
    // Each take fails as it is made: none is due before the network returns.
    const auto told = addTake(400s);
    fail(*told, ASRHTTPFailure(503, "", 30.0));
    std::vector<std::shared_ptr<Entry>> kept;
    // The draws give waits of 10 s, 6 s and 2 s for ages of 300 s, 200 s and 100 s. Sorted by next
    // attempt the youngest would go first, so the order checked below can only come from the ages.
    for (const auto& [age, drawn] : {std::pair{300s, 1.0}, {200s, 0.6}, {100s, 0.2}}) {
        unit = drawn;
        kept.push_back(addTake(age));
        fail(*kept.back(), ScrivetError::network("offline"));
    }
    const auto &a = kept[0], &b = kept[1], &c = kept[2];
    ASSERT_TRUE(retries.empty());
    const auto serversTime = checkpoint(*told)->nextAttempt;

    // Later failures now wait the full 10 s or more. A take that has just failed again is then not
    // due and cannot push in before the ones still waiting.
    unit = 1.0;
    coordinator->networkReturned();
    EXPECT_EQ(retries, std::vector<std::string>{a->identity.takeID});
    // The waiting takes become due now in the outbox as well as on their rows, but stay queued:
    // being due does not start them while the first one runs.
    for (const auto& entry : {b, c}) {
        EXPECT_EQ(checkpoint(*entry)->nextAttempt, clock.now());
        EXPECT_EQ(row(*entry).durabilityNextAttempt, clock.now());
        EXPECT_EQ(row(*entry).durabilityState, Row::queued);
    }
    // Each retry that ends hands the next oldest take over, whatever its own back-off said.
    fail(*a, ScrivetError::network("offline"));
    fail(*b, ScrivetError::network("offline"));
    EXPECT_EQ(retries, (std::vector<std::string>{a->identity.takeID, b->identity.takeID, c->identity.takeID}));
    EXPECT_EQ(checkpoint(*told)->nextAttempt, serversTime);
    // One attempt still, so the take that waits for the server was not run in between.
    EXPECT_EQ(checkpoint(*told)->attempts, 1);
}

// A refused token gets one retry without delay; if the refusal repeats, the take falls back to the
// normal back-off. Without that limit a lasting 401 would send the take round in a loop with no
// pause.
TEST_F(CheckpointRetry, ALasting401WaitsForTheBackOffUntilTheNextResult) {
    unit = 1.0;
    const auto entry = addTake();
    const auto refused = [] { return std::make_exception_ptr(ASRHTTPFailure(401, "")); };
    fail(*entry, refused());
    EXPECT_EQ(checkpoint(*entry)->nextAttempt, clock.now()); // the first one retries at once
    // The first refusal already handed the take over, so this one is the answer to that retry. It
    // counts as attempt 2, and with a draw of 1.0 the wait is the full 20 s.
    fail(*entry, refused());
    EXPECT_EQ(checkpoint(*entry)->nextAttempt, addingSeconds(clock.now(), 20)); // attempt 2: up to 20 s
    clock.advance(20s);
    mainQueue->runUntilIdle();
    // One retry came at once after the first refusal, the other from the wake 20 s after the
    // second.
    ASSERT_EQ(retries.size(), 2u);
    fail(*entry, refused());
    EXPECT_EQ(checkpoint(*entry)->nextAttempt, addingSeconds(clock.now(), 40));
    EXPECT_EQ(row(*entry).durabilityState, Row::queued);

    // A result resets it: the next refusal retries at once again.
    coordinator->recordResult(entry->identity.takeID, MacDurableResult{"bonjour", "Bonjour.", false, "fr", {}, {}});
    ASSERT_TRUE(runUntil([&] { return checkpoint(*entry)->state == DurableOperationState::resultCheckpointed; }));
    const auto other = addTake();
    // Marks a fresh take as having used its immediate retry. Its first 401 then waits 10 s instead
    // of 0, which shows that this set, and not the number of attempts, decides.
    durableState(*coordinator).authenticationRetried.insert(other->identity.takeID);
    fail(*other, refused());
    EXPECT_EQ(checkpoint(*other)->nextAttempt, addingSeconds(clock.now(), 10));
    EXPECT_FALSE(durableState(*coordinator).authenticationRetried.contains(entry->identity.takeID));
}

// The result exists only in memory when its write fails. It has to stay on the entry and the lease
// has to stay held until a later write succeeds, or the finished text would be lost.
TEST_F(CheckpointRetry, AFailedResultCheckpointKeepsResultAndLeaseAndWritesItAgainTenSecondsLater) {
    const auto entry = addTake();
    const std::string key = entry->identity.takeID;
    lease(*entry);
    const MacDurableResult result{"salut", "Salut à tous.", true, "fr", {"Zoë"}, {}};

    // Makes the first write fail with an I/O error, so that the checkpoint of the result cannot be
    // stored.
    fs->failAt(1, EIO, FaultInjectingDurableFs::Call::write);
    coordinator->recordResult(key, result);
    ASSERT_TRUE(runUntil([&] { return !storageFailures.empty(); }));
    EXPECT_EQ(storageFailures, std::vector<std::string>{"The result is ready, but its recovery checkpoint could not be saved."});
    EXPECT_EQ(entry->deferredResult, result);
    EXPECT_TRUE(durableState(*coordinator).foregroundRecoveryLeases.contains(key));
    EXPECT_TRUE(CaptureRecoveryExclusionFence::shared().isExcluded(coordinator->rootURL(), key));
    // A storage failure must not start the recognition again: the text is there and only its
    // checkpoint is missing.
    EXPECT_TRUE(retries.empty());
    fs->clearFault();

    clock.advance(9s);
    mainQueue->runUntilIdle();
    EXPECT_EQ(entry->deferredResult, result);
    clock.advance(1s);
    // Waits for the stored result and for the release of the lease together, because the write
    // does not finish within the clock's step.
    ASSERT_TRUE(runUntil([&] {
        const auto saved = checkpoint(*entry);
        return saved && saved->state == DurableOperationState::resultCheckpointed &&
               !durableState(*coordinator).foregroundRecoveryLeases.contains(key);
    }));
    // Reads the result back through the outbox and decodes it, so the comparison covers what was
    // stored and not the copy that was held in memory.
    const auto stored = std::dynamic_pointer_cast<DurableTakeOutboxFileStore>(entry->outbox)->loadCheckpointedResult(std::string(resultKind));
    ASSERT_TRUE(stored);
    EXPECT_EQ(MacDurableDisk::decodeResult(*stored), result);
    EXPECT_FALSE(entry->deferredResult);
    EXPECT_FALSE(CaptureRecoveryExclusionFence::shared().isExcluded(coordinator->rootURL(), key));
    EXPECT_TRUE(retries.empty());
    EXPECT_EQ(storageFailures.size(), 1u);
}

// A retry asked for by the user passes over a next attempt an hour away, the end of automatic
// retries and an expired server result. It does nothing after a permanent failure, for a
// superseded run, or once the text is final.
TEST_F(CheckpointRetry, AUsersRetryIsForcedUnlessTheRunCanNeverSucceed) {
    struct Case {
        const char* name;
        std::chrono::seconds age;
        std::optional<Disposition> disposition; // of "pipeline/result"; none: no checkpoint
        bool historyFinalized;
        const char* expected; // "retry" or "nothing"
    };
    const Case cases[] = {
        {"no checkpoint yet", 0s, std::nullopt, false, "retry"},
        {"waiting an hour", 0s, Disposition::waitingRetry, false, "retry"},
        {"automatic retries over", 2'592'001s, Disposition::automaticRetryExpired, false, "retry"},
        {"server result expired", 0s, Disposition::authoritativeResultExpired, false, "retry"},
        {"permanent failure", 0s, Disposition::permanentFailure, false, "nothing"},
        {"superseded", 0s, Disposition::supersededByManualGeneration, false, "nothing"},
        // Its clip is retried instead (ClipWork.AManualRetryOfATakeWhoseTextIsDoneRunsItsClip).
        {"text done", 0s, Disposition::waitingRetry, true, "nothing"},
    };
    for (const auto& c : cases) {
        const auto entry = addTake(c.age);
        const std::string key = entry->identity.takeID;
        if (c.disposition) {
            auto file = std::dynamic_pointer_cast<DurableTakeOutboxFileStore>(entry->outbox);
            file->begin(std::string(resultKind), std::nullopt, DurableRetryTrigger::manual, clock.now());
            // All cases get the same next attempt, an hour ahead, so a retry that does start was
            // not simply due.
            file->schedule(std::string(resultKind), *c.disposition, clock.now() + 1h, "offline",
                           *c.disposition == Disposition::permanentFailure);
        }
        entry->historyFinalized = c.historyFinalized;
        retries.clear();
        // Take IDs are kept in lower case. Passing the upper-case form checks that the entry is
        // found all the same.
        coordinator->retryNow(Text::uppercased(key));
        const std::string outcome = !retries.empty() ? "retry" : "nothing";
        EXPECT_EQ(outcome, c.expected) << c.name;
        EXPECT_EQ(row(*entry).durabilityState == Row::retrying, outcome == "retry") << c.name;
        // Nobody reports the started retry back, so it is cleared by hand; otherwise it would
        // still be active when the next case asks for its own.
        durableState(*coordinator).entries.clear();
        durableState(*coordinator).activeRetryTakeID.reset();
    }
}

// The acknowledge action of the test backend's functions, reached with the owner's tokens.
class Acknowledgement : public CheckpointRetry {
protected:
    // Sends acknowledgements through the real provider and a real HTTP client to the local test
    // functions. Status codes, headers and the token refresh are thus tested over an actual
    // connection, not through a stub.
    Acknowledgement() {
        durableState(*coordinator).onAcknowledgeOperation = [this](const std::shared_ptr<TokenProvider>& tokens,
                                                     const ASRRequestIdentityHeaders& headers, CancelToken token) {
            BackendProvider({functions.baseURL(), "anon"}, tokens, client, clock).acknowledgeOperation(headers, token);
        };
    }
    // A take whose two recognitions are finalized locally, waiting for their acknowledgement.
    std::shared_ptr<Entry> takeWithRecognitions() {
        const auto entry = addTake();
        auto file = std::dynamic_pointer_cast<DurableTakeOutboxFileStore>(entry->outbox);
        // Each operation goes through begin, response, result and finalize in that order, and ends
        // finalized locally but not yet acknowledged. The upload text differs by kind, so the two
        // requests do not share their content.
        for (const std::string kind : {"short/biased", "short/plain"}) {
            const std::string upload = "RIFF " + kind;
            const auto request = testing::asrRequest(entry->identity, kind, upload);
            file->beginASR(request, upload, DurableRetryTrigger::automatic, clock.now());
            file->checkpointResponse(kind, R"({"text":"salut"})");
            file->checkpointResult(kind, DurableASRResultSnapshot().encoded());
            file->finalizeOperation(kind);
        }
        return entry;
    }
    // The result and the history row, then the first acknowledgement pass to its end.
    void finishHistory(Entry& entry) {
        // The result has to be checkpointed before the history is marked final, hence the wait
        // between the two calls.
        coordinator->recordResult(entry.identity.takeID, MacDurableResult{"salut", "Salut.", false, "fr", {}, {}});
        ASSERT_TRUE(runUntil([&] { return checkpoint(entry)->state == DurableOperationState::resultCheckpointed; }));
        coordinator->markHistoryFinalized(entry.identity.takeID);
        ASSERT_TRUE(runUntil([&] {
            // The running flag is also false before the pass starts, so at least one call must
            // have arrived as well. Waiting for the history operation and for open storage work
            // keeps the checks that follow from reading a half-written manifest.
            const auto history = checkpoint(entry, "history/finalize");
            return !acknowledged().empty() && !entry.acknowledgementRunning && history &&
                   history->state == DurableOperationState::finalizedLocally &&
                   durableState(*coordinator).activeStorageMutations == 0;
        }));
    }
    // Each call's operation kind and bearer token.
    std::vector<std::string> acknowledged() const {
        // Keeps the order in which the calls were made, so a test can check which operation went
        // first and with which token. A missing header leaves its part empty.
        std::vector<std::string> calls;
        for (const auto& call : functions.actionCalls())
            calls.push_back(call.header("X-Operation-Kind").value_or("") + " " +
                            call.header("Authorization").value_or(""));
        return calls;
    }

    test::TestBackend backend;
    test::TestFunctionsBackend functions{backend};
    std::shared_ptr<HttpClient> client = makeCurlHttpClient();
};

TEST_F(Acknowledgement, AFailedAcknowledgementBacksOffTheOperationThatFailed) {
    unit = 1.0;
    const auto entry = takeWithRecognitions();
    auto file = std::dynamic_pointer_cast<DurableTakeOutboxFileStore>(entry->outbox);
    // The first one waits for an hour already; the second one is refused by the server with 503.
    file->markAcknowledgementPending("short/biased");
    // Puts this operation's next attempt an hour ahead, so the pass must leave it out and still go
    // on to the other one. A failure belongs to one operation and does not hold back the whole
    // take.
    file->schedule("short/biased", Disposition::waitingRetry, clock.now() + 1h, "offline", false);
    functions.scriptActions({test::FunctionReply::status(503, "busy", test::FunctionReply::Echo::omit),
                             test::FunctionReply::status(204)});
    finishHistory(*entry);

    EXPECT_EQ(acknowledged(), std::vector<std::string>{"short/plain Bearer access"});
    EXPECT_EQ(checkpoint(*entry, "history/finalize")->state, DurableOperationState::finalizedLocally);
    const auto failed = checkpoint(*entry, "short/plain");
    // A refused acknowledgement leaves the operation pending with its own next attempt. The
    // recognition has one attempt and the draw is 1.0, so the wait is 10 s.
    EXPECT_EQ(failed->state, DurableOperationState::ackPending);
    EXPECT_EQ(failed->retryDisposition, Disposition::waitingRetry);
    EXPECT_EQ(failed->nextAttempt, addingSeconds(clock.now(), 10));
    EXPECT_EQ(failed->lastError, "durable request failed with HTTP status 503");
    EXPECT_EQ(functions.actionCalls()[0].header("X-Operation-Action"), "acknowledge");
    EXPECT_EQ(checkpoint(*entry, "short/biased")->nextAttempt, clock.now() + 1h);

    // Its wake runs the pass again; this time the server takes it.
    clock.advance(10s);
    ASSERT_TRUE(runUntil([&] { return checkpoint(*entry, "short/plain")->state == DurableOperationState::acked; }));
    ASSERT_TRUE(runUntil([&] { return !entry->acknowledgementRunning; }));
    // The pass ended; the take still owes an acknowledgement, so no reap took it.
    mainQueue->runUntilIdle();
    EXPECT_EQ(coordinator->entry(entry->identity.takeID), entry);
    EXPECT_EQ(checkpoint(*entry, "short/biased")->state, DurableOperationState::ackPending);
    // Both calls carry the first token: a 503 leads to a wait but not to a token refresh.
    EXPECT_EQ(acknowledged(), (std::vector<std::string>{"short/plain Bearer access", "short/plain Bearer access"}));
}

// A failure that arrives before the outbox is open has nowhere to be stored, so it waits on the
// entry. Slow preparation parks the entry after 60 s but keeps the handle, so a late success still
// counts.
TEST_F(CheckpointRetry, AFailureWaitsForTheOutboxWhosePreparationParksOnceWhenSlow) {
    const auto entry = addTake(0s, false);
    const std::string key = entry->identity.takeID;
    lease(*entry);
    // Holds the opening back until the test lets it go. The future is shared because the hook has
    // to be copyable.
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    DurableTakeOutboxTaskHandle::Hooks hooks;
    hooks.beforeOpening = [opened] { opened.wait(); };
    entry->outboxHandle = std::make_shared<DurableTakeOutboxTaskHandle>(
        entry->takeDirectory, entry->identity, *entry->request, DurableTakeOutboxFileStore::Environment{fs, &clock},
        hooks);

    fail(*entry, ScrivetError::network("offline"));
    EXPECT_TRUE(entry->deferredFailure);
    EXPECT_TRUE(durableState(*coordinator).foregroundRecoveryLeases.contains(key));
    durableState(*coordinator).foregroundRecoveryLeases.erase(key); // the sweep leaves leased takes alone
    coordinator->resume(DurableRetryTrigger::automatic);
    EXPECT_TRUE(entry->outboxPreparationRunning);

    clock.advance(59s);
    mainQueue->runUntilIdle();
    // At 59 s the entry is not parked yet; one second later the deadline of 60 s is reached.
    EXPECT_FALSE(entry->parkedAt);
    clock.advance(1s);
    mainQueue->runUntilIdle();
    EXPECT_EQ(entry->parkedAt, clock.now());
    clock.advance(120s);
    coordinator->resume(DurableRetryTrigger::automatic); // already running: not started again
    mainQueue->runUntilIdle();
    // A single line in spite of the second sweep shows that the running preparation was neither
    // started nor parked again.
    EXPECT_EQ(logged("entry parked: preparation deadline (handle retained)"), 1u);

    gate.set_value();
    ASSERT_TRUE(runUntil([&] { return entry->outbox != nullptr; }));
    EXPECT_FALSE(entry->parkedAt);
    EXPECT_FALSE(entry->outboxPreparationRunning);
    EXPECT_EQ(logged("entry unparked: late preparation completion"), 1u);
    EXPECT_FALSE(entry->deferredFailure);
    const auto saved = checkpoint(*entry);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->retryDisposition, Disposition::waitingRetry);
    // The back-off counts from when the failure is stored, not from when it happened. The clock
    // has moved 59 + 1 + 120 = 180 s since then, and the take still waits its full 2.5 s.
    EXPECT_EQ(saved->nextAttempt, addingSeconds(clock.now(), 2.5));
    EXPECT_EQ(row(*entry).durabilityState, Row::queued);
}

TEST_F(CheckpointRetry, AnOutboxThatCannotBePreparedIsTriedAgainWithANewHandleTenSecondsLater) {
    const auto entry = addTake(0s, false);
    const auto key = entry->identity.takeID;
    fs->failAt(1, EIO, std::nullopt, true);
    coordinator->resume(DurableRetryTrigger::automatic);
    // Keeping this pointer also keeps the first handle alive, so a new one cannot turn up at the
    // same address and the comparison further down means something.
    const auto firstHandle = entry->outboxHandle;
    ASSERT_TRUE(firstHandle);
    ASSERT_TRUE(runUntil([&] { return !entry->outboxPreparationRunning; }));
    const std::string message = "Recording saved, but retry state is not writable yet.";
    EXPECT_FALSE(entry->outbox);
    // A handle whose preparation failed is dropped, unlike one that is only slow: the next try
    // needs a fresh one.
    EXPECT_FALSE(entry->outboxHandle);
    EXPECT_EQ(storageFailures, std::vector<std::string>{message});
    const auto shown = row(*entry);
    // The row says failed and still has a next attempt 10 s away, with 0 attempts: the recording
    // itself has not been tried, only its retry state could not be written.
    EXPECT_EQ(shown.durabilityState, Row::failed);
    EXPECT_EQ(shown.durabilityAttempts, 0);
    EXPECT_EQ(shown.durabilityNextAttempt, addingSeconds(clock.now(), 10));
    EXPECT_EQ(shown.durabilityLastError, message);

    fs->clearFault();
    clock.advance(10s);
    ASSERT_TRUE(runUntil([&] { return entry->outbox != nullptr; }));
    EXPECT_NE(entry->outboxHandle, firstHandle);
    // Prepared without a result or a failure: the sweep hands it to the controller to run again.
    EXPECT_EQ(retries, std::vector<std::string>{key});
}

TEST_F(Acknowledgement, A401IsRefreshedOnceAndALastingOneBacksOff) {
    unit = 1.0;
    const auto entry = takeWithRecognitions();
    // The first operation's token is refused once; the second one's twice.
    functions.scriptActions({test::FunctionReply::status(401, "expired", test::FunctionReply::Echo::omit),
                             test::FunctionReply::status(204),
                             test::FunctionReply::status(401, "expired", test::FunctionReply::Echo::omit)});
    finishHistory(*entry);
    // The first 401 brings a refresh, and the same call goes out again with "access-2" and
    // succeeds. The second operation starts with that token, is refused, tries once more after its
    // own 401 and then gives up until its back-off ends.
    EXPECT_EQ(acknowledged(), (std::vector<std::string>{"short/biased Bearer access", "short/biased Bearer access-2",
                                                         "short/plain Bearer access-2", "short/plain Bearer access-2"}));
    EXPECT_EQ(checkpoint(*entry, "short/biased")->state, DurableOperationState::acked);
    const auto refused = checkpoint(*entry, "short/plain");
    EXPECT_EQ(refused->state, DurableOperationState::ackPending);
    EXPECT_EQ(refused->retryDisposition, Disposition::waitingRetry);
    EXPECT_EQ(refused->nextAttempt, addingSeconds(clock.now(), 10));
    EXPECT_EQ(refused->lastError, "durable request failed with HTTP status 401");
    // The wake sends it again; the server still refuses it: it waits again (the back-off follows the
    // operation's attempts, which acknowledgements do not count).
    clock.advance(10s);
    // Four calls came from the first pass, and the wake adds two more: one send and the single
    // repeat after its 401.
    ASSERT_TRUE(runUntil([&] { return acknowledged().size() >= 6 && !entry->acknowledgementRunning; }));
    mainQueue->runUntilIdle();
    EXPECT_EQ(checkpoint(*entry, "short/plain")->nextAttempt, addingSeconds(clock.now(), 10));
    EXPECT_EQ(checkpoint(*entry, "short/plain")->state, DurableOperationState::ackPending);
}

} // namespace
} // namespace scrivet
