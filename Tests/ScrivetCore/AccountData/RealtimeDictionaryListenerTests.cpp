// The realtime change channel: its pure helpers, and the listener on a manual clock against the test backend: join and refs, heartbeats, a REST
// write reaching onChange, error frames and drops with reconnection, backoff and stop.

#include "ScrivetCore/AccountData/RealtimeDictionaryListener.hpp"
#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Account/SupabaseAuth.hpp"
#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Net/WebSocketClient.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "Support/TestBackend/TestBackendAuth.hpp"
#include "Support/TestBackend/TestBackendRealtime.hpp"
#include "Support/TestBackend/TestBackendRest.hpp"

#include "Support/AccountFakes.hpp"
#include "Support/KitTesting.hpp"
#include "Support/LogLines.hpp"
#include "ChangeCounter.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <thread>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using Listener = RealtimeDictionaryListener;

// Checks the static helpers on plain strings, then runs a live listener whose sockets and HTTP
// calls are real while its waits follow a manual clock. A test waits until the listener sleeps,
// advances the clock, and then waits for the frame, connection or log line that must follow. The
// listener works on its own thread, so results are reached through bounded waits or polling and
// not read at once. The backoff test needs no backend, because its token provider fails on each
// attempt.
TEST(RealtimeHelpers, SocketUrlKeepsHostAndPortOnly) {
    // The key's plus sign must be escaped, since a bare "+" in a query can be read as a space. An
    // http base also gives a wss address.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"https://abc.backend.test:8443/some/path?x=1#f", "wss://abc.backend.test:8443/realtime/v1/websocket?apikey=k%2B1&vsn=1.0.0"},
        {"http://127.0.0.1:5", "wss://127.0.0.1:5/realtime/v1/websocket?apikey=k%2B1&vsn=1.0.0"},
        {"not a url", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [base, expected] : cases) EXPECT_EQ(Listener::socketURL(base, "k+1"), expected) << base;
}

TEST(RealtimeHelpers, FramesAreClassified) {
    struct Case {
        std::string frame;
        bool change, error;
    };
    // A change is known by its event alone, whatever the topic. Replies and system frames are
    // errors only when their payload is an object whose status is "error"; the bare text "error"
    // is not one. Arrays, broken JSON and empty input are neither, and must not throw.
    const std::vector<Case> cases = {
        {R"({"event":"postgres_changes","topic":"elsewhere"})", true, false},
        {R"({"event":"phx_error"})", false, true},
        {R"({"event":"phx_close"})", false, true},
        {R"({"event":"phx_reply","payload":{"status":"error"}})", false, true},
        {R"({"event":"system","payload":{"status":"error","message":"x"}})", false, true},
        {R"({"event":"phx_reply","payload":{"status":"ok"}})", false, false},
        {R"({"event":"phx_reply","payload":"error"})", false, false},
        {R"(["postgres_changes"])", false, false},
        {"not json", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Listener::isPostgresChange(c.frame), c.change) << c.frame;
        EXPECT_EQ(Listener::isErrorFrame(c.frame), c.error) << c.frame;
    }
    // The join takes ref 1, so the heartbeat refs on a connection begin at 2.
    const auto join = Listener::joinMessage("u-1", "tok");
    EXPECT_EQ(join["ref"], "1");
    EXPECT_EQ(join["join_ref"], "1");
    ASSERT_EQ(join["payload"]["config"]["postgres_changes"].size(), 6u);
    // The index pins the order of the subscriptions as well as their content.
    EXPECT_EQ(join["payload"]["config"]["postgres_changes"][5],
              (nlohmann::json{{"event", "*"}, {"schema", "public"}, {"table", "slate_note_meta"}, {"filter", "user_id=eq.u-1"}}));
    EXPECT_EQ(join["payload"]["config"]["broadcast"], (nlohmann::json{{"self", false}}));
    // A heartbeat goes to the "phoenix" topic and not to the joined channel, so it carries no
    // join_ref.
    EXPECT_FALSE(Listener::heartbeatMessage(2).contains("join_ref"));
}

