// What a signed-in launch asks of the stand-in backend gets a sound answer: an account signed in by
// e-mail code, its sync engine's full pull and refresh with the realtime channel, the dashboard's
// account reads (the seeded facts of a new account among them), the routing hint, the warm-ups and a
// clean-up, all through the real clients, meet no unknown route and no refusal.

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Account/SupabaseAuth.hpp"
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Model/SonioxRouting.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Net/WebSocketClient.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/SyncEngine.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestBackend/TestBackendHostedStandIn.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

// The status of every answer the application's clients read, beside the request it answered.
class StatusRecordingHttpClient final : public HttpClient {
public:
    explicit StatusRecordingHttpClient(std::shared_ptr<HttpClient> inner) : inner_(std::move(inner)) {}
    std::unique_ptr<HttpResponseStream> open(HttpRequest request, CancelToken token) override {
        const std::string what = request.method + " " + request.url;
        auto stream = inner_->open(std::move(request), token);
        std::lock_guard guard(mutex_);
        answers_.push_back({what, stream->head().status});
        return stream;
    }
    std::vector<std::pair<std::string, int>> answers() const {
        std::lock_guard guard(mutex_);
        return answers_;
    }

private:
    std::shared_ptr<HttpClient> inner_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, int>> answers_;
};

TEST(StandInLaunch, ASignedInLaunchMeetsNoUnknownRouteAndNoRefusal) {
    test::TestBackend backend;
    test::HostedStandIn standIn(backend, nullptr);
    std::mutex mutex;
    std::vector<std::string> unrouted;
    backend.route("*", "/*", [&](const test::RecordedRequest& request) { // after every route of the stand-in
        std::lock_guard guard(mutex);
        unrouted.push_back(request.method + " " + request.path);
        return test::ScriptedResponse::text(404, "no route");
    });
    const SupabaseConfig config{standIn.baseURL(), "stand-in"};
    auto http = std::make_shared<StatusRecordingHttpClient>(makeCurlHttpClient());
    ManualClock clock(SystemClock().now());

    SupabaseAuth auth(config, http, clock);
    auth.requestCode("ines.araújo@example.pt");
    const auto code = standIn.pendingCode("ines.araújo@example.pt");
    ASSERT_TRUE(code);
    const AuthSession session = auth.verifyCode("ines.araújo@example.pt", *code);
    auto manager = std::make_shared<SessionManager>(nullptr, session, nullptr, clock, nullptr, nullptr);
    auto tokens = manager->ownerBoundTokenProvider(session.userId);

    testsupport::TemporaryDirectory folder;
    RunLoop mainQueue;
    NotificationCenter notifications;
    auto worker = std::make_shared<SerialQueue>("stand-in-launch");
    UserDefaults defaults(folder.path() / "defaults.json");
    AppStore::Options options;
    options.baseURL = folder.path() / "store";
    AppStore store(std::move(options), clock, mainQueue, notifications, Calendar::utc());
    std::atomic<int> feedSignals{0};
    auto listener = SyncEngine::listenerFeed(config, tokens, makeBeastWebSocketClient({{backend.certificateAuthorityPem()}}), clock);
    // Each change signal is counted, then wakes the main queue.
    auto feed = [&](std::function<void()> onChange) {
        return listener([&, onChange = std::move(onChange)] {
            onChange();
            ++feedSignals;
            mainQueue.post([] {});
        });
    };
    auto engine = SyncEngine::create(config, tokens, store, http, {&clock, &mainQueue, worker, &defaults, feed, &notifications});
    engine->startRealtime();
    engine->startInitialPull();
    bool refreshed = false;
    engine->refreshNow([&] { refreshed = true; });
    EXPECT_TRUE(mainQueue.runUntil([&] { return refreshed && feedSignals > 0; }, 20s)) << "refresh and channel join";

    // The dashboard's reads and the take road's calls at launch.
    SupabaseSync client(config, tokens, http, clock);
    EXPECT_FALSE(client.pullSettings());
    const auto facts = client.fetchUserFacts();
    EXPECT_EQ(facts.size(), test::TestFactsBackend::seededFacts().size()) << "a new account finds the seeded facts";
    ASSERT_TRUE(store.userFacts.value().has_value());
    EXPECT_EQ(store.userFacts.value()->size(), facts.size()) << "the engine's refresh fetched them too";
    EXPECT_TRUE(client.pendingFixSuggestions().empty());
    // A new account's first insights refresh seeds its coaching, so the page can be tried by hand.
    EXPECT_TRUE(client.ensureInsightsRefresh());
    EXPECT_EQ(client.fetchInsights().clusters.size(), 2u);
    EXPECT_EQ(client.fetchVocabulary().size(), 2u);
    EXPECT_EQ(client.fetchDueReviews().size(), 2u);
    SystemClock providerClock;
    BackendProvider provider(config, tokens, http, providerClock);
    const auto hint = provider.sonioxRoutingHint("linux", 1);
    ASSERT_TRUE(hint);
    const auto parsed = SonioxRoutingHint::parse(hint->body, session.userId);
    ASSERT_TRUE(parsed) << hint->body;
    EXPECT_FALSE(parsed->shouldAttemptSoniox);
    EXPECT_EQ(parsed->cleanupHost(), CleanupHost::supabase);
    EXPECT_TRUE(parsed->isFresh(SystemClock().now()));
    provider.prewarmConnection();
    provider.warmEnhance(CleanupHost::supabase);
    provider.waitForWarmUps();
    HttpRequest cleanup = provider.functionRequest("POST", "enhance", tokens->accessToken(), 10s);
    cleanup.body = R"({"rawTranscript":"um so i think the stand-in works","hints":[],"mode":"clean"})";
    const HttpResponse cleaned = http->send(cleanup);
    EXPECT_NE(cleaned.body.find("\"So\""), std::string::npos) << cleaned.body;
    EXPECT_NE(cleaned.body.find(" works.\""), std::string::npos) << cleaned.body;

    engine->stop();
    for (int round = 0; round < 1000 && mainQueue.runUntilIdle() > 0; ++round) worker->sync([] {});
    worker->sync([] {});

    {
        std::lock_guard guard(mutex);
        EXPECT_TRUE(unrouted.empty()) << ::testing::PrintToString(unrouted);
    }
    int tablesRead = 0;
    for (const auto& [what, status] : http->answers()) {
        EXPECT_LT(status, 400) << what;
        tablesRead += what.starts_with("GET " + config.url + "/rest/v1/dictionary_entries");
    }
    EXPECT_GT(tablesRead, 0) << "the engine pulled";
}

} // namespace
} // namespace scrivet
