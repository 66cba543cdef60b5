#pragma once
// The sync engine against the loopback test backend: one account ("ada@x", user "user-1") with every
// synced table, the clip bucket, the clip tombstone procedure and the realtime channel, and devices
// that each hold their own store, user defaults, main queue, worker and engine, signed in to that
// account. A device's change feed is fired by hand, or is the real realtime listener over a websocket
// to the backend. Virtual time is one manual clock shared by the devices.

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Account/SupabaseAuth.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Net/WebSocketClient.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/SonioxContextSuppressionUpkeep.hpp"
#include "ScrivetCore/Store/SyncEngine.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestBackend/TestBackendAuth.hpp"
#include "Support/TestBackend/TestBackendHostedStandIn.hpp"
#include "Support/TestBackend/TestBackendRealtime.hpp"
#include "Support/TestBackend/TestBackendRest.hpp"
#include "Support/TestBackend/TestBackendStorage.hpp"
#include "Support/TestBackend/TestBackendTables.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace scrivet::test {

// The account's backend: tables keyed as the server keys them, the "clips" bucket, the clip
// tombstone procedure and the realtime channel, which pushes "postgres_changes" after each write of a
// synced table (it holds the REST backend's write hook: a test that sets its own loses the pushes).
// Sessions last far longer than any test's virtual time. `backend.goDown()` and `backend.restart()`
// take the whole account offline and back.
struct SyncTestBackend {
    TestBackend backend;
    TestAuthBackend auth{backend};
    TestRestBackend rest{backend, auth, accountTableKeys()};
    TestStorageBackend storage{backend, auth, {"clips"}};
    TestRealtimeBackend realtime{backend, rest};
    std::shared_ptr<HttpClient> http = makeCurlHttpClient();
    // Trusts the backend's certificate: the realtime channel is always wss://.
    std::shared_ptr<WebSocketClient> sockets = makeBeastWebSocketClient({{backend.certificateAuthorityPem()}});

    static constexpr const char* userId = "user-1";

    SyncTestBackend() {
        auth.setExpiresIn(1e9);
        auth.addUser("ada@x", "pw", userId);
        routeClipTombstone(backend, auth, rest);
    }
    SupabaseConfig config() const { return {auth.baseURL(), "anon"}; }
    // A live history row written on the server as another client would.
    void writeHistory(const std::string& id, const std::string& cleaned) {
        rest.write("dictation_history", userId,
                   {{"id", id},
                    {"raw", "raw " + cleaned},
                    {"cleaned", cleaned},
                    {"created_at", "2026-03-01T11:00:00Z"},
                    {"modified_at", "2026-03-01T11:00:00Z"},
                    {"deleted", false}});
    }
    // The requests whose method and path are these, e.g. ("POST", "/rest/v1/dictionary_entries").
    std::size_t count(std::string_view method, std::string_view path) const {
        std::size_t n = 0;
        for (const auto& request : backend.requests()) n += request.method == method && request.path == path;
        return n;
    }
};

// A change feed the test fires by hand.
class ManualChangeFeed final : public SyncEngine::ChangeFeed {
public:
    explicit ManualChangeFeed(std::function<void()> onChange) : onChange(std::move(onChange)) {}
    void start() override { ++starts; }
    void stop() override { ++stops; }
    std::function<void()> onChange;
    int starts = 0;
    int stops = 0;
};

// Counts the change signals a real feed gave its engine; each is counted once the engine's
// handling of it has been posted to the device's main queue.
class FeedSignals {
public:
    void add() {
        std::lock_guard guard(mutex_);
        ++count_;
    }
    int count() const {
        std::lock_guard guard(mutex_);
        return count_;
    }

private:
    mutable std::mutex mutex_;
    int count_ = 0;
};

// One signed-in device: its folder holds the store ("store/") and the user defaults.
class SyncDevice {
public:
    // Where the engine's change signals come from: `manual` (ManualChangeFeed, fired by the test) or
    // `realtime` (SyncEngine::listenerFeed: the realtime listener on the backend's channel, its
    // waits on the shared manual clock).
    enum class Feed { manual, realtime };

    // `clock` outlives the device.
    SyncDevice(SyncTestBackend& server, ManualClock& clock, std::filesystem::path folder, Feed feed = Feed::manual)
        : server_(server), folder_(std::move(folder)), feed_(feed), clock(clock),
          defaults(folder_ / "defaults.json") {
        auto session = SupabaseAuth(server_.config(), server_.http, this->clock).signInWithPassword("ada@x", "pw");
        manager = std::make_shared<SessionManager>(nullptr, session, nullptr, this->clock, nullptr, nullptr);
        tokens = manager->ownerBoundTokenProvider(SyncTestBackend::userId);
        client = std::make_shared<SupabaseSync>(server_.config(), tokens, server_.http, this->clock);
        openStore();
        createEngine();
    }
    ~SyncDevice() { shutDown(); }
    SyncDevice(const SyncDevice&) = delete;
    SyncDevice& operator=(const SyncDevice&) = delete;

