/*
 * Lets tests run the sync session with its time, threads and network in hand. After SetUp a test
 * calls makeSession, then starts the session or asks for a hint; engines land in `built`, the
 * neighbours' steps in `journal`, and ended refreshes in the gate's count. Work is spread over the
 * serial worker, the fetch's threads and the main queue, and the test itself runs the last through
 * runUntil, waitFinishes or settle, so results of queued work are read after one of these. The
 * clock stands still until advanced, whereas the waits are bounded by real time.
 */
#pragma once
// The sync session's neighbours as fakes that write what they are asked into one shared journal, a
// rate gate that follows the refresh rule (one refresh at a time, a 30 s floor that a bypassing
// request skips, a refused bypass remembered once), and a hint fetch that can be held on the wire.
// The fixture builds a real sync engine over a store in a temporary folder and a scripted HTTP client.

#include "ScrivetMac/Realtime/SonioxHintRefreshGate.hpp"
#include "ScrivetMac/Realtime/SonioxRoutingCache.hpp"
#include "ScrivetMac/Sync/SyncSession.hpp"

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/FakeSlateStore.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "ScrivetMac/Dashboard/DashboardRouter.hpp"
#include "Support/AccountFakes.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace scrivet::synctest {

using Journal = std::vector<std::string>;

class FakeController final : public SyncTakeController {
public:
    explicit FakeController(Journal& journal) : journal_(journal) {}
    // The owner goes into the line so that a test can see which account was attached; the last
    // argument is ignored.
    void attachSyncEngine(std::weak_ptr<SyncEngine> engine, const std::string& ownerID, const Uuid&) override {
        this->engine = std::move(engine);
        journal_.push_back("controller.attach " + ownerID);
    }
    void detachSyncEngine() override {
        engine.reset();
        journal_.push_back("controller.detach");
    }
    // The hook is kept rather than called, so a test decides when a take finds its hint stale.
    void setOnSonioxHintStale(std::function<void()> hook) override {
        onSonioxHintStale = std::move(hook);
        journal_.push_back("controller.onSonioxHintStale");
    }
    void resetPipeline() override { journal_.push_back("controller.resetPipeline"); }
    void prewarmStorageAdmissionIfAging() override { journal_.push_back("controller.prewarm"); }
    void sweepSonioxCheckpointOrphansIfDue(Date) override { journal_.push_back("controller.sweepOrphans"); }

    // Weak, so the fake never keeps an engine alive and a test can check that it expired.
    std::weak_ptr<SyncEngine> engine;
    std::function<void()> onSonioxHintStale;

private:
    Journal& journal_;
};

class FakeDurable final : public SyncDurableTakes {
public:
    explicit FakeDurable(Journal& journal) : journal_(journal) {}
    void attachSyncEngine(std::weak_ptr<SyncEngine> engine) override {
        this->engine = std::move(engine);
        journal_.push_back("durable.attach");
    }
    void detachSyncEngine() override {
        engine.reset();
        journal_.push_back("durable.detach");
    }
    // The flag becomes a word: startSyncSession(true) for user-2 ends as "durable.activate user-2
    // rotate", and false gives "resume".
    void activate(const std::string& ownerID, bool rotate) override {
        journal_.push_back("durable.activate " + ownerID + (rotate ? " rotate" : " resume"));
    }
    std::weak_ptr<SyncEngine> engine;

private:
    Journal& journal_;
};

class FakeHost final : public SyncSessionHost {
public:
    FakeHost(Journal& journal, const Clock& clock) : slate(std::make_shared<test::FakeSlateStore>(clock)), journal_(journal) {}
    // The same store is returned on each call, so a second engine puts its hooks on the store the
    // first one used.
    std::shared_ptr<SlateStore> slateStore() override {
        journal_.push_back("host.slateStore");
        return slate;
    }
    void sweepStaleDiscardableBlanks() override { journal_.push_back("host.sweepBlanks"); }
    void observeProfileForNamePrompt() override { journal_.push_back("host.observeProfile"); }
    std::shared_ptr<test::FakeSlateStore> slate;

private:
    Journal& journal_;
};

// The application's gate, journaling every request and counting the refreshes that end.
class RuleGate final : public SonioxHintRefreshGate {
public:
    explicit RuleGate(Journal& journal) : journal_(journal) {}
    bool admit(Date now, bool bypassFloor) override {
        // Written before the rule decides, so a refused request leaves the same line as an
        // admitted one. Whether a refresh ran shows in the log or in the fetch count.
        journal_.push_back(std::string("gate.admit") + (bypassFloor ? " bypass" : ""));
        return SonioxHintRefreshGate::admit(now, bypassFloor);
    }
    bool finish() override {
        ++finishes;
        return SonioxHintRefreshGate::finish();
    }
    // Never reset, so a test with several refreshes waits for the running total or for one more
    // than the present value.
    int finishes = 0;

private:
    Journal& journal_;
};

