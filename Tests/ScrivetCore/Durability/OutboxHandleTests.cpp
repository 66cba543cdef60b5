// The outbox handle: background preparation, the invalidation fence, and checkpoint jobs.

#include "ScrivetCore/Durability/DurableTakeOutboxTaskHandle.hpp"

#include "OutboxTesting.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

namespace scrivet {
namespace {

using testing::asrRequest;
using testing::errorText;
using testing::OutboxRig;
using testing::refusal;
using Handle = DurableTakeOutboxTaskHandle;

// Checks a handle that opens its store in the background, and how invalidating the handle settles
// whether that store is ever handed out. Hooks stop the preparation at chosen points and gates
// release it, so the order of events is fixed without sleeping. Once invalidateAndWait has
// returned, storeIfPrepared keeps giving the same answer, a store or null. Without a store, begins
// return null while replay and override calls throw. Checkpoint jobs are tied to a begin task and
// awaited through waitForPendingCheckpoints.
const std::string upload = "RIFF-handle-upload";

// A gate a hook waits on until the test opens it.
struct Gate {
    // A promise can be fulfilled once, so a second open() would throw; each gate therefore belongs
    // to a hook that fires once. It is declared before the future that is taken from it.
    std::promise<void> opened;
    std::shared_future<void> future = opened.get_future().share();
    void open() { opened.set_value(); }
    void wait() const { future.wait(); }
};

TEST(OutboxHandle, InvalidatedBeforeThePreparationRunsOpensNothing) {
    OutboxRig rig;
    auto running = std::make_shared<Gate>(), fenced = std::make_shared<Gate>();
    auto opened = std::make_shared<std::atomic<bool>>(false);
    Handle::Hooks hooks;
    // The preparation reports that it runs, then stops until the fence is marked. The invalidation
    // thus falls after the start and before the opening.
    hooks.preparationStarted = [running, fenced] {
        running->open();
        fenced->wait();
    };
    hooks.beforeOpening = [opened] { *opened = true; };
    // Fires inside invalidateAndWait, between the marking and the waiting. If it came after the
    // wait, the call would wait for a preparation that is itself waiting for this gate.
    hooks.afterInvalidationMarked = [fenced] { fenced->open(); };
    Handle handle(rig.takeDirectory(), rig.identity, rig.request, rig.environment(), hooks);
    running->wait();
    handle.invalidateAndWait();
    EXPECT_FALSE(*opened);
    EXPECT_FALSE(std::filesystem::exists(rig.takeDirectory())) << "no file was created";
    EXPECT_EQ(handle.storeIfPrepared({}), nullptr);
}

TEST(OutboxHandle, InvalidatedWhileOpeningDropsTheStore) {
    OutboxRig rig;
    auto inOpening = std::make_shared<Gate>(), mayOpen = std::make_shared<Gate>();
    Handle::Hooks hooks;
    // Holds the preparation one step later than the test above, when it has already decided to
    // open. The files are then created, but the store is not handed out.
    hooks.beforeOpening = [inOpening, mayOpen] {
        inOpening->open();
        mayOpen->wait();
    };
    hooks.afterInvalidationMarked = [mayOpen] { mayOpen->open(); };
    Handle handle(rig.takeDirectory(), rig.identity, rig.request, rig.environment(), hooks);
    inOpening->wait();
    handle.invalidateAndWait();
    EXPECT_EQ(handle.storeIfPrepared({}), nullptr);
    EXPECT_TRUE(std::filesystem::exists(rig.takeDirectory() / "outbox.1")) << "the opening's files stay";
    EXPECT_EQ(handle.beginASR(asrRequest(rig.identity, "short/biased", upload), upload, DurableRetryTrigger::automatic),
              nullptr);
    EXPECT_EQ(errorText([&] { handle.replayArtifacts("short/biased", {}); }), refusal("durable outbox is unavailable"));
}

TEST(OutboxHandle, InvalidatedAfterPreparationKeepsTheStore) {
    OutboxRig rig;
    Handle handle(rig.takeDirectory(), rig.identity, rig.request, rig.environment());
    // Nothing else here waits for the background opening, so this call has to. The fence that
    // follows comes too late to take the store away.
    auto store = handle.storeIfPrepared({});
    ASSERT_NE(store, nullptr);
    handle.invalidateAndWait();
    EXPECT_EQ(handle.storeIfPrepared({}), store);

    auto prepared = rig.open();
    Handle over(prepared);
    EXPECT_EQ(over.storeIfPrepared({}), prepared);
}

TEST(OutboxHandle, ThreadsRaceTheInvalidationAndTheOpening) {
    for (int round = 0; round < 10; ++round) {
        OutboxRig rig;
        std::latch start(2);
        auto handle = std::make_shared<Handle>(rig.takeDirectory(), rig.identity, rig.request, rig.environment());
        std::thread fence([&] {
            start.arrive_and_wait();
            handle->invalidateAndWait();
        });
        // The test's own thread is the second party of the latch. Either side may win, so the
        // checks ask for a stable answer and not for a particular one.
        start.arrive_and_wait();
        auto store = handle->storeIfPrepared({});
        fence.join();
        // Whatever the order, after the fence nothing new appears and the answer never changes.
        EXPECT_EQ(handle->storeIfPrepared({}), store);
        const bool existed = std::filesystem::exists(rig.takeDirectory());
        // Clears the directory so that a late opening would show itself by creating it again.
        std::filesystem::remove_all(rig.takeDirectory());
        EXPECT_EQ(handle->storeIfPrepared({}), store);
        EXPECT_FALSE(std::filesystem::exists(rig.takeDirectory())) << "no store appears after the fence";
        // No directory means that no opening took place, so there can be no store. The reverse is
        // not checked, since a dropped store leaves its files.
        if (!existed) {
            EXPECT_EQ(store, nullptr);
        }
    }
}

TEST(OutboxHandle, AStoreThatCannotOpenMakesTheOutboxUnavailable) {
    OutboxRig rig;
    rig.request.languages.clear(); // not valid for durable capture
    // The constructor does not throw for the bad request; the failure shows later as a missing
    // store.
    Handle handle(rig.takeDirectory(), rig.identity, rig.request, rig.environment());
    EXPECT_EQ(handle.storeIfPrepared({}), nullptr);
    EXPECT_EQ(handle.beginASR(asrRequest(rig.identity, "short/biased", upload), upload, DurableRetryTrigger::automatic),
              nullptr);
    EXPECT_EQ(errorText([&] { handle.operationKindOverrides(false, {}); }), refusal("durable outbox is unavailable"));
}

TEST(OutboxHandle, CheckpointJobsFollowTheirBeginAndAreAwaited) {
    OutboxRig rig;
    Handle handle(rig.takeDirectory(), rig.identity, rig.request, rig.environment());
    handle.waitForPendingCheckpoints(); // none yet
    const auto request = asrRequest(rig.identity, "short/biased", upload);
    // The task captures the handle and the request by reference, so both must outlive it.
    auto begin = std::make_shared<DurableASRBeginTask>(
        [&] { return handle.beginASR(request, upload, DurableRetryTrigger::automatic); });
    handle.retainBeginTask(begin);
    handle.checkpointResponse(begin, "short/biased", R"({"text":"hi"})", "result");
    handle.waitForPendingCheckpoints();
    auto store = handle.preparedStore();
    const auto checkpoint = store->snapshot().operations.at("short/biased");
    EXPECT_EQ(checkpoint.state, DurableOperationState::resultCheckpointed);
    EXPECT_EQ(checkpoint.resultSHA256, DurableTakeOutboxStore::contentHash("result"));

    // A refused response writes no result; a begin that yielded nothing writes nothing.
    handle.checkpointResponse(begin, "short/biased", "another reply", "another result");
    auto nothing = std::make_shared<DurableASRBeginTask>([] { return std::shared_ptr<DurableTakeOutboxStore>(); });
    handle.checkpointResponse(nothing, "short/biased", "x", "y");
    // Returns normally although one job was refused; the unchanged result hash is what shows the
    // refusal.
    handle.waitForPendingCheckpoints();
    EXPECT_EQ(store->snapshot().operations.at("short/biased").resultSHA256, DurableTakeOutboxStore::contentHash("result"));

    EXPECT_NE(handle.begin("pipeline/result", std::nullopt, DurableRetryTrigger::automatic), nullptr);
    // A kind with capitals is refused with null, not with an exception, although the store is
    // open.
    EXPECT_EQ(handle.begin("Pipeline/Result", std::nullopt, DurableRetryTrigger::automatic), nullptr);
}

TEST(OutboxHandle, ADroppedHandleStillFinishesItsPreparation) {
    OutboxRig rig;
    // The hooks hold the gates by shared pointer because the preparation goes on after the handle
    // is gone.
    auto inOpening = std::make_shared<Gate>(), mayOpen = std::make_shared<Gate>(), ended = std::make_shared<Gate>();
    Handle::Hooks hooks;
    hooks.beforeOpening = [inOpening, mayOpen] {
        inOpening->open();
        mayOpen->wait();
    };
    hooks.preparationEnded = [ended] { ended->open(); };
    {
        // Dropped while its preparation is held: the destructor neither cancels nor waits.
        Handle handle(rig.takeDirectory(), rig.identity, rig.request, rig.environment(), hooks);
        inOpening->wait();
    }
    // Opened after the handle's scope has ended, so the store's first generation is written with
    // no handle left. Waiting on ended keeps the load below from running too early.
    mayOpen->open();
    ended->wait();
    ASSERT_TRUE(rig.load());
    EXPECT_EQ(rig.load()->generation, 1u);
}

} // namespace
} // namespace scrivet
