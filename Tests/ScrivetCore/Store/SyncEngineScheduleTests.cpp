// The sync engine's life cycle and pull schedule on a manual clock against a scripted backend: the
// realtime debounce, the catch-up cadence, one feed per engine, stop() with a reply held on the wire,
// and the history pull-merge with its watermark and fingerprints.

#include "ScrivetCore/Store/SyncEngine.hpp"

#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "Support/AccountFakes.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using test::reply;
using testsupport::TemporaryDirectory;

// Runs one real engine on a hand-moved clock, a main run loop and a serial worker, and checks when
// it asks the server for history and what it keeps of the answers. The fake feed counts its starts
// and stops and exposes the engine's change callback, so a test can raise a server event by hand.
// A scripted HTTP client records the requests and can hold history pulls at a gate. A test sets
// the reply, calls the engine, then settles or advances the clock before it looks at requests,
// store or defaults.
class FakeFeed final : public SyncEngine::ChangeFeed {
public:
    explicit FakeFeed(std::function<void()> onChange) : onChange(std::move(onChange)) {}
    void start() override { ++starts; }
    void stop() override { ++stops; }
    std::function<void()> onChange;
    int starts = 0;
    int stops = 0;
};

// Holds history replies until opened.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool closed = false;
    // Counts arrivals and is never lowered, so 1 means that one pull has reached the gate, not
    // that it is still held there.
    int waiting = 0;
    // The arrival is announced before the wait, so a test can tell that a request is at the gate
    // while it is held. With closed false the predicate already holds and the call goes straight
    // through.
    void pass() {
        std::unique_lock lock(mutex);
        ++waiting;
        cv.notify_all();
        cv.wait(lock, [&] { return !closed; });
    }
    void open() {
        std::lock_guard lock(mutex);
        closed = false;
        cv.notify_all();
    }
};

// One live row, stamped an hour before the fixture clock's start at 12:00.
constexpr const char* historyRow =
    R"([{"id":"0b0e5c7a-1d2e-4f3a-8b9c-0d1e2f3a4b5c","raw":"raw one","cleaned":"one","created_at":"2026-03-01T11:00:00Z","modified_at":"2026-03-01T11:00:00Z","updated_at":"2026-03-01T11:00:00.000000+00:00","deleted":false}])";

class SyncEngineScheduleTest : public ::testing::Test {
protected:
    TemporaryDirectory folder;
    ManualClock clock{*Iso8601::parse("2026-03-01T12:00:00Z")};
    RunLoop mainQueue;
    NotificationCenter notifications;
    std::shared_ptr<SerialQueue> worker = std::make_shared<SerialQueue>("sync-test");
    UserDefaults defaults{folder.path() / "defaults.json"};
    std::unique_ptr<AppStore> store;
    Gate gate;
    // A plain string that the worker reads, so it is set only before a pass begins or after
    // settle() has drained the worker.
    std::string historyReply = "[]";
    std::atomic<int> historyWriteStatus = 200;
    // The handler uses the gate, reply and status declared above it. Requests for other tables get
    // an empty list, so a pass can run on to its end.
    std::shared_ptr<test::ScriptedHttpClient> http =
        std::make_shared<test::ScriptedHttpClient>([this](const HttpRequest& request) {
            if (request.url.find("dictation_history") != std::string::npos) {
                // Writes are answered before the gate, so a closed gate holds history pulls alone.
                if (request.method != "GET") return reply(historyWriteStatus.load(), "[]");
                gate.pass();
                return reply(200, historyReply);
            }
            return reply(200, "[]");
        });
    // Grows by one for each feed the engine asks for. The shared pointer keeps a feed alive for
    // the test, which can still fire its callback and read its counts after the engine has
    // stopped.
    std::vector<std::shared_ptr<FakeFeed>> feeds;
    std::shared_ptr<SyncEngine> engine;