    // (Re)opens the store over the device's folder.
    void openStore() {
        AppStore::Options options;
        options.baseURL = folder_ / "store";
        options.sonioxContextSuppression = suppression;
        store = std::make_unique<AppStore>(std::move(options), clock, mainQueue, notifications, Calendar::utc());
    }
    // A new engine over the device's store and defaults (the old one is stopped first).
    void createEngine() {
        if (engine) shutDown();
        SyncEngine::Environment environment;
        environment.clock = &clock;
        environment.mainQueue = &mainQueue;
        environment.worker = worker;
        environment.defaults = &defaults;
        environment.notifications = &notifications;
        if (feed_ == Feed::realtime) {
            auto listener = SyncEngine::listenerFeed(server_.config(), tokens, server_.sockets, clock);
            // After the count, an empty post wakes a main queue that waits for it.
            environment.changeFeed = [listener, signals = signals, main = &mainQueue](std::function<void()> onChange) {
                return listener([signals, main, onChange = std::move(onChange)] {
                    onChange();
                    signals->add();
                    main->post([] {});
                });
            };
        } else {
            environment.changeFeed = [this](std::function<void()> onChange) {
                feeds.push_back(std::make_shared<ManualChangeFeed>(std::move(onChange)));
                return feeds.back();
            };
        }
        engine = SyncEngine::create(server_.config(), tokens, *store, server_.http, std::move(environment));
    }
    void shutDown() {
        if (!engine) return;
        engine->stop();
        settle();
        engine.reset();
        worker->sync([] {});
    }
    // Runs the main queue until neither it nor the worker has anything left.
    void settle() {
        for (int round = 0; round < 1000; ++round) {
            worker->sync([] {});
            if (mainQueue.runUntilIdle() == 0) return;
        }
    }
    void advance(Duration by) {
        clock.advance(by);
        settle();
    }
    // With the realtime feed: runs the main queue until the feed has given `count` signals in all
    // (the channel's joins included), bounded by `timeout` in real time, then settles.
    bool waitForFeedSignals(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const bool reached = mainQueue.runUntil([&] { return signals->count() >= count; }, timeout);
        settle();
        return reached;
    }

private:
    SyncTestBackend& server_;
    std::filesystem::path folder_;
    Feed feed_;

public:
    ManualClock& clock;
    RunLoop mainQueue;
    NotificationCenter notifications;
    std::shared_ptr<SerialQueue> worker = std::make_shared<SerialQueue>("sync-device");
    std::shared_ptr<SessionManager> manager;
    std::shared_ptr<OwnerBoundTokenProvider> tokens;
    // The account's REST and storage as this device's session reaches them, outside its engine: what
    // "another client" writes.
    std::shared_ptr<SupabaseSync> client;
    std::shared_ptr<FeedSignals> signals = std::make_shared<FeedSignals>();
    UserDefaults defaults;
    // The store's context suppression (none unless a test sets one before openStore()).
    std::shared_ptr<SonioxContextSuppressionUpkeep> suppression;
    std::unique_ptr<AppStore> store;
    std::vector<std::shared_ptr<ManualChangeFeed>> feeds;
    std::shared_ptr<SyncEngine> engine;
};

// The shell's wiring of the store to the engine: a rename goes ahead only when the engine admits the
// old id's deletion.
inline void wireDictionaryRenames(SyncDevice& device) {
    std::weak_ptr<SyncEngine> weak = device.engine;
    device.store->admitDictionaryRename = [weak](const EntryID& id) {
        auto engine = weak.lock();
        return engine && engine->admitDictionaryDeletes({id});
    };
}
// The shell's wiring of the history hooks: changes are pushed soon, deletions tombstoned.
inline void wireHistoryHooks(SyncDevice& device) {
    std::weak_ptr<SyncEngine> weak = device.engine;
    device.store->onHistoryMutate = [weak] {
        if (auto engine = weak.lock()) engine->pushHistorySoon();
    };
    device.store->onHistoryDelete = [weak](const Uuid& id) {
        if (auto engine = weak.lock()) engine->tombstoneHistory(id);
    };
}

// The date the engine tests' clocks start at.
inline Date syncTestStart() { return *Iso8601::parse("2026-03-01T12:00:00Z"); }

// The engine tests' fixture: a folder for the devices, the backend and the manual clock.
class SyncEngineFixture : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory folder;
    SyncTestBackend server;
    ManualClock clock{syncTestStart()};
};

// Runs the device's main queue until `done` holds (work on other threads, such as the clip
// queue's, may answer after settle() returned).
inline void waitFor(SyncDevice& device, const std::function<bool()>& done) {
    ASSERT_TRUE(device.mainQueue.runUntil(done, std::chrono::seconds(30)));
}

} // namespace scrivet::test