using test::ChangeCounter;

// Connects one signed-in listener to an in-process backend. Members are destroyed in reverse
// order, so the listener, declared last, goes before the counter, clock and session manager that
// it uses.
class RealtimeChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        Log::addSink(logs);
        auth.addUser("ada@x", "pw", "user-1");
        auto session = SupabaseAuth({auth.baseURL(), "anon"}, http, clock).signInWithPassword("ada@x", "pw");
        manager = std::make_shared<SessionManager>(nullptr, session, nullptr, clock, nullptr, nullptr);
        listener = Listener::create({auth.baseURL(), "anon"}, manager, [this] { changes(); }, sockets, clock);
    }
    void TearDown() override {
        // Also runs after tests that have stopped the listener themselves, so stop() must bear
        // being called twice.
        listener->stop();
        Log::removeSink(logs);
    }
    std::vector<nlohmann::json> framesOf(test::WebSocketPeer& peer, std::size_t count) {
        // The count covers all frames since the connection opened, not just new ones. EXPECT is
        // used because ASSERT needs a function that returns void.
        EXPECT_TRUE(peer.waitForMessages(count, 10s));
        std::vector<nlohmann::json> frames;
        for (const auto& message : peer.received()) frames.push_back(nlohmann::json::parse(message.data));
        return frames;
    }
    std::vector<std::string> lostLines() const {
        std::vector<std::string> lines;
        for (const auto& message : logs->messages("sync"))
            if (message.find("connection lost") != std::string::npos) lines.push_back(message);
        return lines;
    }

    test::TestBackend backend;
    test::TestAuthBackend auth{backend};
    // user_settings is served here although the channel does not subscribe to it; the first test
    // uses it for a write that must not be heard.
    test::TestRestBackend rest{backend, auth, {{"dictionary_entries", "entry_key"}, {"user_settings", "user_id"}}};
    test::TestRealtimeBackend realtime{backend, rest};
    std::shared_ptr<HttpClient> http = makeCurlHttpClient();
    // The listener dials wss, so the client needs the certificate authority of the backend.
    std::shared_ptr<WebSocketClient> sockets = makeBeastWebSocketClient({{backend.certificateAuthorityPem()}});
    ManualClock clock;
    std::shared_ptr<MemoryLogSink> logs = std::make_shared<MemoryLogSink>();
    std::shared_ptr<SessionManager> manager;
    ChangeCounter changes;
    std::shared_ptr<Listener> listener;
};