    void SetUp() override {
        AppStore::Options options;
        options.baseURL = folder.path() / "store";
        store = std::make_unique<AppStore>(std::move(options), clock, mainQueue, notifications, Calendar::utc());
        createEngine();
    }

    // A new engine over the fixture's store, defaults and fake change feed.
    void createEngine() {
        // Clock, main queue and defaults are handed over as plain pointers into the fixture, so
        // the engine must be gone before those members are.
        SyncEngine::Environment environment;
        environment.clock = &clock;
        environment.mainQueue = &mainQueue;
        environment.worker = worker;
        environment.defaults = &defaults;
        environment.changeFeed = [this](std::function<void()> onChange) {
            feeds.push_back(std::make_shared<FakeFeed>(std::move(onChange)));
            return feeds.back();
        };
        engine = SyncEngine::create({"https://backend.test", "anon"}, std::make_shared<test::FakeTokens>(), *store, http,
                                    std::move(environment));
    }

    // The gate opens first, because settle() waits for the worker and would hang on a reply still
    // held there. The engine is then stopped and its remaining work run before it is released.
    void TearDown() override {
        gate.open();
        if (engine) engine->stop();
        settle();
        engine.reset();
        worker->sync([] {});
    }

    std::size_t historyRequests(std::string_view method) const {
        std::size_t n = 0;
        for (const auto& request : http->requests())
            n += request.method == method && request.url.find("dictation_history") != std::string::npos;
        return n;
    }
    std::size_t historyPulls() const { return historyRequests("GET"); }

    // Runs the main queue until neither it nor the worker has anything left.
    void settle() {
        // The worker may post results to the main queue, and these may hand the worker new jobs,
        // so the two are drained in turn. A main queue with nothing to run right after the worker
        // was emptied means both are idle. The limit of 50 rounds ends the loop even if work keeps
        // coming. The gate must be open if a pull is on its way, or sync() blocks.
        for (int round = 0; round < 50; ++round) {
            worker->sync([] {});
            if (mainQueue.runUntilIdle() == 0) return;
        }
    }
    void advance(Duration by) {
        // The clock makes a single jump, and the work that came due runs only afterwards, at the
        // new time.
        clock.advance(by);
        settle();
    }
};

TEST_F(SyncEngineScheduleTest, TenChangeEventsATenthApartGiveOneMergeOnlyPullFourTenthsAfterTheLast) {
    engine->startRealtime();
    ASSERT_EQ(feeds.size(), 1u);
    // Events fall at 0.0, 0.1 up to 0.9 s and the loop ends at 1.0 s, so the pull is due at 1.3 s.
    // If an event did not restart the wait, a pull would already have gone out at 0.4 s.
    for (int i = 0; i < 10; ++i) {
        feeds[0]->onChange();
        settle();
        advance(100ms);
    }
    // 0.1 s has passed since the last event.
    EXPECT_EQ(historyPulls(), 0u);
    advance(299ms);
    EXPECT_EQ(historyPulls(), 0u);
    advance(1ms);
    EXPECT_EQ(historyPulls(), 1u);
    // This ends at 11.3 s, well before the first catch-up at 300 s, so a second pull here could
    // come only from the debounce.
    advance(10s);
    EXPECT_EQ(historyPulls(), 1u);
    // A merge-only pull asks for nothing but the tables (no usage rows).
    EXPECT_EQ(http->count("rpc/"), 0u);
}

TEST_F(SyncEngineScheduleTest, CatchUpComesFirstAfterThreeHundredSecondsThenEveryThreeHundred) {
    engine->startRealtime();
    engine->startRealtime(); // one feed, one catch-up loop
    EXPECT_EQ(feeds.size(), 1u);
    EXPECT_EQ(feeds[0]->starts, 1);
    // A second loop from the repeated start would double the counts below: 0 pulls at 299 s, 1 at
    // 300 s and 2 at 600 s.
    advance(299s);
    EXPECT_EQ(historyPulls(), 0u);
    advance(1s);
    EXPECT_EQ(historyPulls(), 1u);
    advance(300s);
    EXPECT_EQ(historyPulls(), 2u);
}

