/*
 * Exercises linked cancel tokens, tasks, streams, a run loop and serial queues through their
 * public calls. Steps that could block mostly run inside finishesWithin, which turns a hang into a
 * failed check. Cancellation is cooperative: a body waits on the token it was given, and
 * checkCancellation then throws from inside it. Errors are compared as text, since thrownBy
 * returns a description of what was thrown, or "nothing". Counters that several threads touch are
 * atomics, while plain containers are filled on one thread or queue and read after a join, a sync
 * or a drained loop.
 */
#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/TaskGroup.hpp"

#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include "Support/KitTesting.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <map>
#include <set>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using test::eventually;
using test::finishesWithin;

using test::thrownBy;
using test::waitForCancellation;

// --- LinkedCancel --------------------------------------------------------------------------------------

TEST(LinkedCancel, StopsWhenEitherTokenStopsAndOnlyWhileItLives) {
    // One row is one timing of the stops relative to the making of the link, with the state its
    // token must then show.
    struct Row {
        const char* name;
        bool firstBefore;  // stopped before the link is made
        bool firstAfter;   // stopped while the link lives
        bool secondAfter;
        bool stopped;
    };
    const Row rows[] = {
        {"neither", false, false, false, false},
        {"the first", false, true, false, true},
        {"the second", false, false, true, true},
        {"both", false, true, true, true},
        {"the first, before the link", true, false, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CancelSource first, second;
        if (row.firstBefore) first.request_stop();
        // Has to stand between the early stop and the two later ones. In the last row the first
        // token is already stopped here, so the link must start out stopped without any later
        // event to tell it.
        LinkedCancel link(first.get_token(), second.get_token());
        const CancelToken token = link.token();
        if (row.firstAfter) first.request_stop();
        if (row.secondAfter) second.request_stop();
        EXPECT_EQ(token.stop_requested(), row.stopped);
    }
    // A stop after the link has gone reaches nothing: a wait that outlived it is not cut short.
    CancelSource first, second;
    // Declared outside the block so that the token outlives the link it came from.
    CancelToken kept;
    {
        LinkedCancel link(first.get_token(), second.get_token());
        kept = link.token();
    }
    // A linked token does not follow its sources by itself: the link object passes the stop on, so
    // it must live as long as the wait that uses its token.
    first.request_stop();
    EXPECT_FALSE(kept.stop_requested());
}

// --- Task ----------------------------------------------------------------------------------------------

TEST(Task, ValueIsTheBodysResult) {
    // The result is move-only, so value() has to move it out to the caller. That is also why it
    // can be taken once only, as the misuse cases further down check.
    Task<std::unique_ptr<int>> task([](CancelToken) { return std::make_unique<int>(42); });
    std::unique_ptr<int> value;
    ASSERT_TRUE(finishesWithin([&] { value = task.value(); }));
    // Fatal on purpose: the next check dereferences the pointer.
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, 42);
    EXPECT_TRUE(task.isDone());
    EXPECT_FALSE(task.isCancelled());
}

TEST(Task, ValueRethrowsWhatTheBodyThrew) {
    Task<int> task([](CancelToken) -> int { throw ScrivetError::http(503, "busy"); });
    std::string thrown;
    // The outer lambda bounds the wait, and the inner one catches the error and turns it into
    // text, so no exception leaves the function handed to finishesWithin.
    ASSERT_TRUE(finishesWithin([&] { thrown = thrownBy([&] { task.value(); }); }));
    EXPECT_EQ(thrown, "http(status: 503, body: \"busy\")");

    // A void task has no result to hand over, yet value() must still bring the body's error to the
    // caller.
    Task<> voidTask([](CancelToken) { throw ScrivetError::timeout(); });
    ASSERT_TRUE(finishesWithin([&] { thrown = thrownBy([&] { voidTask.value(); }); }));
    EXPECT_EQ(thrown, "timeout");
}