TEST_F(RealtimeChannelTest, JoinHeartbeatsAndARestWriteReachOnChange) {
    listener->start();
    listener->start(); // one loop only
    auto peer = backend.waitForWebSocket("/realtime/v1/websocket", 10s);
    ASSERT_TRUE(peer);
    auto frames = framesOf(*peer, 1);
    EXPECT_EQ(frames[0]["event"], "phx_join");
    EXPECT_EQ(frames[0]["ref"], "1");
    EXPECT_EQ(frames[0]["payload"]["access_token"], manager->accessToken());
    EXPECT_EQ(frames[0]["payload"]["config"]["postgres_changes"][0]["filter"], "user_id=eq.user-1");
    const auto handshake = peer->handshake();
    EXPECT_EQ(handshake.query, "apikey=anon&vsn=1.0.0");
    EXPECT_FALSE(handshake.header("Authorization").has_value());
    ASSERT_TRUE(changes.waitFor(1)); // the catch-up pull after the join

    for (int round = 0; round < 2; ++round) {
        // The heartbeat must already be asleep when the clock moves. If it began its wait after
        // the advance, its 25 s would count from the later time and no frame would come.
        ASSERT_TRUE(clock.waitForSleepers(1));
        clock.advance(25s);
        // Each round adds a heartbeat and then a token frame, numbered by one shared counter.
        // Round 0 expects 3 frames in total and reads indexes 1 and 2 with refs 2 and 3; round 1
        // expects 5 and reads 3 and 4 with refs 4 and 5.
        frames = framesOf(*peer, 3 + 2 * static_cast<std::size_t>(round));
        const auto& heartbeat = frames[1 + 2 * static_cast<std::size_t>(round)];
        const auto& token = frames[2 + 2 * static_cast<std::size_t>(round)];
        EXPECT_EQ(heartbeat["topic"], "phoenix");
        EXPECT_EQ(heartbeat["event"], "heartbeat");
        EXPECT_EQ(heartbeat["ref"], std::to_string(2 + 2 * round));
        EXPECT_EQ(token["event"], "access_token");
        EXPECT_EQ(token["ref"], std::to_string(3 + 2 * round));
        EXPECT_EQ(token["payload"]["access_token"], manager->accessToken());
    }

    SupabaseSync sync({auth.baseURL(), "anon"}, manager, http, clock);
    // The write travels over REST, and the backend's realtime side passes it on to the open
    // socket, which raises the count from 1 to 2.
    sync.upsert("rest/v1/dictionary_entries?on_conflict=entry_key",
                nlohmann::json::array({{{"entry_key", "k"}, {"canonical", "Zoë"}}}), true);
    EXPECT_TRUE(changes.waitFor(2));
    sync.upsert("rest/v1/user_settings?on_conflict=user_id", nlohmann::json::array({{{"user_id", "x"}}}), true);

    listener->stop();
    ASSERT_TRUE(peer->waitForReceivedClose(10s)) << ::testing::PrintToString(logs->messages("sync"));
    // 1001 is the WebSocket close code for "going away".
    EXPECT_EQ(peer->receivedClose()->code, 1001);
    EXPECT_EQ(changes.count, 2); // the settings table is not one of the six
    EXPECT_TRUE(lostLines().empty()); // a stop is not a lost connection
}

TEST_F(RealtimeChannelTest, DropsAndErrorFramesReconnectAfterGrowingWaits) {
    listener->start();
    auto first = backend.waitForWebSocket("/realtime/v1/websocket", 10s);
    ASSERT_TRUE(first);
    ASSERT_TRUE(changes.waitFor(1));
    first->drop();
    // The heartbeat has ended once the loss is logged; then the run loop alone sleeps for 1 s.
    while (lostLines().empty()) std::this_thread::yield();
    ASSERT_TRUE(clock.waitForSleepers(1));
    EXPECT_NE(lostLines()[0].find("retry in 1s"), std::string::npos) << lostLines()[0];
    // A transport failure is logged with its kind.
    EXPECT_NE(lostLines()[0].find("connection lost (other: "), std::string::npos) << lostLines()[0];
    clock.advance(1s);
    auto second = backend.waitForWebSocket("/realtime/v1/websocket", 10s);
    ASSERT_TRUE(second);
    EXPECT_EQ(framesOf(*second, 1)[0]["ref"], "1"); // the join keeps ref 1 on every connection
    // Each new connection triggers a catch-up pull again, which covers changes made while the
    // channel was down.
    ASSERT_TRUE(changes.waitFor(2));

    // The backend leaves the socket open here. The listener itself has to close it, and then
    // treats the error like a lost connection.
    second->send(WebSocketMessage::text(R"({"event":"phx_reply","topic":"realtime:dictionary","payload":{"status":"error"},"ref":"1"})"));
    ASSERT_TRUE(second->waitForReceivedClose(10s));
    EXPECT_EQ(second->receivedClose()->code, 1001);
    while (lostLines().size() < 2) std::this_thread::yield();
    EXPECT_NE(lostLines()[1].find("realtime: channel error"), std::string::npos) << lostLines()[1];
    // The second connection was opened and joined, yet the wait still grows from 1 s to 2 s: a
    // join alone does not reset the backoff.
    EXPECT_NE(lostLines()[1].find("retry in 2s"), std::string::npos) << lostLines()[1];
    EXPECT_TRUE(logs->contains("realtime: error frame {\"event\":\"phx_reply\""));
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(2s);
    auto third = backend.waitForWebSocket("/realtime/v1/websocket", 10s);
    ASSERT_TRUE(third);
    EXPECT_TRUE(changes.waitFor(3));
}