TEST_F(SyncEngineScheduleTest, StopEndsFeedAndScheduleAndLaterRequestsDoNothing) {
    engine->startRealtime();
    // Leaves a debounced pull waiting, so that stop() has something to cancel besides the feed and
    // the catch-up loop.
    feeds[0]->onChange();
    settle();
    engine->stop();
    engine->stop();
    EXPECT_EQ(feeds[0]->stops, 1);
    EXPECT_FALSE(engine->realtimeRunning());
    EXPECT_FALSE(engine->catchUpRunning());
    engine->startRealtime();
    engine->startInitialPull();
    engine->scheduleRealtimePull();
    // A feed may report a change after it was stopped. The 1000 s that follow would cover the
    // debounce and three catch-up waits.
    feeds[0]->onChange();
    advance(1000s);
    EXPECT_EQ(feeds.size(), 1u);
    EXPECT_TRUE(http->requests().empty());
}

TEST_F(SyncEngineScheduleTest, InitialPullMergesHistoryStoresWatermarkAndSeedsFingerprints) {
    historyReply = historyRow;
    engine->startInitialPull();
    settle();
    EXPECT_EQ(historyPulls(), 1u);
    ASSERT_EQ(store->history.value().size(), 1u);
    EXPECT_EQ(store->history.value()[0].cleaned, "one");
    EXPECT_TRUE(defaults.string(SyncEngine::historyWatermarkKeyFor(std::nullopt)).has_value());
    // The pulled row's fingerprint is recorded as if it had been pushed, and the same map is
    // stored in the defaults for the next engine.
    EXPECT_EQ(engine->historyPushFingerprints().count("0b0e5c7a-1d2e-4f3a-8b9c-0d1e2f3a4b5c"), 1u);
    EXPECT_EQ(defaults.stringMap(SyncEngine::historyPushFingerprintsKeyFor(std::nullopt)),
              engine->historyPushFingerprints());
    // The usage rows are fetched after the tables.
    EXPECT_EQ(http->count("usage"), 1u);
}

TEST_F(SyncEngineScheduleTest, StopWithAHistoryReplyHeldOnTheWireAppliesNothing) {
    historyReply = historyRow;
    gate.closed = true;
    engine->startInitialPull();
    // The steps before the history pull hop to the worker and back; the worker then stays blocked at
    // the gate, so the main queue is run without waiting for it.
    bool waiting = false;
    // The deadline uses real time, since the manual clock does not move by itself. Each turn runs
    // the main queue without blocking, then waits up to 10 ms for the pull to reach the gate.
    // Calling settle() here would hang on the blocked worker.
    for (auto deadline = std::chrono::steady_clock::now() + 5s; !waiting && std::chrono::steady_clock::now() < deadline;) {
        mainQueue.runUntilIdle();
        std::unique_lock lock(gate.mutex);
        waiting = gate.cv.wait_for(lock, 10ms, [&] { return gate.waiting == 1; });
    }
    ASSERT_TRUE(waiting);
    // The order matters: the engine stops while the reply is in flight, and only then does the
    // gate let the reply through to it.
    engine->stop();
    gate.open();
    settle();
    EXPECT_TRUE(store->history.value().empty());
    EXPECT_FALSE(defaults.contains(SyncEngine::historyWatermarkKeyFor(std::nullopt)));
    EXPECT_TRUE(engine->historyPushFingerprints().empty());
    EXPECT_EQ(http->count("usage"), 0u);
}

