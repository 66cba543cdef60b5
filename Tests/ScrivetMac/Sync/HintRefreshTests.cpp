// The routing-hint refresh: the gate decides which requests run and replays a refused sign-in once;
// each reply is logged and only a parsed hint of a still-current lease reaches the cache, where a
// failure leaves the previous hint; the backend's request names this platform.

#include "SyncFakes.hpp"

#include <nlohmann/json.hpp>

namespace scrivet::synctest {
namespace {

// Follows a hint request from its trigger to the cache. A test names a trigger and says whether it
// bypasses the time floor; the gate admits or refuses it, the fetch answers off the test's thread,
// and the end is seen once the main queue runs. That is why waitFinishes comes before a look at a
// fetched result. Time moves when a test advances the clock, so the floor can be tried to the
// second.
class HintRefreshTest : public SyncSessionFixture {
protected:
    void SetUp() override {
        SyncSessionFixture::SetUp();
        makeSession();
    }
    // Version 3 differs from the 7 and 9 in the replies, so a kept hint can be told from a
    // replaced one. The date it carries is two hours past the fixture's starting clock, far beyond
    // what the tests advance.
    SonioxRoutingHint oldHint() const {
        return SonioxRoutingHint::make(false, 3, *Iso8601::parse("2026-03-01T14:00:00Z"), userID, true, true,
                                       SonioxFirstStreamContextMode::none, CleanupHost::supabase, {});
    }
};

TEST_F(HintRefreshTest, ThreeNonBypassingTriggersWithin30SecondsRunOnce) {
    session->requestSonioxHintRefresh("wake", false);
    ASSERT_TRUE(waitFinishes(1));
    clock.advance(std::chrono::seconds(10));
    session->requestSonioxHintRefresh("path-recovered", false);
    // 10 s and 19 s put the third request 29 s after the first, just inside the floor.
    clock.advance(std::chrono::seconds(19));
    session->requestSonioxHintRefresh("cadence", false);
    settle();
    EXPECT_EQ(fetch.started(), 1);
    EXPECT_EQ(linesWith("hint refresh trigger="), 1u);
    EXPECT_EQ(linesWith("hint refresh trigger=wake"), 1u);

    // Past the floor a request runs again.
    clock.advance(std::chrono::seconds(2));
    // This comes 31 s after the admitted request but 2 s after the last refused one, so it runs
    // only because a refusal does not restart the floor.
    session->requestSonioxHintRefresh("stale-take", false);
    ASSERT_TRUE(waitFinishes(2));
    EXPECT_EQ(fetch.started(), 2);
}

TEST_F(HintRefreshTest, ASignInRefusedDuringARefreshRunsOnceRightAfterIt) {
    // With the first fetch held, the sign-ins are refused because a refresh is in flight; the
    // floor could not stop them, as they bypass it.
    fetch.hold();
    session->requestSonioxHintRefresh("cadence", false);
    ASSERT_TRUE(fetch.waitStarted(1));
    session->requestSonioxHintRefresh("sign-in", true);
    // Asked twice to show that refusals are remembered as one pending replay: one held fetch and
    // one replay make two starts, not three.
    session->requestSonioxHintRefresh("sign-in", true);
    EXPECT_EQ(linesWith("hint refresh trigger="), 1u);
    // This ends the hold for later fetches too, so the replay is not kept waiting.
    fetch.release();
    ASSERT_TRUE(waitFinishes(2));
    settle();
    EXPECT_EQ(fetch.started(), 2);
    EXPECT_EQ(linesWith("hint refresh trigger=queued-sign-in"), 1u);
    // The fragment has "trigger=" directly before "sign-in", so the queued line does not match it.
    // Zero means the refused requests logged no refresh.
    EXPECT_EQ(linesWith("hint refresh trigger=sign-in"), 0u);
    EXPECT_FALSE(gate.inFlight);
}

TEST_F(HintRefreshTest, EachReplyIsLoggedAndOnlyAParsedHintReplacesTheCachedOne) {
    struct Case {
        const char* name;
        std::optional<SyncSession::HintReply> reply;
        bool fails;
        const char* line;
        bool stored;
    };
    // The 503 carries a body that would parse, so there the status alone keeps the old hint. The
    // object without the other fields is 20 bytes long, as its line reports. An unknown context
    // mode does not spoil a hint: "bogus" is stored as none.
    const std::vector<Case> cases = {
        {"transport failure", std::nullopt, false, "hint refresh: transport failure", false},
        {"the fetch throws", std::nullopt, true, "hint refresh: transport failure", false},
        {"status", SyncSession::HintReply{503, hintBody(true, 7, "none")}, false, "hint refresh: status=503", false},
        {"empty body", SyncSession::HintReply{200, ""}, false, "hint refresh: parse failure bytes=0", false},
        {"not a hint", SyncSession::HintReply{200, R"({"config_version":7})"}, false,
         "hint refresh: parse failure bytes=20", false},
        {"stored", SyncSession::HintReply{200, hintBody(true, 7, "dictionary_terms_v2")}, false,
         "hint refresh: stored attempt=true config=7 context=dictionary_terms_v2", true},
        {"stored without context", SyncSession::HintReply{200, hintBody(false, 9, "bogus")}, false,
         "hint refresh: stored attempt=false config=9 context=none", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the old hint and an empty log, otherwise a stored hint or a
        // repeated line from an earlier case would blur the result.
        cache->store(oldHint());
        log->clear();
        fetch.reply = c.reply;
        fetch.fails = c.fails;
        // The trigger does not bypass the floor, so without these 31 s the second case would be
        // refused and its wait would time out.
        clock.advance(std::chrono::seconds(31));
        // The gate's count runs on through the cases, so the wait is for one more than now.
        const int finished = gate.finishes;
        session->requestSonioxHintRefresh("wake", false);
        ASSERT_TRUE(waitFinishes(finished + 1));
        EXPECT_EQ(linesWith(c.line), 1u);
        const auto hint = cache->hint(userID);
        ASSERT_TRUE(hint.has_value());
        if (c.stored) {
            EXPECT_EQ(*hint, *SonioxRoutingHint::parse(c.reply->body, userID));
        } else {
            EXPECT_EQ(*hint, oldHint());
        }
    }
}

TEST_F(HintRefreshTest, AHintFetchedAcrossASignOutIsDiscarded) {
    cache->store(oldHint());
    fetch.hold();
    session->requestSonioxHintRefresh("wake", false);
    ASSERT_TRUE(fetch.waitStarted(1));
    // The session goes while the fetch is on the wire, so the lease it began with is no longer
    // current when the reply arrives.
    sessions->set(std::nullopt);
    fetch.release();
    ASSERT_TRUE(waitFinishes(1));
    EXPECT_EQ(linesWith("hint refresh: stale lease — hint discarded"), 1u);
    // Discarding the reply does not wipe the cache: the earlier hint still answers.
    EXPECT_EQ(cache->hint(userID), oldHint());
}

TEST_F(HintRefreshTest, WithoutASessionNothingIsFetchedAndTheGateIsFreedAgain) {
    sessions->set(std::nullopt);
    session->requestSonioxHintRefresh("sign-in", true);
    EXPECT_EQ(linesWith("hint refresh: no session/lease"), 1u);
    // The gate admits the request before the missing session is noticed, so it must be freed on
    // this path too; left in flight, it would refuse later refreshes.
    EXPECT_FALSE(gate.inFlight);
    EXPECT_EQ(fetch.started(), 0);
}

TEST_F(HintRefreshTest, AStaleTakeAsksThroughTheControllersHook) {
    session->startSyncSession(false);
    // Once the sign-in's refresh has ended, the floor is the one thing left that can refuse the
    // hook's request.
    ASSERT_TRUE(waitFinishes(1));
    ASSERT_TRUE(controller.onSonioxHintStale);
    controller.onSonioxHintStale();
    EXPECT_EQ(linesWith("hint refresh trigger=stale-take"), 0u); // within the floor of the sign-in's
    // Exactly 30 s is enough: the floor refuses what comes earlier, not a request on the boundary.
    clock.advance(std::chrono::seconds(30));
    controller.onSonioxHintStale();
    EXPECT_EQ(linesWith("hint refresh trigger=stale-take"), 1u);
    ASSERT_TRUE(waitFinishes(2));
    // Hooks hold the session weakly: once it is gone they do nothing.
    auto hook = controller.onSonioxHintStale;
    session.reset();
    // Well past the floor, so the missing line can only come from the session being gone.
    clock.advance(std::chrono::seconds(60));
    hook();
    EXPECT_EQ(linesWith("hint refresh trigger=stale-take"), 1u);
}

TEST_F(HintRefreshTest, TheBackendsHintRequestNamesThisPlatformAndBuild) {
    makeSession(/*withDurable=*/true, /*backendFetch=*/true);
    // The client reads this when a request arrives, so setting it after makeSession still works.
    // Version 11 differs from the fixture's 7 and shows that this reply was stored.
    hintReply = hintBody(true, 11, "dictionary_terms_v2");
    session->requestSonioxHintRefresh("sign-in", true);
    ASSERT_TRUE(waitFinishes(1));
    const auto requests = http->requests();
    // No engine was started, so no pull shares the client and the hint request stands alone.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].url.find("/functions/v1/transcription-session"), std::string::npos);
    const auto body = nlohmann::json::parse(requests[0].body.value_or(""));
    EXPECT_EQ(body["action"], "hint");
    EXPECT_EQ(body["platform"], "linux");
    EXPECT_EQ(body["app_build"], 42);
    const auto hint = cache->hint(userID);
    ASSERT_TRUE(hint.has_value());
    EXPECT_EQ(hint->configVersion, 11);
    EXPECT_FALSE(cache->hint("user-2").has_value());
}

} // namespace
} // namespace scrivet::synctest