TEST(Task, CancelReachesTheBodysToken) {
    // The body can return 1 only if its token was never stopped, so a CancellationError from
    // value() shows that cancel() reached this very token.
    Task<int> task([](CancelToken token) -> int {
        waitForCancellation(token);
        checkCancellation(token);
        return 1;
    });
    EXPECT_FALSE(task.isCancelled());
    task.cancel();
    // True as soon as the request is made, whether or not the body has ended. That the task is
    // done is checked only after value() has waited for it.
    EXPECT_TRUE(task.isCancelled());
    std::string thrown;
    ASSERT_TRUE(finishesWithin([&] { thrown = thrownBy([&] { task.value(); }); }));
    EXPECT_EQ(thrown, "CancellationError");
    EXPECT_TRUE(task.isDone());
}

TEST(Task, DestroyingOrReplacingCancelsAndWaitsForTheBody) {
    // Declared before the task, so that the count is still there when the task's destructor waits
    // for a body that increments it.
    std::atomic<int> ended{0};
    auto body = [&](CancelToken token) {
        waitForCancellation(token);
        ++ended;
    };
    std::optional<Task<>> task(std::in_place, body);
    // The old body ends only when its token stops, so the assignment can return only by cancelling
    // it, and ended is 1 at once only if it also waited. The new body then blocks on its own token
    // until the reset brings the count to 2.
    ASSERT_TRUE(finishesWithin([&] { *task = Task<>(body); }));
    EXPECT_EQ(ended, 1);
    ASSERT_TRUE(finishesWithin([&] { task.reset(); }));
    EXPECT_EQ(ended, 2);
}

// What detach() was for: work that outlives the code that started it lives in its owner's scope.
TEST(Task, BodyInAnOwnersScopeRunsOnAfterTheSpawningCodeReturns) {
    TaskScope owner("com.scrivet.test.owner");
    // Both values are shared and captured by copy, so the body owns what it reads and writes
    // however long it runs.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto result = std::make_shared<std::atomic<int>>(0);
    [&] {
        owner.spawn([release, result](CancelToken token) {
            // Holds the body back until the spawning lambda has returned, because release is set
            // only after that. The result is then 7 if the token is still unstopped and -1 if
            // leaving the lambda stopped it; 0 means the body has not finished, which is what the
            // wait below looks for.
            eventually([&] { return release->load(); });
            *result = token.stop_requested() ? -1 : 7;
        });
    }();
    *release = true;
    EXPECT_TRUE(eventually([&] { return result->load() != 0; }));
    EXPECT_EQ(*result, 7);
}

TEST(Task, MisuseThrowsLogicError) {
    // Each misuse must throw a std::logic_error whose text contains message; the rest of the
    // wording is left open.
    struct Case {
        const char* name;
        std::function<void()> misuse;
        const char* message;
    };
    const std::vector<Case> cases{
        {"value of an empty task", [] { Task<int>().value(); }, "empty Task"},
        {"wait on an empty task", [] { Task<>().wait(); }, "empty Task"},
        {"value of a moved-from task",
         [] {
             Task<int> task([](CancelToken) { return 1; });
             Task<int> other = std::move(task);
             task.value(); // NOLINT(bugprone-use-after-move): the misuse under test
         },
         "empty Task"},
        {"second value",
         [] {
             Task<int> task([](CancelToken) { return 1; });
             // The first call must succeed, so that the error can only come from the second.
             EXPECT_EQ(task.value(), 1);
             task.value();
         },
         "called twice"},
        {"second value of a void task",
         [] {
             Task<> task([](CancelToken) {});
             task.value();
             task.value();
         },
         "called twice"},
    };
    for (const auto& c : cases) {
        try {
            c.misuse();
            // Reached only when the misuse returned normally. An exception of another type passes
            // the handler below and fails the test as well.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const std::logic_error& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr(c.message)) << c.name;
        }
    }
    // Asking an empty task about its state is no misuse: it counts as done, and cancelling it has
    // no effect, so isCancelled() stays false.
    Task<int> empty;
    EXPECT_FALSE(empty.valid());
    EXPECT_TRUE(empty.isDone());
    EXPECT_NO_THROW(empty.cancel());
    EXPECT_FALSE(empty.isCancelled());
}

