// The sync session's start, replacement and end over a real sync engine (a scripted backend) and fakes
// of its neighbours: the order of the steps, the hooks that reach the current engine only, the
// dashboard's fix-suggestion owner following the engine, and a start without a usable session.

#include "SyncFakes.hpp"

#include "ScrivetMac/Account/AccountFakes.hpp"

namespace scrivet::synctest {
namespace {

// Takes the session through starts, replacements and ends, and reads the outcome from three
// places: the order of the journal, the engines kept in `built`, and the references and hooks left
// with the neighbours and the stores. Where one step matters, the journal is cleared just before
// it so that its lines stand alone. Because `built` owns engines too, the tests that prove a
// release let go of it first and then settle the queues. The last test reaches the same session
// through the account transitions instead of calling it directly.
class SyncSessionStartTest : public SyncSessionFixture {};

TEST_F(SyncSessionStartTest, StartBuildsWiresAndStartsTheEngineInOrder) {
    makeSession();
    session->startSyncSession(false);
    const Journal expected = {
        "engine.build",
        "controller.attach user-1",
        "durable.attach",
        "controller.onSonioxHintStale",
        "durable.activate user-1 resume",
        "host.slateStore",
        "host.sweepBlanks",
        "controller.resetPipeline",
        "engine.startRealtime",
        "gate.admit bypass",
        "controller.sweepOrphans",
        "host.observeProfile",
    };
    // Compared before any queue is run, so the list holds the steps taken within the call itself,
    // in their order.
    EXPECT_EQ(journal, expected);

    const auto& engine = session->syncEngine();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(controller.engine.lock(), engine);
    EXPECT_EQ(durable.engine.lock(), engine);
    EXPECT_EQ(engine->slate(), host->slate);
    EXPECT_TRUE(engine->realtimeRunning());
    ASSERT_TRUE(router.fixSuggestionOwner().has_value());
    EXPECT_EQ(router.fixSuggestionOwner(), engine->fixSuggestionOwner());
    EXPECT_EQ(linesWith("hint refresh trigger=sign-in"), 1u);

    // The first pull reaches the account's tables.
    settle();
    // The hint comes from the scripted fetch, so what this client sees is the engine's own
    // traffic.
    EXPECT_GT(http->count("/rest/v1/dictionary_entries"), 0u);
    ASSERT_TRUE(waitFinishes(1));
    EXPECT_TRUE(cache->hint(userID).has_value());
}

TEST_F(SyncSessionStartTest, WithoutDurabilityTheOtherStepsStillRun) {
    makeSession(/*withDurable=*/false);
    session->startSyncSession(true);
    // rfind with position 0 looks at the start of the line only, so this is a prefix test.
    for (const auto& line : journal) EXPECT_EQ(line.rfind("durable.", 0), std::string::npos) << line;
    EXPECT_NE(std::find(journal.begin(), journal.end(), "host.observeProfile"), journal.end());
    EXPECT_NE(session->syncEngine(), nullptr);
}

TEST_F(SyncSessionStartTest, HooksReachTheEngineWhileItRuns) {
    makeSession();
    session->startSyncSession(true);
    const auto engine = session->syncEngine();
    const EntryID renamed = EntryID::forTerm("Kraków");

    // Asserted because calling an empty std::function would throw.
    ASSERT_TRUE(store->admitDictionaryRename);
    EXPECT_TRUE(store->admitDictionaryRename(renamed));
    // An admitted rename leaves the old entry's id among the pending deletes.
    EXPECT_TRUE(engine->pendingDeletes().contains(renamed.raw));

    const Uuid row = Uuid::random();
    store->onHistoryDelete(row);
    // The set is keyed by the lowercase form of the id, so the lookup has to use it as well.
    EXPECT_TRUE(engine->historyPendingDeletes().contains(row.lowercaseString()));
    EXPECT_TRUE(store->liveClipIDs().empty());

    const Uuid note = Uuid::random();
    ASSERT_TRUE(host->slate->onDelete);
    host->slate->onDelete(note);
    EXPECT_TRUE(engine->slatePendingDeletes().contains(note.lowercaseString()));

    // A stopped engine admits nothing, and the dashboard's owner is cleared with it.
    session->stopSyncEngine();
    EXPECT_TRUE(engine->stopped());
    EXPECT_FALSE(router.fixSuggestionOwner().has_value());
    // After a stop the hook is still set and can be called; it answers false.
    EXPECT_FALSE(store->admitDictionaryRename(EntryID::forTerm("Zürich")));
}

TEST_F(SyncSessionStartTest, ASecondStartStopsTheFirstEngineBeforeBuildingTheSecond) {
    makeSession();
    session->startSyncSession(false);
    // Held weakly so that the test does not itself keep the first engine alive.
    const std::weak_ptr<SyncEngine> first = session->syncEngine();
    // The account changes before the second start, so the new engine, the durable session and the
    // router's owner must all name user-2.
    signIn("user-2");
    journal.clear();
    session->startSyncSession(true);

    ASSERT_EQ(built.size(), 2u);
    EXPECT_TRUE(built[0]->stopped());
    // Being first also shows that stopping the old engine asked nothing of the neighbours.
    EXPECT_EQ(journal.front(), "engine.build"); // not "(previous running)"
    const auto& second = session->syncEngine();
    EXPECT_EQ(second, built[1]);
    EXPECT_FALSE(second->stopped());
    EXPECT_EQ(controller.engine.lock(), second);
    EXPECT_EQ(durable.engine.lock(), second);
    EXPECT_EQ(host->slate->onMutate != nullptr, true);
    EXPECT_NE(std::find(journal.begin(), journal.end(), "durable.activate user-2 rotate"), journal.end());
    ASSERT_TRUE(router.fixSuggestionOwner().has_value());
    EXPECT_EQ(router.fixSuggestionOwner()->userID, "user-2");

    // Every hook reaches the second engine; the first is released with the session's reference.
    const EntryID id = EntryID::forTerm("Łódź");
    EXPECT_TRUE(store->admitDictionaryRename(id));
    EXPECT_TRUE(second->pendingDeletes().contains(id.raw));
    // The id is missing from the first engine, so the hook was replaced and not chained to the old
    // one.
    EXPECT_FALSE(built[0]->pendingDeletes().contains(id.raw));
    const Uuid note = Uuid::random();
    host->slate->onDelete(note);
    EXPECT_TRUE(second->slatePendingDeletes().contains(note.lowercaseString()));
    EXPECT_FALSE(built[0]->slatePendingDeletes().contains(note.lowercaseString()));
    // Drops the test's own reference to the first engine; settling then finishes queued work that
    // might still hold it.
    built.erase(built.begin());
    settle();
    EXPECT_TRUE(first.expired());
}

TEST_F(SyncSessionStartTest, AStartThatBuildsNoEngineOnlyStopsThePreviousOne) {
    struct Case {
        const char* name;
        std::function<void()> change;
        Journal journal; // what the second start asks of the neighbours
    };
    // Just the last case gets as far as the factory, so it alone leaves a line. Its exception must
    // not escape startSyncSession.
    const std::vector<Case> cases = {
        {"no session", [this] { sessions->set(std::nullopt); }, {}},
        {"a session without a user id", [this] { signIn(""); }, {}},
        {"the engine cannot be built", [this] { engineFails = true; }, {"engine.build"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous case's change, so the first start in each round succeeds.
        signIn();
        built.clear();
        engineFails = false;
        makeSession();
        session->startSyncSession(false);
        // The sign-in refresh is over before the change, so its end cannot mix with the second
        // start.
        ASSERT_TRUE(waitFinishes(gate.finishes + 1));
        const auto previous = session->syncEngine();
        c.change();
        journal.clear();
        session->startSyncSession(false);

        EXPECT_TRUE(previous->stopped());
        EXPECT_EQ(built.size(), 1u);
        EXPECT_EQ(journal, c.journal);
        // A stopped engine stays the session's engine; forgetting it is the separate step
        // dropSyncEngine.
        EXPECT_EQ(session->syncEngine(), previous);
        // This tests the hook itself, not its answer: a start that builds nothing leaves it empty,
        // unlike a plain stop.
        EXPECT_FALSE(store->admitDictionaryRename);
        EXPECT_FALSE(router.fixSuggestionOwner().has_value());
    }
}

TEST_F(SyncSessionStartTest, DropForgetsTheEngineEverywhere) {
    makeSession();
    session->startSyncSession(false);
    const std::weak_ptr<SyncEngine> engine = session->syncEngine();
    session->stopSyncEngine();
    session->dropSyncEngine();
    EXPECT_EQ(session->syncEngine(), nullptr);
    EXPECT_FALSE(router.fixSuggestionOwner().has_value());
    EXPECT_TRUE(controller.engine.expired());
    EXPECT_TRUE(durable.engine.expired());
    // The last line shows that the durable side is detached after the controller.
    EXPECT_EQ(journal.back(), "durable.detach");
    built.clear();
    settle();
    EXPECT_TRUE(engine.expired());
    // The store's hooks answer neutrally once the engine is gone.
    EXPECT_FALSE(store->admitDictionaryRename(EntryID::forTerm("São Paulo")));
    EXPECT_TRUE(store->liveClipIDs().empty());
}

TEST_F(SyncSessionStartTest, TheEnginesAuxiliaryRefreshAsksForACadenceHintThenPrewarmsAndSweeps) {
    makeSession();
    session->startSyncSession(false);
    ASSERT_TRUE(waitFinishes(1));
    // A cadence request does not bypass the floor, and the start's sign-in refresh has just used
    // it, so 31 s must pass first.
    clock.advance(std::chrono::seconds(31));
    journal.clear();
    bool refreshed = false;
    session->syncEngine()->refreshNow([&] { refreshed = true; });
    ASSERT_TRUE(runUntil([&] { return refreshed; }));
    // The first line has no " bypass", which sets this request apart from the one made at sign-in.
    const Journal expected = {"gate.admit", "controller.prewarm", "controller.sweepOrphans"};
    EXPECT_EQ(journal, expected);
    EXPECT_EQ(linesWith("hint refresh trigger=cadence"), 1u);
}

} // namespace
} // namespace scrivet::synctest

namespace scrivet::synctest {
namespace {

// The account transitions drive the session through their sync interface: a code sign-in starts it
// with a fresh durable session, a sign-out stops and forgets the engine, and a hint still on the wire
// when the account goes is not stored.
TEST_F(SyncSessionStartTest, TheAccountTransitionsStartAndEndTheSession) {
    makeSession();
    account_tests::FakeAccountNeighbours others;
    others.sessionUser = userID;
    // Clears the shared session manager, as a real sign-out would, and so makes the running
    // fetch's lease stale.
    others.onSessionSignOut = [this] { sessions->set(std::nullopt); };
    AccountTransitions transitions({others, others, *session, others, others, others});

    // Held before the sign-in, whose own hint request is the one that has to be on the wire later.
    fetch.hold();
    transitions.handleSignedIn();
    const std::weak_ptr<SyncEngine> engine = session->syncEngine();
    ASSERT_NE(engine.lock(), nullptr);
    EXPECT_NE(std::find(journal.begin(), journal.end(), "durable.activate user-1 rotate"), journal.end());
    // Waits for the fetch to begin, so that the sign-out surely falls in the middle of it.
    ASSERT_TRUE(fetch.waitStarted(1));

    transitions.signOut();
    EXPECT_EQ(session->syncEngine(), nullptr);
    EXPECT_FALSE(router.fixSuggestionOwner().has_value());
    EXPECT_TRUE(controller.engine.expired());
    EXPECT_TRUE(durable.engine.expired());
    fetch.release();
    // The discarded refresh still ends at the gate, although the engine is already forgotten; the
    // session is alive to finish it.
    ASSERT_TRUE(waitFinishes(1));
    EXPECT_EQ(linesWith("hint refresh: stale lease — hint discarded"), 1u);
    // Nothing was cached before, so an empty answer shows that the late reply was not stored.
    EXPECT_FALSE(cache->hint(userID).has_value());
    built.clear();
    settle();
    EXPECT_TRUE(engine.expired());
}

} // namespace
} // namespace scrivet::synctest
