// The clean-up entry point on the wire (against the test backend): the previous take's latency
// report travels with one request, a preview carries no riders, and an edge failure before the
// first event moves the take to the backend function with the same request.

#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Backend/HedgedCleanup.hpp"
#include "ScrivetCore/Model/EnhanceServerTiming.hpp"
#include "ScrivetCore/Model/LatencyReportSlot.hpp"
#include "Support/TestBackend/TestBackendCleanup.hpp"

#include "Support/AccountFakes.hpp"
#include "CleanupFakes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivet {
namespace {

namespace CleanupReply = test::CleanupReply;

// Runs the whole clean-up entry point over real HTTP against a local test backend with separate
// edge and backend endpoints. A request without a route goes straight to the backend function; one
// whose route says edge tries the edge first. The tests read the recorded requests to see which
// host was called and with what.
class BackendCleanupEntryTest : public ::testing::Test {
protected:
    // The report slot is shared by the whole process, so each test binds the same user and stashes
    // a fresh report under that user's ID.
    void SetUp() override {
        LatencyReportSlot::shared().bind("user:1");
        LatencyReportSlot::shared().stash("latency take=previous route=groq", "user:1");
    }
    // The preview test ends with its report still pending; invalidating the slot keeps such a
    // leftover from reaching a later test.
    void TearDown() override { LatencyReportSlot::shared().invalidate(); }

    AsyncStream<EnhancementEvent> enhance(const EnhancementRequest& request) {
        BackendProvider provider({cleanup.baseURL(), "anon-key"}, tokens, client, systemClock);
        provider.setEdgeCleanupEndpoint(cleanup.edgeURL());
        return provider.enhance(request, policy); // the provider may go before its stream
    }

    SystemClock systemClock; // the provider's, which outlives its streams
    test::TestBackend backend;
    // Built on the backend above it, so the declaration order of the two matters.
    test::TestCleanupBackend cleanup{backend};
    std::shared_ptr<HttpClient> client = makeCurlHttpClient();
    std::shared_ptr<test::FakeTokens> tokens = std::make_shared<test::FakeTokens>();
    // A manual clock that nobody advances: no request here is hedged.
    ManualClock clock;
    // Made from the manual clock, which therefore has to be declared before it.
    std::shared_ptr<HedgePolicy> policy = std::make_shared<HedgePolicy>(clock);
};

TEST_F(BackendCleanupEntryTest, TheLatencyReportTravelsWithTheFirstRequestOnly) {
    EnhancementRequest request;
    request.rawTranscript = "first";
    auto first = enhance(request);
    EXPECT_EQ(test::readAll(first).events, (std::vector<std::string>{"c:cleaned", "c: text", "done"}));
    auto second = enhance(request);
    EXPECT_EQ(test::readAll(second).ending, "end");
    const auto calls = cleanup.enhanceCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].header("X-Prev-Latency"), "latency take=previous route=groq");
    // The same request object is sent twice, so the missing header shows that the first request
    // emptied the slot, not that the request differed.
    EXPECT_FALSE(calls[1].header("X-Prev-Latency"));
}