TEST_F(RealtimeChannelTest, StopFromInsideOnChangeReturnsAndTheListenerEnds) {
    // Atomic because the callback runs on the listener's thread while the test reads the count.
    std::atomic<int> calls{0};
    listener = Listener::create(
        {auth.baseURL(), "anon"}, manager,
        [this, &calls] {
            // Here stop() runs on the very thread it is ending, so it must not wait for that
            // thread. Counting the change only afterwards makes the wait below prove that stop()
            // returned. Only the first call stops, so the second connection lives until the test
            // ends it.
            if (calls++ == 0) listener->stop(); // the shell's sign-out, heard on the listener's own thread
            changes();
        },
        sockets, clock);
    listener->start();
    auto first = backend.waitForWebSocket("/realtime/v1/websocket", 10s);
    ASSERT_TRUE(first);
    ASSERT_TRUE(changes.waitFor(1)) << "stop() called from onChange did not return";
    ASSERT_TRUE(first->waitForReceivedClose(10s));
    EXPECT_EQ(first->receivedClose()->code, 1001);
    EXPECT_EQ(clock.pendingSleepers(), 0u); // no heartbeat, no wait for a reconnection
    EXPECT_TRUE(lostLines().empty());

    // The stopped loop has ended: a new start opens a new connection, and a stop from here ends it.
    listener->start();
    auto second = backend.waitForWebSocket("/realtime/v1/websocket", 10s);
    ASSERT_TRUE(second);
    ASSERT_TRUE(changes.waitFor(2));
    listener->stop();
    ASSERT_TRUE(second->waitForReceivedClose(10s));
    EXPECT_EQ(calls.load(), 2);
}

// Serves the session's token to the join, then fails every later call.
class TokenForTheJoinOnly final : public TokenProvider {
public:
    explicit TokenForTheJoinOnly(std::shared_ptr<TokenProvider> inner) : inner_(std::move(inner)) {}
    std::string accessToken(const CancelToken& token = {}) override {
        if (calls_++ == 0) return inner_->accessToken(token);
        throw ScrivetError::missingAPIKey();
    }

private:
    std::shared_ptr<TokenProvider> inner_;
    std::atomic<int> calls_{0};
};

// The number of records that hold every fragment, once at least one does (bounded wait).
std::size_t linesWith(const MemoryLogSink& sink, const std::vector<std::string>& fragments) {
    (void)test::eventually([&] { return test::linesWithAll(sink, fragments) > 0; });
    // Counts afresh, so a line written twice by now shows up as 2; when the wait ran out the
    // result is 0.
    return test::linesWithAll(sink, fragments);
}

