// The account's loopback server as the clients meet it: two signed-in clients of one user at once
// (sessions, tables, storage, a realtime channel each), and a whole-backend outage and restart.

#include "ScrivetCore/AccountData/RealtimeDictionaryListener.hpp"
#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Account/SupabaseAuth.hpp"
#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Net/WebSocketClient.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "Support/TestBackend/TestBackendAuth.hpp"
#include "Support/TestBackend/TestBackendRealtime.hpp"
#include "Support/TestBackend/TestBackendRest.hpp"
#include "Support/TestBackend/TestBackendStorage.hpp"
#include "Support/TestBackend/TestBackendTables.hpp"

#include "ChangeCounter.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

using test::ChangeCounter;

// One signed-in client: its session, its data client and its realtime listener.
struct Client {
    AuthSession session;
    std::shared_ptr<SessionManager> manager;
    std::unique_ptr<SupabaseSync> sync;
    // The listener's callback writes here through a raw pointer, so this counter must outlive
    // every callback the listener can make.
    ChangeCounter changes;
    std::shared_ptr<RealtimeDictionaryListener> listener;
    // The body runs before any member is destroyed, so the listener is stopped while the counter,
    // manager and data client still exist. The null check covers a client whose sign-in threw
    // before a listener was created.
    ~Client() {
        if (listener) listener->stop();
    }
};

// Every test gets a fresh backend with one user. The auth, table, storage and realtime parts all
// attach to that single backend, so one outage hits them together, and rows, joins and log
// messages add up for the length of a test.
class AccountServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Log::addSink(logs);
        auth.addUser("ada@x", "pw", "user-1");
        test::routeClipTombstone(backend, auth, rest);
    }
    void TearDown() override { Log::removeSink(logs); }
    // Each matching message adds 1, because the comparison yields a bool. The log is not cleared
    // during a test, so the result is a running total, not the number since the last outage.
    std::size_t lostConnections() const {
        std::size_t n = 0;
        for (const auto& message : logs->messages("sync")) n += message.find("connection lost") != std::string::npos;
        return n;
    }
    SupabaseConfig config() const { return {auth.baseURL(), "anon"}; }
    // Each call signs in by password again, so two clients of the same user hold different access
    // tokens. The client lives on the heap, which keeps the address of its counter valid after the
    // pointer is returned.
    std::unique_ptr<Client> signIn() {
        auto client = std::make_unique<Client>();
        client->session = SupabaseAuth(config(), http, clock).signInWithPassword("ada@x", "pw");
        client->manager = std::make_shared<SessionManager>(nullptr, client->session, nullptr, clock, nullptr, nullptr);
        client->sync = std::make_unique<SupabaseSync>(config(), client->manager, http, clock);
        auto* changes = &client->changes;
        client->listener =
            RealtimeDictionaryListener::create(config(), client->manager, [changes] { (*changes)(); }, sockets, clock);
        return client;
    }
    static nlohmann::json historyRow(const std::string& id, const std::string& cleaned) {
        return {{"id", id}, {"raw", cleaned}, {"cleaned", cleaned}, {"created_at", "2026-03-01T11:00:00Z"},
                {"deleted", false}};
    }
    static void writeHistory(const Client& client, const nlohmann::json& row) {
        client.sync->upsert("rest/v1/dictation_history?on_conflict=id", nlohmann::json::array({row}), true);
    }
    static std::vector<nlohmann::json> history(const Client& client) {
        return client.sync->rows("rest/v1/dictation_history?select=*");
    }

    // The backend comes first because the members below are built from it, and members are
    // destroyed in reverse order, so it also goes last.
    test::TestBackend backend;
    test::TestAuthBackend auth{backend};
    test::TestRestBackend rest{backend, auth, {{"dictation_history", "id"}, {"dictation_clips", "id"}}};
    test::TestStorageBackend storage{backend, auth, {"clips"}};
    test::TestRealtimeBackend realtime{backend, rest};
    std::shared_ptr<HttpClient> http = makeCurlHttpClient();
    // The websocket client is given the backend's own certificate authority, which no system store
    // would contain.
    std::shared_ptr<WebSocketClient> sockets = makeBeastWebSocketClient({{backend.certificateAuthorityPem()}});
    // Time on this clock moves only when a test advances it, so a listener's retry delay never
    // runs out by itself.
    ManualClock clock;
    std::shared_ptr<MemoryLogSink> logs = std::make_shared<MemoryLogSink>();
};