TEST(Task, ErrorThatNobodyTookIsLoggedWhenTheTaskGoes) {
    // Must outlive the inner block, since the tasks log when they are destroyed at its end.
    ScopedMemoryLog log;
    {
        Task<> failing([](CancelToken) { throw ScrivetError::network("unreachable"); });
        // wait() neither throws the body's error nor counts as taking it, so the error is still
        // unclaimed when the task goes.
        failing.wait();
        // Nobody cancels this one by hand: its destructor does so at the end of the block, and the
        // body then throws the cancellation that must stay out of the log.
        Task<> cancelled([](CancelToken token) {
            waitForCancellation(token);
            checkCancellation(token);
        });
    }
    // The searched text contains real backslashes, because quotes are escaped in the logged
    // message, unlike in the text that thrownBy returns.
    EXPECT_TRUE(log.sink().contains("network(\\\"unreachable\\\")")) << ::testing::PrintToString(log.sink().messages());
    EXPECT_EQ(log.sink().records().size(), 1u); // the cancellation is an expected ending
}

// --- AsyncStream ---------------------------------------------------------------------------------------

TEST(AsyncStream, DeliversEveryElementInOrderThenEnds) {
    // The producer never calls finish(): returning from the body ends the stream.
    auto stream = AsyncStream<int>::produce([](const AsyncStream<int>::Continuation& c, CancelToken) {
        for (int i = 0; i < 5000; ++i) c.yield(i);
    });
    std::vector<int> received;
    std::optional<int> tail;
    ASSERT_TRUE(finishesWithin([&] {
        while (auto value = stream.next()) received.push_back(*value);
        // The loop has already received the end once, so this asks again past it: the call must
        // return empty once more instead of waiting.
        tail = stream.next();
    }));
    // Fatal, so that the index loop below cannot run past the end of a shorter list.
    ASSERT_EQ(received.size(), 5000u);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(received[static_cast<std::size_t>(i)], i);
    EXPECT_FALSE(tail);
}

TEST(AsyncStream, ProducerErrorFollowsTheBufferedElements) {
    auto stream = AsyncStream<std::string>::produce([](const AsyncStream<std::string>::Continuation& c, CancelToken) {
        c.yield("one");
        c.yield("two");
        throw ScrivetError::network("connection lost");
    });
    std::vector<std::string> seen;
    ASSERT_TRUE(finishesWithin([&] {
        for (int i = 0; i < 4; ++i) {
            // Each turn adds exactly one entry. When next() throws, the push_back inside is
            // skipped and the error's text is added below; otherwise thrownBy gives "nothing". The
            // four turns thus yield "one", "two", the error and "end", which also shows that the
            // error is delivered once and the stream is simply over afterwards.
            const std::string thrown = thrownBy([&] {
                auto value = stream.next();
                seen.push_back(value ? *value : "end");
            });
            if (thrown != "nothing") seen.push_back(thrown);
        }
    }));
    EXPECT_THAT(seen, ElementsAre("one", "two", "network(\"connection lost\")", "end"));
}

// A consumer asks before it would wait: only an element counts, not the stream's end or its error.
TEST(AsyncStream, HasBufferedTellsWhetherAnElementWaits) {
    auto [stream, continuation] = AsyncStream<int>::makeStream();
    EXPECT_FALSE(stream.hasBuffered());
    continuation.yield(1);
    continuation.yield(2);
    EXPECT_TRUE(stream.hasBuffered());
    EXPECT_EQ(stream.next(), 1);
    EXPECT_TRUE(stream.hasBuffered());
    EXPECT_EQ(stream.next(), 2);
    EXPECT_FALSE(stream.hasBuffered());
    continuation.finish(std::make_exception_ptr(ScrivetError::timeout()));
    EXPECT_FALSE(stream.hasBuffered());
}