TEST_F(RealtimeChannelTest, AbsorbedFailuresWriteOneLineWithTheirCause) {
    struct Case {
        const char* name;
        std::function<void()> run;
        std::vector<std::string> fragments;
    };
    std::shared_ptr<test::WebSocketPeer> peer;
    const auto connect = [&](std::shared_ptr<TokenProvider> tokens) {
        listener = Listener::create({auth.baseURL(), "anon"}, std::move(tokens), [this] { changes(); }, sockets, clock);
        listener->start();
        peer = backend.waitForWebSocket("/realtime/v1/websocket", 10s);
        ASSERT_TRUE(peer);
        // Once the join has arrived the provider's first token is spent, so its next call is the
        // one made for the heartbeat.
        ASSERT_TRUE(peer->waitForMessages(1, 10s)); // the join
    };
    // The fragments of a case must stand together in one line: what failed, and the kind of its
    // cause. The last two cases need no connection, since merely constructing the error writes the
    // line.
    const std::vector<Case> cases = {
        {"heartbeat token failure",
         [&] {
             connect(std::make_shared<TokenForTheJoinOnly>(manager));
             ASSERT_TRUE(clock.waitForSleepers(1));
             clock.advance(25s);
             ASSERT_TRUE(peer->waitForMessages(2, 10s)); // the heartbeat goes out without the token
         },
         {"realtime: heartbeat token failed", "missingAPIKey"}},
        {"frame that is not JSON",
         [&] {
             connect(manager);
             peer->send(WebSocketMessage::text("{not json"));
         },
         {"realtime: frame ignored", "decoding"}},
        {"dictionary push failure whose reply is not JSON",
         [&] {
             (void)SupabaseSync::DictionaryPushShapeError(
                 {"a"}, 1, std::make_exception_ptr(ScrivetError::http(500, "<html>busy</html>")));
         },
         {"dictionary push failure reply is not JSON", "decoding"}},
        {"dictionary push failure without a status",
         [&] {
             (void)SupabaseSync::DictionaryPushShapeError({"a"}, 1, std::make_exception_ptr(TransportError::timedOut()));
         },
         {"dictionary push failure has no status", "timedOut"}},
    };
    for (const auto& c : cases) {
        ScopedMemoryLog log;
        c.run();
        EXPECT_EQ(linesWith(log.sink(), c.fragments), 1u) << c.name << ": " << ::testing::PrintToString(log.sink().messages());
        // Stopped while this case's log still listens, so late lines cannot reach the next case.
        // For the last two cases the listener has already been stopped.
        listener->stop();
    }
}

TEST(RealtimeBackoff, WaitsDoubleToSixtyAndStopEndsTheWait) {
    auto logs = std::make_shared<MemoryLogSink>();
    Log::addSink(logs);
    auto tokens = std::make_shared<test::FakeTokens>();
    // Without a token each attempt ends as "no session", so the waits can be tested without a
    // server.
    tokens->accessError = std::make_exception_ptr(ScrivetError::missingAPIKey());
    ManualClock clock;
    auto listener = Listener::create({"https://backend.test", "anon"}, tokens, [] {},
                                     makeBeastWebSocketClient(), clock);
    listener->start();
    // The wait doubles from 1 s; after 32 the next would be 64, which is cut to 60 and stays
    // there.
    const std::vector<int> waits = {1, 2, 4, 8, 16, 32, 60, 60};
    for (std::size_t i = 0; i < waits.size(); ++i) {
        ASSERT_TRUE(clock.waitForSleepers(1));
        // One attempt comes before each wait, so wait 0 follows attempt 1.
        EXPECT_EQ(tokens->accessCount.load(), static_cast<int>(i + 1));
        const auto wait = std::chrono::seconds(waits[i]);
        // Stopping 1 ms short shows that the wait is not shorter than stated; the last millisecond
        // shows that it is not longer.
        clock.advance(wait - 1ms);
        EXPECT_EQ(clock.pendingSleepers(), 1u) << "woke early at wait " << i;
        clock.advance(1ms);
        if (i + 1 == waits.size()) break;
        while (tokens->accessCount.load() < static_cast<int>(i + 2)) std::this_thread::yield();
    }
    // The loop has made one more attempt and sleeps again, so stop() meets it in the middle of a
    // wait.
    ASSERT_TRUE(clock.waitForSleepers(1));
    const int attempts = tokens->accessCount.load();
    // The clock is not advanced any more, so the sleeper can only be gone because stop() cancelled
    // its wait.
    listener->stop();
    EXPECT_EQ(tokens->accessCount.load(), attempts); // no attempt after stop
    EXPECT_EQ(clock.pendingSleepers(), 0u);
    const auto lines = logs->messages("sync");
    // Removed before the ASSERT below, which would leave the test early with the sink still
    // attached.
    Log::removeSink(logs);
    ASSERT_GE(lines.size(), waits.size());
    EXPECT_NE(lines[0].find("realtime: connection lost (network(\"realtime: no session\")) — retry in 1s"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[6].find("retry in 60s"), std::string::npos) << lines[6];
}

} // namespace
} // namespace scrivet