TEST_F(AccountServerTest, TwoClientsOfOneUserAreServedAtOnceAndHearEachOthersWrites) {
    auto first = signIn();
    auto second = signIn();
    EXPECT_NE(first->manager->accessToken(), second->manager->accessToken());
    first->listener->start();
    second->listener->start();
    // A channel hears only what is written after it has joined, so both must be in before the
    // writers start.
    ASSERT_TRUE(realtime.waitForJoins(2, 10s));
    EXPECT_EQ(realtime.joinedUsers(), (std::vector<std::string>{"user-1", "user-1"}));

    // Both write at the same time; each channel hears every write, the writer's own included.
    constexpr int writes = 20;
    std::vector<std::thread> writers;
    for (auto* client : {first.get(), second.get()}) {
        const std::string prefix = client == first.get() ? "a-" : "b-";
        // The pointer and the prefix are captured by value, since both loop variables are gone
        // before the thread ends. The prefixes keep the ids apart: a-0 to a-19 and b-0 to b-19.
        writers.emplace_back([client, prefix] {
            for (int i = 0; i < writes; ++i) writeHistory(*client, historyRow(prefix + std::to_string(i), "Zoë dit «ça»"));
        });
    }
    for (auto& writer : writers) writer.join();
    for (auto* client : {first.get(), second.get()}) {
        // With 20 writes per client this waits for 41 changes: one for the channel's own join, 20
        // for its own writes and 20 for the other client's.
        EXPECT_TRUE(client->changes.waitFor(1 + 2 * writes));
        EXPECT_EQ(history(*client).size(), 2u * writes);
    }

    // A refused duplicate upload leaves the first client's object, which the second then reads.
    std::string audio(40'000, '\0');
    // As 37 and 256 share no factor, the pattern runs through all 256 byte values before
    // repeating, for example 0, 37, 74, and at index 7 it wraps to 3. Zero bytes and invalid UTF-8
    // must therefore survive the round trip.
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>(i * 37 % 256);
    const std::string path = "clips/user-1/shared.m4a";
    first->sync->uploadStorageObject(path, audio, "audio/mp4", false);
    try {
        second->sync->uploadStorageObject(path, "other bytes", "audio/mp4", false);
        ADD_FAILURE() << "a duplicate upload was accepted";
    } catch (const ScrivetError& error) {
        const auto* refusal = error.as<ScrivetError::Http>();
        ASSERT_TRUE(refusal);
        // The response status is 400; the conflict shows only in the body, where statusCode is the
        // string "409", not a number.
        EXPECT_EQ(refusal->status, 400);
        EXPECT_EQ(nlohmann::json::parse(refusal->body)["statusCode"], "409");
    }
    EXPECT_EQ(second->sync->downloadStorageObject(path), audio);
    EXPECT_EQ(first->sync->downloadStorageObject(path), audio);

    // Signing one client out leaves the other's session working.
    SupabaseAuth(config(), http, clock).signOut(first->session);
    EXPECT_FALSE(auth.userForAccessToken(first->session.accessToken));
    // The sign-out went through a separate SupabaseAuth, so this client's manager still has the
    // revoked session and the server is what turns the call down.
    EXPECT_THROW(history(*first), ScrivetError);
    EXPECT_EQ(history(*second).size(), 2u * writes);
}

// What a call against the downed backend threw: "transport", "http <status>" or "other".
template <class F>
std::string failureOf(F&& call) {
    try {
        call();
    } catch (const TransportError&) {
        return "transport";
    } catch (const ScrivetError& error) {
        // Any other ScrivetError comes back with its text, so a failed comparison prints what was
        // really thrown.
        if (const auto* http = error.as<ScrivetError::Http>()) return "http " + std::to_string(http->status);
        return "scrivet " + error.text();
    } catch (...) {
        return "other";
    }
    return "no failure";
}

TEST_F(AccountServerTest, DuringAnOutageEveryRouteFailsAndNothingIsWrittenThenTheStateIsServedAgain) {
    struct Case {
        test::Outage outage;
        std::string failure;
        // Whether calls made during the outage still show up in the backend's request list.
        bool recorded;
    };
    const std::vector<Case> cases = {{test::Outage::unreachable, "transport", false},
                                     {test::Outage::failing, "http 503", true}};
    // Counts finished cases. It keeps ids and object names distinct and offsets the expected
    // totals, since both rounds share one backend and one log.
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        auto client = signIn();
        const std::string kept = "kept-" + std::to_string(round);
        writeHistory(*client, historyRow(kept, "Åsa's note"));
        const std::string object = "clips/user-1/kept-" + std::to_string(round) + ".m4a";
        client->sync->uploadStorageObject(object, "audio", "audio/mp4", false);
        client->listener->start();
        // Each round joins twice, at the start and after the restart, so round 0 waits for 1 join
        // in total and round 1 for 3.
        ASSERT_TRUE(realtime.waitForJoins(static_cast<std::size_t>(2 * round + 1), 10s));
        auto open = sockets->connectStream({backend.wssUrl("/realtime/v1/websocket")});
        ASSERT_TRUE(open.events.next({}).has_value()); // opened
        const auto historyRows = rest.rows("dictation_history", "user-1").size();
        const auto objects = storage.objectCount("user-1");

        backend.goDown(c.outage);
        EXPECT_EQ(backend.outage(), c.outage);
        // Taken after the backend went down, so requests from the setup above don't count as
        // recorded during the outage.
        const auto recordedBefore = backend.requests().size();
        // An open websocket is dropped without a close frame.
        for (;;) {
            auto event = open.events.next({});
            ASSERT_TRUE(event.has_value());
            // Messages that arrived before the drop may still be queued, so they are skipped until
            // the event that ends the stream.
            if (std::holds_alternative<WebSocketMessage>(*event)) continue;
            EXPECT_TRUE(std::holds_alternative<WebSocketFailed>(*event));
            break;
        }
        EXPECT_EQ(failureOf([&] { writeHistory(*client, historyRow("lost", "never")); }), c.failure);
        EXPECT_EQ(failureOf([&] { history(*client); }), c.failure);
        EXPECT_EQ(failureOf([&] { client->sync->rpcJSON("tombstone_dictation_clip", {{"p_id", "clip-1"}}); }),
                  c.failure);
        EXPECT_EQ(failureOf([&] { client->sync->uploadStorageObject("clips/user-1/lost.m4a", "x", "audio/mp4", true); }),
                  c.failure);
        EXPECT_EQ(failureOf([&] { client->sync->downloadStorageObject(object); }), c.failure);
        // Only the fact that sign-in fails is checked here, not the kind of failure.
        EXPECT_NE(failureOf([&] { SupabaseAuth(config(), http, clock).signInWithPassword("ada@x", "pw"); }),
                  "no failure");
        auto refused = sockets->connectStream({backend.wssUrl("/realtime/v1/websocket")});
        auto event = refused.events.next({});
        ASSERT_TRUE(event.has_value());
        EXPECT_TRUE(std::holds_alternative<WebSocketFailed>(*event));
        EXPECT_EQ(rest.rows("dictation_history", "user-1").size(), historyRows);
        EXPECT_EQ(storage.objectCount("user-1"), objects);
        EXPECT_EQ(backend.requests().size() > recordedBefore, c.recorded);

        // The listener lost its channel and waits 1 s; after the restart its next attempt joins again.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // This deadline uses real time, as the manual clock stands still. Round 0 needs one lost
        // connection in the log and round 1 needs two.
        while (lostConnections() <= static_cast<std::size_t>(round) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_GT(lostConnections(), static_cast<std::size_t>(round));
        backend.restart();
        EXPECT_FALSE(backend.outage());
        // The listener must already be sleeping on the manual clock before it is advanced, and the
        // backend must be up again by then, or the single retry released here would fail.
        ASSERT_TRUE(clock.waitForSleepers(1));
        clock.advance(1s);
        ASSERT_TRUE(realtime.waitForJoins(static_cast<std::size_t>(2 * round + 2), 10s));
        ASSERT_TRUE(client->changes.waitFor(2)); // the two joins
        auto again = signIn();
        const auto rows = history(*again);
        ASSERT_EQ(rows.size(), historyRows);
        // The kept row was the last one written before the outage, so it must come last. In round
        // 1 the rows are kept-0, after-0 and kept-1.
        EXPECT_EQ(rows.back()["cleaned"], "Åsa's note");
        EXPECT_EQ(again->sync->downloadStorageObject(object), "audio");
        writeHistory(*again, historyRow("after-" + std::to_string(round), "Ünal"));
        EXPECT_TRUE(client->changes.waitFor(3));
        // The client's destructor calls stop() again at the end of the round, so stopping twice
        // has to work.
        client->listener->stop();
        ++round;
    }
}

} // namespace
} // namespace scrivet