// A hint fetch answering `reply` (a throw when `fails`); while held, each fetch waits for release().
class ScriptedHintFetch {
public:
    // The returned function holds a plain pointer to this object, which must outlive every fetch.
    // It ignores its cancel token, so a held fetch still answers after a sign-out, which the
    // stale-lease tests need.
    SyncSession::HintFetch function() {
        return [this](std::shared_ptr<OwnerBoundTokenProvider>, const CancelToken&) {
            std::unique_lock lock(mutex_);
            // Counted before the wait, so waitStarted can return while the fetch is still held.
            ++started_;
            cv_.notify_all();
            // Waiting gives up the mutex, which lets release() in. A fetch that is not held passes
            // at once, and after 10 s a held one goes on anyway, so a forgotten release cannot
            // block its thread for good.
            cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !held_; });
            // The outcome is read after the hold, so a held fetch answers with what is set when it
            // is let go.
            if (fails) throw std::runtime_error("socket closed");
            return reply;
        };
    }
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        cv_.notify_all();
    }
    // Counts from the object's creation, not from the last hold, and gives false after 10 s
    // without enough starts.
    bool waitStarted(int count) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return started_ >= count; });
    }
    int started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }
    // Tests set this and `fails` without the mutex, so they are to be changed while no fetch is
    // running.
    std::optional<SyncSession::HintReply> reply;
    bool fails = false;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool held_ = false;
    int started_ = 0;
};

// A change feed that notes its start in the journal.
class JournalFeed final : public SyncEngine::ChangeFeed {
public:
    explicit JournalFeed(Journal& journal) : journal_(journal) {}
    // The engine starts its own feed, so this line places that moment among the neighbours' steps
    // in the one journal.
    void start() override { journal_.push_back("engine.startRealtime"); }
    // Stopping leaves no line, so a journal compared whole after an engine was stopped lists only
    // the neighbours' steps.
    void stop() override {}

private:
    Journal& journal_;
};

// hintBody(false, 9, "none") gives should_attempt_soniox false, config_version 9 and context_mode
// "none", with an expiry one hour after the fixture's starting clock. The mode is pasted in
// without escaping, so it must hold no quotes or backslashes.
inline std::string hintBody(bool attempt, int version, std::string_view mode) {
    return R"({"should_attempt_soniox":)" + std::string(attempt ? "true" : "false") + R"(,"config_version":)" +
           std::to_string(version) + R"(,"expires_at":"2026-03-01T13:00:00Z","context_mode":")" + std::string(mode) +
           R"("})";
}

class SyncSessionFixture : public ::testing::Test {
protected:
    static constexpr const char* userID = "user-1";

    testsupport::TemporaryDirectory folder;
    ManualClock clock{*Iso8601::parse("2026-03-01T12:00:00Z")};
    RunLoop mainQueue;
    NotificationCenter notifications;
    std::shared_ptr<SerialQueue> worker = std::make_shared<SerialQueue>("sync-session-test");
    UserDefaults defaults{folder.path() / "defaults.json"};
    std::unique_ptr<AppStore> store;
    std::shared_ptr<SessionManager> sessions;
    // Every REST request answers an empty list; the hint function answers `hintReply`.
    std::shared_ptr<test::ScriptedHttpClient> http =
        std::make_shared<test::ScriptedHttpClient>([this](const HttpRequest& request) {
            if (request.url.find("transcription-session") != std::string::npos) return test::reply(200, hintReply);
            return test::reply(200, "[]");
        });
    // Read at each hint request, so a test may change it after the session is made. It serves the
    // backend's fetch; the scripted one answers `fetch.reply`.
    std::string hintReply = hintBody(true, 7, "dictionary_terms_v2");
    Journal journal;
    FakeController controller{journal};
    FakeDurable durable{journal};
    std::unique_ptr<FakeHost> host;
    RuleGate gate{journal};
    std::shared_ptr<SonioxRoutingCache> cache = std::make_shared<SonioxRoutingCache>();
    DashboardRouter router;
    ScriptedHintFetch fetch;
    // These strong references keep engines alive after the session lets go, so a test must remove
    // them here before it expects an engine to expire.
    std::vector<std::shared_ptr<SyncEngine>> built;
    bool engineFails = false; // the factory throws
    std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
    std::shared_ptr<SyncSession> session;