TEST(AsyncStream, YieldAfterTheEndIsRefusedAndTheFirstEndingHolds) {
    auto [stream, continuation] = AsyncStream<int>::makeStream();
    EXPECT_TRUE(continuation.yield(1));
    continuation.finish();
    // This second ending must be ignored. If it replaced the first, the call after element 1 would
    // throw a timeout instead of returning empty.
    continuation.finish(std::make_exception_ptr(ScrivetError::timeout()));
    EXPECT_FALSE(continuation.yield(2));
    // An element accepted before finish() is still delivered; only the yield after it was refused.
    EXPECT_EQ(stream.next(), 1);
    EXPECT_EQ(stream.next(), std::nullopt);
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(AsyncStream, AProducerYieldingWhenRoomWaitsForTheConsumerAndNeverHoldsMoreThanTheCapacity) {
    auto [made, continuation] = AsyncStream<int>::makeStream();
    // C++17 lambdas cannot capture a structured binding by name, hence the plain reference here
    // and the init-capture of the continuation below.
    auto& stream = made;
    std::atomic<int> yielded{0};
    std::thread producer([&, c = continuation] {
        for (int i = 0; i < 200; ++i) {
            // Counted only after the call has accepted the element, so yielded never runs ahead of
            // what is in the stream. A refusal ends the thread.
            if (!c.yieldWhenRoom(i, 3)) return;
            ++yielded;
        }
        // Without this the consuming loop below would get all 200 elements and then go on waiting
        // for another.
        c.finish();
    });
    // Waits until `n` were yielded, then makes sure no more are.
    const auto stopsAt = [&](int n) {
        EXPECT_TRUE(finishesWithin([&] {
            while (yielded < n) std::this_thread::yield();
        }));
        // Gives an element beyond the capacity time to slip in; checking straight away could pass
        // before the producer had tried.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(yielded, n);
    };
    stopsAt(3); // nobody consumes: three wait
    // Takes 0 out of the full buffer of 0, 1 and 2. That makes room for 3 alone, so the count goes
    // from 3 to 4 and the buffer is full again with 1, 2 and 3.
    EXPECT_EQ(stream.next(), 0);
    stopsAt(4); // one taken, one more in
    // Starts with the 0 already taken, so that each value ends up at its own index.
    std::vector<int> received{0};
    ASSERT_TRUE(finishesWithin([&] {
        while (auto value = stream.next()) received.push_back(*value);
    }));
    producer.join();
    ASSERT_EQ(received.size(), 200u);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(received[static_cast<std::size_t>(i)], i);
}

TEST(AsyncStream, AProducerWaitingForRoomIsReleasedByTheConsumerStoppingOrItsToken) {
    for (const bool byToken : {false, true}) {
        SCOPED_TRACE(byToken ? "token" : "consumer stopped");
        auto [stream, continuation] = AsyncStream<int>::makeStream();
        // Fills the capacity of one, so that the producer's next call finds no room.
        ASSERT_TRUE(continuation.yieldWhenRoom(1, 1));
        CancelSource source;
        // Starts as true, so that false can only come from the refused call.
        std::atomic<bool> result{true};
        // The stop may arrive before this call begins to wait or while it waits; the call must
        // return false either way.
        std::thread producer([&, c = continuation] { result = c.yieldWhenRoom(2, 1, source.get_token()); });
        if (byToken) source.request_stop();
        else stream.cancel();
        ASSERT_TRUE(finishesWithin([&] { producer.join(); }));
        EXPECT_FALSE(result);
        if (byToken) {
            EXPECT_EQ(stream.next(), 1); // the refused element was not appended
            // The token gave up one waiting call, not the stream, which still delivers its element
            // and ends normally.
            continuation.finish();
            EXPECT_EQ(stream.next(), std::nullopt);
        }
    }
}

TEST(AsyncStream, NextWithACancelledTokenThrows) {
    auto [made, continuation] = AsyncStream<int>::makeStream();
    auto& stream = made; // a reference, so the lambdas below may capture it
    // Cancelled while waiting.
    CancelSource waiting;
    std::string thrown;
    // The stream is empty and unfinished, so only the token can end this call, whether the stop
    // comes before the wait or during it.
    std::thread consumer([&] { thrown = thrownBy([&] { stream.next(waiting.get_token()); }); });
    waiting.request_stop();
    EXPECT_TRUE(finishesWithin([&] { consumer.join(); }));
    EXPECT_EQ(thrown, "CancellationError");
    EXPECT_FALSE(continuation.isTerminated()); // the consumer may still listen

    // Cancelled before: buffered elements don't keep a cancelled consumer going.
    EXPECT_THROW(stream.next(waiting.get_token()), CancellationError);
    continuation.yield(1);
    continuation.finish();
    EXPECT_THROW(stream.next(waiting.get_token()), CancellationError);
    // Called without a token, this shows that the cancelled calls above took nothing out of the
    // buffer.
    EXPECT_EQ(stream.next(), 1);
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(AsyncStream, DroppingTheStreamCancelsItsProducer) {
    std::atomic<bool> producerSawCancellation{false};
    std::atomic<bool> yieldRefused{false};
    std::optional<AsyncStream<int>> stream(AsyncStream<int>::produce(
        [&](const AsyncStream<int>::Continuation& c, CancelToken token) {
            // Three elements go in and the consumer takes two, so the stream is dropped with one
            // still buffered.
            for (int i = 0; i < 3; ++i) c.yield(i);
            waitForCancellation(token);
            producerSawCancellation = token.stop_requested();
            yieldRefused = !c.yield(99);
        }));
    // Receiving an element proves that the producer is running, so the drop below meets a live
    // body and not one that has yet to start.
    ASSERT_TRUE(finishesWithin([&] {
        EXPECT_EQ(stream->next(), 0);
        EXPECT_EQ(stream->next(), 1);
    }));
    // Dropping waits for the producer, which ends only once it sees the cancellation.
    ASSERT_TRUE(finishesWithin([&] { stream.reset(); }));
    EXPECT_TRUE(producerSawCancellation);
    EXPECT_TRUE(yieldRefused);
}

TEST(AsyncStream, ConsumerStoppingReachesAnOutsideProducer) {
    std::atomic<int> terminations{0};
    // Lives outside the block, so that the producer's side can be questioned after the stream is
    // gone.
    std::optional<StreamContinuation<int>> continuation;
    {
        auto [stream, c] = AsyncStream<int>::makeStream();
        continuation.emplace(c);
        // Runs when the stream is destroyed at the end of this block, though neither side has
        // called finish() or cancel().
        c.setOnTermination([&] { ++terminations; });
        c.yield(1);
        EXPECT_FALSE(c.token().stop_requested());
    }
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(continuation->isTerminated());
    EXPECT_TRUE(continuation->token().stop_requested());
    EXPECT_FALSE(continuation->yield(2));
    continuation->setOnTermination([&] { ++terminations; }); // already over: runs at once
    // One run for the dropped stream and one for the late registration; the first handler is not
    // run again.
    EXPECT_EQ(terminations, 2);

    // The second half stops by cancel() instead of destruction, so the stream object can still be
    // asked for its next element.
    auto [stream, c] = AsyncStream<int>::makeStream();
    c.yield(1);
    stream.cancel();
    EXPECT_TRUE(c.token().stop_requested());
    EXPECT_EQ(stream.next(), std::nullopt); // buffered elements are dropped
    EXPECT_FALSE(c.yield(2));
}

TEST(AsyncStream, ConsumerAndProducerOnDifferentThreads) {
    auto [made, continuation] = AsyncStream<int>::makeStream();
    auto& stream = made; // a reference, so the lambdas below may capture it
    std::thread producer([c = continuation] {
        for (int i = 0; i < 2000; ++i) c.yield(i);
        c.finish();
    });
    std::vector<int> received;
    ASSERT_TRUE(finishesWithin([&] {
        while (auto v = stream.next()) received.push_back(*v);
    }));
    // The loop above ends only after finish(), the producer's last step, so this join has almost
    // nothing left to wait for.
    producer.join();
    ASSERT_EQ(received.size(), 2000u);
    EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
}

// --- RunLoop -------------------------------------------------------------------------------------------

TEST(RunLoop, RunsPostedWorkOnItsOwnThreadInOrder) {
    // The thread that creates the loop is its main thread until another one adopts it.
    RunLoop loop;
    EXPECT_TRUE(loop.isMainThread());
    // Needs no lock, because only work running on the loop's thread touches it; the workers merely
    // post.
    std::map<int, std::vector<int>> received;
    std::atomic<int> offMain{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&, w] {
            if (!loop.isMainThread()) ++offMain;
            // w and i are copied, since the work runs after the worker has moved on to later
            // values or has ended.
            for (int i = 0; i < 100; ++i) loop.post([&, w, i] {
                EXPECT_TRUE(loop.isMainThread());
                received[w].push_back(i);
            });
        });
    }
    std::size_t count = 0;
    EXPECT_TRUE(loop.runUntil([&] {
        // Evaluated repeatedly while the loop runs, so the count starts from zero each time. The
        // goal of 400 is 4 workers with 100 items each.
        count = 0;
        for (auto& [w, items] : received) count += items.size();
        return count == 400;
    }, test::waitBound));
    for (auto& t : workers) t.join();
    EXPECT_EQ(offMain, 4);
    // Order is checked for each worker alone, because the posts of different workers may
    // interleave in any way.
    for (auto& [w, items] : received) {
        ASSERT_EQ(items.size(), 100u);
        EXPECT_TRUE(std::is_sorted(items.begin(), items.end())) << w;
    }
}