TEST_F(BackendCleanupEntryTest, APreviewCarriesNoRidersAndCallsNoCallbacks) {
    auto reply = CleanupReply::stream({"preview"});
    // The reply does carry both headers, so the callbacks would have something to report if a
    // preview were treated like an ordinary take.
    reply.headers.push_back({"X-Soniox-Complete", "completed"});
    reply.headers.push_back({"Server-Timing", "total;dur=12"});
    cleanup.scriptEnhance({reply});
    // One counter serves both callbacks, so a final zero rules out either of them having run.
    std::atomic<int> callbacks{0};
    EnhancementRequest preview;
    preview.rawTranscript = "live";
    preview.preview = true;
    // The session is set on purpose: its absence from the body below then proves that the preview
    // flag removed it.
    preview.sonioxSession = std::make_shared<const SonioxSessionRef>(SonioxSessionRef{"take-1", 100, {}, {}});
    preview.onSonioxComplete = [&](const std::string&, const std::optional<std::string>&) { ++callbacks; };
    preview.onServerTiming = [&](const EnhanceServerTiming&) { ++callbacks; };
    auto stream = enhance(preview);
    EXPECT_EQ(test::readAll(stream).events, (std::vector<std::string>{"c:preview", "done"}));
    const auto calls = cleanup.enhanceCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(nlohmann::json::parse(calls[0].body).contains("sonioxSession"));
    EXPECT_FALSE(calls[0].header("X-Prev-Latency"));
    EXPECT_EQ(callbacks.load(), 0);
    EXPECT_TRUE(LatencyReportSlot::shared().isPending()) << "the report waits for the take's own request";
}

TEST_F(BackendCleanupEntryTest, AnEdgeFailureBeforeContentRepeatsTheRequestOnTheBackend) {
    // A server error and a redirect both count as a failure of the edge host, so either must lead
    // to the backend function.
    for (auto& edgeReply : {CleanupReply::status(503, "unavailable"), test::ScriptedResponse::redirect(307, "/moved")}) {
        SCOPED_TRACE(edgeReply.status);
        // Clears the log so that the checks for exactly one call per host hold in the second round
        // too.
        backend.clearRequests();
        // The previous round's request used up the report, so it has to be stashed again.
        LatencyReportSlot::shared().stash("latency take=previous route=groq", "user:1");
        cleanup.scriptEdge({edgeReply});
        cleanup.scriptEnhance({CleanupReply::stream({"Hello", " world"})});
        // The route is shared with the request, which lets the test see afterwards that the
        // fallback switched it from the edge to the backend host.
        auto route = std::make_shared<CleanupRoute>(CleanupHost::edge);
        EnhancementRequest request;
        request.rawTranscript = "hello world";
        request.cleanupRoute = route;
        auto stream = enhance(request);
        const auto outcome = test::readAll(stream);
        EXPECT_EQ(outcome.events, (std::vector<std::string>{"c:Hello", "c: world", "done"}));
        EXPECT_EQ(outcome.ending, "end");
        const auto edge = cleanup.edgeCalls();
        const auto backendCalls = cleanup.enhanceCalls();
        ASSERT_EQ(edge.size(), 1u);
        ASSERT_EQ(backendCalls.size(), 1u);
        EXPECT_EQ(edge[0].body, backendCalls[0].body) << "the same request";
        EXPECT_EQ(backendCalls[0].header("X-Prev-Latency"), "latency take=previous route=groq");
        // The report is taken from the slot once per request, not once per attempt, so the
        // repeated attempt still carries it.
        EXPECT_EQ(edge[0].header("X-Prev-Latency"), backendCalls[0].header("X-Prev-Latency"));
        EXPECT_EQ(route->current(), CleanupHost::supabase);
        for (const auto& recorded : backend.requests()) EXPECT_NE(recorded.path, "/moved") << "redirects are refused";
    }
}

TEST_F(BackendCleanupEntryTest, AnEdgeAnswerThatDoesNotImplicateTheHostEndsTheStream) {
    // A 400 blames the request, not the host, so repeating it elsewhere would only fail again. The
    // stream ends with that status, the backend function is not called and the route stays on the
    // edge.
    cleanup.scriptEdge({CleanupReply::status(400, "bad request")});
    auto route = std::make_shared<CleanupRoute>(CleanupHost::edge);
    EnhancementRequest request;
    request.cleanupRoute = route;
    auto stream = enhance(request);
    const auto outcome = test::readAll(stream);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->as<ScrivetError::Http>()->status, 400);
    EXPECT_TRUE(cleanup.enhanceCalls().empty());
    EXPECT_EQ(route->current(), CleanupHost::edge);
}

} // namespace
} // namespace scrivet