    void SetUp() override {
        // The sink is added first so that lines logged during the rest of the setup are caught
        // too.
        Log::addSink(log);
        AppStore::Options options;
        options.baseURL = folder.path() / "store";
        store = std::make_unique<AppStore>(std::move(options), clock, mainQueue, notifications, Calendar::utc());
        host = std::make_unique<FakeHost>(journal, clock);
        signIn();
        fetch.reply = SyncSession::HintReply{200, hintBody(true, 7, "dictionary_terms_v2")};
    }
    void TearDown() override {
        // Released first, or a fetch still held would sit out its 10 s. The queues are then
        // drained while the session and its neighbours still exist.
        fetch.release();
        settle();
        session.reset();
        built.clear();
        // Waits for worker tasks queued while the session and engines went, before the members
        // they may use are destroyed.
        worker->sync([] {});
        Log::removeSink(log);
    }

    // A new session (a new lease) for `user`.
    void signIn(const std::string& user = userID) {
        AuthSession auth{"access", "refresh", user, "ada@example.com", clock.now() + std::chrono::hours(24)};
        // The manager is made once and kept, because a session already built shares it; a later
        // sign-in replaces the account inside it.
        if (!sessions) sessions = std::make_shared<SessionManager>(nullptr, auth, nullptr, clock, nullptr, nullptr);
        else sessions->set(auth);
    }

    // The session over the fakes; `withDurable` gives it the durable coordinator, `backendFetch` the
    // backend's hint request over the scripted client instead of the scripted fetch.
    void makeSession(bool withDurable = true, bool backendFetch = false) {
        SyncEngine::Environment environment;
        environment.clock = &clock;
        environment.mainQueue = &mainQueue;
        environment.worker = worker;
        environment.defaults = &defaults;
        // The callback for remote changes is dropped, so no pull in these tests is set off by the
        // feed.
        environment.changeFeed = [this](std::function<void()>) { return std::make_shared<JournalFeed>(journal); };
        auto factory = SyncSession::engineFactory({"https://backend.test", "anon"}, *store, http, environment, nullptr);
        SyncSession::Dependencies deps{
            .sessions = sessions,
            .store = *store,
            .router = router,
            .controller = controller,
            .host = *host,
            .durable = withDurable ? &durable : nullptr,
            .gate = gate,
            .routingCache = cache,
            .makeEngine =
                [this, factory](std::shared_ptr<OwnerBoundTokenProvider> tokens) {
                    // Checked before building, so a start that forgot to stop the old engine shows
                    // up as "engine.build (previous running)".
                    const bool previousStopped = built.empty() || built.back()->stopped();
                    journal.push_back(std::string("engine.build") + (previousStopped ? "" : " (previous running)"));
                    // Thrown after the journal line and before the push, so a failed build leaves
                    // "engine.build" in the journal and `built` unchanged.
                    if (engineFails) throw std::logic_error("the session manager is no owner-bound token source");
                    built.push_back(factory(std::move(tokens)));
                    return built.back();
                },
            .fetchHint = backendFetch ? SyncSession::backendHintFetch({"https://backend.test", "anon"}, http, clock, 42)
                                      : fetch.function(),
            .clock = clock,
            .mainQueue = mainQueue,
        };
        session = SyncSession::make(std::move(deps));
    }

    // Runs the main queue until `done` holds (the fetches answer from the executor's threads).
    bool runUntil(const std::function<bool()>& done) {
        return mainQueue.runUntil(done, std::chrono::seconds(10));
    }
    // Runs the main queue until the gate has seen `count` refreshes end.
    bool waitFinishes(int count) {
        // False after 10 s of real time, so callers assert it rather than read half-finished
        // results.
        return runUntil([&] { return gate.finishes >= count; });
    }
    // Worker tasks may post to the main queue and the other way round, so both are drained in turn
    // until the main queue had nothing to run. A hundred rounds cap work that keeps posting
    // itself. A fetch on its own thread is not waited for; waitFinishes does that.
    void settle() {
        for (int round = 0; round < 100; ++round) {
            worker->sync([] {});
            if (mainQueue.runUntilIdle() == 0) return;
        }
    }
    std::vector<std::string> sonioxLines() const { return log->messages("soniox"); }
    std::size_t linesWith(std::string_view fragment) const {
        std::size_t count = 0;
        // Adds one for each line that holds the fragment, however often it occurs there. "hint
        // refresh trigger=" thus counts the refreshes of every trigger.
        for (const auto& line : sonioxLines()) count += line.find(fragment) != std::string::npos;
        return count;
    }
};

} // namespace scrivet::synctest