TEST(RunLoop, RunUntilIdleRunsWhatWorkPosts) {
    RunLoop loop;
    std::vector<std::string> order;
    loop.post([&] {
        order.push_back("first");
        loop.post([&] { order.push_back("posted by first"); });
    });
    loop.post([&] { order.push_back("second"); });
    // Counts the two items posted beforehand and the one posted during the run. Work posted from
    // inside goes to the back, which is why "second" comes before it.
    EXPECT_EQ(loop.runUntilIdle(), 3u);
    EXPECT_THAT(order, ElementsAre("first", "second", "posted by first"));
    EXPECT_EQ(loop.runUntilIdle(), 0u);
}

TEST(RunLoop, RunUntilEndsAtTheTimeoutOrWhenTheConditionHolds) {
    RunLoop loop;
    // The return value tells the two endings apart: false when the time ran out, true when the
    // condition held.
    EXPECT_FALSE(loop.runUntil([] { return false; }, 20ms));

    // A condition that another thread makes true without posting anything is noticed well before the timeout.
    // The state is shared so that a loop still waiting when the bound passes outlives the test safely.
    auto sharedLoop = std::make_shared<RunLoop>();
    // The setter thread is detached and holds its own share of the flag, so it can still write to
    // it if the test has already returned.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    EXPECT_TRUE(finishesWithin([sharedLoop, flag, done] {
        // The loop was created on the test's thread, so the thread that is going to run it has to
        // adopt it first.
        sharedLoop->adoptCurrentThread();
        bool setterStarted = false;
        *done = sharedLoop->runUntil([&setterStarted, flag] {
            // std::exchange returns the old value, which is false only on the first evaluation.
            // One setter is started, however often the condition is polled.
            if (!std::exchange(setterStarted, true)) {
                // Sets the flag once the loop has most likely begun to wait.
                std::thread([flag] {
                    std::this_thread::sleep_for(20ms);
                    *flag = true;
                }).detach();
            }
            return flag->load();
        }, 60s);
    }));
    EXPECT_TRUE(*done);
}