TEST_F(SyncEngineScheduleTest, FailedHistoryPullChangesNothingAndTheNextPassPullsAgain) {
    historyReply = "not json";
    engine->startInitialPull();
    settle();
    EXPECT_EQ(historyPulls(), 1u);
    EXPECT_TRUE(store->history.value().empty());
    EXPECT_FALSE(defaults.contains(SyncEngine::historyWatermarkKeyFor(std::nullopt)));
    // The pass went on to the usage rows.
    EXPECT_EQ(http->count("usage"), 1u);
    historyReply = historyRow;
    // The failed pass must not block a later one: this pull falls due after 400 ms and merges the
    // row.
    engine->scheduleRealtimePull();
    advance(400ms);
    EXPECT_EQ(store->history.value().size(), 1u);
}

TEST_F(SyncEngineScheduleTest, CatchUpPassEndsWithTheAuxiliaryRefreshAndWaitsForItBeforeTheNextWait) {
    std::vector<SyncEngine::Done> held;
    engine->setAuxiliaryRefresh([&](SyncEngine::Done done) { held.push_back(std::move(done)); });
    engine->startRealtime();
    advance(300s);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(historyPulls(), 1u);
    // The next wait starts only when the auxiliary refresh has ended.
    advance(300s);
    EXPECT_EQ(historyPulls(), 1u);
    // The clock stands at 600 s. Had the wait begun with the pass at 300 s, a second pull would
    // have shown by now; it begins here instead and ends at 900 s.
    held[0]();
    settle();
    advance(299s);
    EXPECT_EQ(historyPulls(), 1u);
    advance(1s);
    EXPECT_EQ(historyPulls(), 2u);
    EXPECT_EQ(held.size(), 2u);
}

TEST_F(SyncEngineScheduleTest, RefreshNowRunsOnceAtATimeStartsTheFeedAndEndsAlsoWhenEveryCallFails) {
    historyReply = "not json";
    // Keeps the first refresh unfinished, so the second call is sure to meet one in progress.
    gate.closed = true;
    int auxiliary = 0;
    engine->setAuxiliaryRefresh([&](SyncEngine::Done done) {
        ++auxiliary;
        done();
    });
    int firstDone = 0;
    int secondDone = 0;
    engine->refreshNow([&] { ++firstDone; });
    EXPECT_TRUE(engine->isRefreshing());
    EXPECT_EQ(feeds.size(), 1u);
    engine->refreshNow([&] { ++secondDone; });
    EXPECT_EQ(secondDone, 1); // answered at once, nothing started
    gate.open();
    settle();
    EXPECT_EQ(firstDone, 1);
    EXPECT_FALSE(engine->isRefreshing());
    // The unreadable history reply does not end the pass: usage rows and the auxiliary refresh
    // still follow, once each, and the first callback runs.
    EXPECT_EQ(historyPulls(), 1u);
    EXPECT_EQ(http->count("usage"), 1u);
    EXPECT_EQ(auxiliary, 1);
    EXPECT_EQ(feeds.size(), 1u);
}

TEST_F(SyncEngineScheduleTest, PendingDeletionsReadAtConstructionKeepAPulledRowOut) {
    // SetUp() built this engine before the key was stored, and the pending ids are read at
    // construction, so it has to be replaced.
    engine->stop();
    settle();
    engine.reset();
    defaults.setStringArray(SyncEngine::historyPendingDeletesKey, {"0b0e5c7a-1d2e-4f3a-8b9c-0d1e2f3a4b5c"});
    createEngine();
    EXPECT_EQ(engine->historyPendingDeletes().size(), 1u);
    historyReply = historyRow;
    // The server refuses the tombstone, so the id stays pending through the pull.
    historyWriteStatus = 503;
    engine->startInitialPull();
    settle();
    EXPECT_EQ(historyRequests("POST"), 1u);
    EXPECT_EQ(historyPulls(), 1u);
    // The server sent the row as live; the pending id alone keeps it out of the store.
    EXPECT_TRUE(store->history.value().empty());
    EXPECT_EQ(engine->historyPendingDeletes().size(), 1u);
}

} // namespace
} // namespace scrivet