TEST(RunLoop, AdoptCurrentThreadMovesTheMainThread) {
    RunLoop loop;
    std::thread other([&] {
        EXPECT_FALSE(loop.isMainThread());
        loop.adoptCurrentThread();
        EXPECT_TRUE(loop.isMainThread());
    });
    other.join();
    // Adoption takes the role away from the thread that created the loop, and the role does not
    // come back when the adopting thread ends.
    EXPECT_FALSE(loop.isMainThread());
}

// --- SerialQueue ---------------------------------------------------------------------------------------

// Work runs on executor threads (no thread of the queue's own), one item at a time, in order.
TEST(SerialQueue, RunsWorkInOrderOneAtATime) {
    SerialQueue queue("com.scrivet.test");
    EXPECT_EQ(queue.label(), "com.scrivet.test");
    // A plain vector pushed to without a lock: this relies on the very property under test, that
    // items never overlap.
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> offQueue{0};
    std::vector<std::thread> posters;
    for (int p = 0; p < 2; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < 500; ++i) queue.async([&, p, i] {
                // inside is the number of items running at this moment, so a value above 1 after
                // the increment means two were running together.
                if (++inside > 1) ++overlaps;
                if (!queue.isCurrent()) ++offQueue;
                // Encodes the poster with the item: 1499 is item 499 of poster 1, and 1499 / 1000
                // gives the poster back below. Items stay under 1000, so the two ranges cannot
                // mix.
                order.push_back(p * 1000 + i);
                --inside;
            });
        });
    }
    // All 1000 items are queued once the posters are joined. The sync below therefore runs behind
    // them, and order can be read here when it returns.
    for (auto& t : posters) t.join();
    bool currentInside = false;
    ASSERT_TRUE(finishesWithin([&] { queue.sync([&] { currentInside = queue.isCurrent(); }); }));
    EXPECT_TRUE(currentInside);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(offQueue, 0);
    ASSERT_EQ(order.size(), 1000u);
    for (int p = 0; p < 2; ++p) {
        std::vector<int> ofPoster;
        std::copy_if(order.begin(), order.end(), std::back_inserter(ofPoster), [&](int v) { return v / 1000 == p; });
        EXPECT_EQ(ofPoster.size(), 500u);
        EXPECT_TRUE(std::is_sorted(ofPoster.begin(), ofPoster.end())) << p;
    }
}

// Queues own no thread: many queues with work share the executor's bounded pool.
TEST(SerialQueue, ManyQueuesShareTheExecutorsThreads) {
    test::warmUpThreads();
    const std::size_t before = test::processThreadCount();
    constexpr std::size_t queueCount = 200;
    // Keeps the test meaningful: with a pool of 200 threads or more, one thread for each queue
    // would go unnoticed.
    ASSERT_GT(queueCount, Executor::shared().maxThreads());
    std::vector<std::unique_ptr<SerialQueue>> queues;
    std::atomic<bool> release{false};
    std::atomic<std::size_t> ran{0};
    for (std::size_t i = 0; i < queueCount; ++i) {
        queues.push_back(std::make_unique<SerialQueue>("com.scrivet.test.many"));
        // Each item occupies its thread until release is set, so the waiting queues push the
        // executor up to its full size while the threads are counted.
        queues.back()->async([&] {
            eventually([&] { return release.load(); });
            ++ran;
        });
    }
    EXPECT_TRUE(eventually([&] { return Executor::shared().threadCount() == Executor::shared().maxThreads(); }));
    // An upper bound, as some of the executor's threads may already be included in before. One
    // thread for each queue would add 200 and exceed it.
    EXPECT_LE(test::processThreadCount(), before + Executor::shared().maxThreads());
    release = true;
    // Destroying a queue waits for its items, so release has to be set first; afterwards all 200
    // have been counted.
    ASSERT_TRUE(finishesWithin([&] { queues.clear(); }));
    EXPECT_EQ(ran, queueCount);
}

TEST(SerialQueue, PostGuardedDropsWorkForAnOwnerThatDied) {
    RunLoop loop;
    struct Owner {
        std::vector<std::string> seen;
    };
    auto alive = std::make_shared<Owner>();
    auto dying = std::make_shared<Owner>();
    std::weak_ptr<Owner> dyingWeak = dying;
    int ranForDying = 0;
    postGuarded(loop, std::weak_ptr<Owner>(alive), [](Owner& owner) { owner.seen.push_back("ran"); });
    postGuarded(loop, dyingWeak, [&](Owner&) { ++ranForDying; });
    // Dropped after posting but before the loop runs, so the owner must be checked when the work's
    // turn comes, not when it is posted.
    dying.reset();
    // Both posts count as run, although the one for the dead owner skips its work.
    EXPECT_EQ(loop.runUntilIdle(), 2u);
    EXPECT_THAT(alive->seen, ElementsAre("ran"));
    EXPECT_EQ(ranForDying, 0);
}

TEST(SerialQueue, SyncRethrowsAndMayBeNested) {
    SerialQueue queue;
    std::string thrown;
    ASSERT_TRUE(finishesWithin([&] { thrown = thrownBy([&] { queue.sync([] { throw ScrivetError::decoding("bad"); }); }); }));
    EXPECT_EQ(thrown, "decoding(\"bad\")");
    int depth = 0;
    // The inner sync is called from the queue itself and must run inline. If it were queued, it
    // would wait for the outer item, which in turn waits for it.
    ASSERT_TRUE(finishesWithin([&] { queue.sync([&] { queue.sync([&] { depth = 2; }); }); }));
    EXPECT_EQ(depth, 2);
}

TEST(SerialQueue, AsyncWorkThatThrowsIsLoggedAndTheQueueGoesOn) {
    ScopedMemoryLog log;
    SerialQueue queue("com.scrivet.test.throwing");
    queue.async([] { throw ScrivetError::network("offline"); });
    bool ran = false;
    // Queued behind the throwing item, so its return means that item is over and the log can be
    // read.
    ASSERT_TRUE(finishesWithin([&] { queue.sync([&] { ran = true; }); }));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(log.sink().contains("network(\\\"offline\\\")")) << ::testing::PrintToString(log.sink().messages());
    EXPECT_TRUE(log.sink().contains("com.scrivet.test.throwing"));
}

TEST(SerialQueue, DestructionRunsWhatIsQueued) {
    std::atomic<int> ran{0};
    ASSERT_TRUE(finishesWithin([&] {
        // Nothing syncs with this queue: its destructor, at the end of the lambda, has to do the
        // waiting for all 100 items.
        SerialQueue queue;
        for (int i = 0; i < 100; ++i) queue.async([&] { ++ran; });
    }));
    EXPECT_EQ(ran, 100);
}

TEST(SerialQueue, SignalsBeforeTheHandlerRunsCoalesceAndASignalWhileItRunsRunsItAgain) {
    SerialQueue queue("com.scrivet.test.signal");
    std::atomic<int> runs{0};
    std::atomic<bool> signalInside{true};
    queue.setSignalHandler([&] {
        ++runs;
        // The first run signals once more from inside: that must lead to exactly one more run.
        if (signalInside.exchange(false)) queue.signal();
    });
    // Hold the queue so that every signal below arrives before the handler's first run.
    std::atomic<bool> release{false};
    queue.async([&] {
        while (!release.load()) std::this_thread::yield();
    });
    // The 50 signals collapse into one run, and the signal sent from inside that run adds a
    // second, hence 2.
    for (int i = 0; i < 50; ++i) queue.signal();
    release = true;
    // Two syncs are needed: the second run is requested only during the first, so it may land
    // behind the first sync but not behind the next one.
    ASSERT_TRUE(finishesWithin([&] { queue.sync([] {}); }));
    ASSERT_TRUE(finishesWithin([&] { queue.sync([] {}); }));
    EXPECT_EQ(runs, 2);
    // A null handler removes the old one, so the signal that follows must leave the count at 2.
    queue.setSignalHandler(nullptr);
    queue.signal();
    ASSERT_TRUE(finishesWithin([&] { queue.sync([] {}); }));
    EXPECT_EQ(runs, 2);
}

TEST(SerialQueue, SignalsFromAnotherThreadNeverGoUnanswered) {
    SerialQueue queue("com.scrivet.test.signal-stress");
    std::atomic<int> produced{0};
    int seen = 0; // touched only on the queue
    queue.setSignalHandler([&] { seen = produced.load(); });
    std::thread producer([&] {
        for (int i = 1; i <= 2000; ++i) {
            // Stored before the signal, so the run that answers it sees at least this value. Runs
            // may skip values when signals coalesce, but never the last.
            produced.store(i);
            queue.signal();
        }
    });
    producer.join();
    int last = 0;
    // Copies seen on the queue, behind any handler run still due, so this thread never reads it
    // while the handler writes.
    ASSERT_TRUE(finishesWithin([&] { queue.sync([&] { last = seen; }); }));
    // The handler ran after the last signal, so it saw the last value.
    EXPECT_EQ(last, 2000);
}

TEST(SerialQueue, AnOwnerDestroyedOnItsOwnQueueDoesNotWaitForItself) {
    struct Owner {
        std::unique_ptr<SerialQueue> queue = std::make_unique<SerialQueue>("com.scrivet.test.self-destroy");
        std::atomic<int>* closed = nullptr;
        ~Owner() {
            queue->sync([&] { ++*closed; }); // inline: the destructor already runs there
            // Destroys the queue from inside one of its own items. Waiting here for that item to
            // end would never finish.
            queue.reset();
        }
    };
    std::atomic<int> closed{0};
    std::atomic<int> after{0};
    auto owner = std::make_shared<Owner>();
    // The counter lives outside the owner because it is read after the owner is gone.
    owner->closed = &closed;
    // Taken before the move below, which leaves owner empty.
    SerialQueue* raw = owner->queue.get();
    // The item holds the only reference, so the reset runs the destructor on the queue. The lambda
    // is mutable because it changes its own capture, and after is raised only once the destructor
    // has returned.
    raw->async([owner = std::move(owner), &after]() mutable { owner.reset(); ++after; });
    ASSERT_TRUE(finishesWithin([&] {
        while (after.load() == 0) std::this_thread::yield();
    }));
    EXPECT_EQ(closed, 1);
}

} // namespace
} // namespace scrivet
