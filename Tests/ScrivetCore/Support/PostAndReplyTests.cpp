#include "ScrivetCore/Support/PostAndReply.hpp"

#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include "Support/KitTesting.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::waitForCancellation;

// A main-thread owner as the desktop has them: its tasks in a scope, its handles last.
struct Owner {
    explicit Owner(MainQueue& main) : main(main) {}
    MainQueue& main;
    TaskScope tasks{"com.scrivet.test.owner"};
    std::vector<std::string> replies;
    std::thread::id replyThread;
    WeakFactory<Owner> weak{this};

    // Runs `work` in the background and records what comes back.
    template <class Work>
    void fetch(Work work) {
        postAndReply(tasks, main, weak.weak(), std::move(work), [](Owner& self, std::unique_ptr<std::string> text) {
            self.replyThread = std::this_thread::get_id();
            self.replies.push_back(*text);
        });
    }
};

TEST(PostAndReply, TheResultComesBackToTheOwnerOnItsQueue) {
    RunLoop main;
    Owner owner(main);
    std::atomic<std::thread::id> workThread;
    // A result that can only be moved: it reaches the reply once.
    owner.fetch([&](const CancelToken&) {
        workThread = std::this_thread::get_id();
        return std::make_unique<std::string>("Zoë's draft");
    });
    std::atomic<bool> voidWorkRan{false};
    bool voidReplied = false;
    postAndReply(owner.tasks, main, owner.weak.weak(), [&](const CancelToken&) { voidWorkRan = true; },
                 [&](Owner&) { voidReplied = voidWorkRan.load(); });

    ASSERT_TRUE(main.runUntil([&] { return owner.replies.size() == 1 && voidReplied; }, test::waitBound));
    EXPECT_EQ(owner.replies, std::vector<std::string>{"Zoë's draft"});
    EXPECT_NE(workThread.load(), std::this_thread::get_id());
    EXPECT_EQ(owner.replyThread, std::this_thread::get_id());
    EXPECT_TRUE(owner.tasks.waitUntilIdle(test::waitBound));
}

TEST(PostAndReply, NoReplyReachesAnOwnerThatWentOrWorkThatDidNotFinish) {
    struct Row {
        const char* name;
        // Starts the work on `owner`; returns once the case is set up. May destroy the owner.
        std::function<void(RunLoop&, std::unique_ptr<Owner>&)> run;
        const char* logged; // a line the case must log, or empty for none
    };
    const Row rows[] = {
        {"the owner went before the reply ran",
         [](RunLoop&, std::unique_ptr<Owner>& owner) {
             std::atomic<bool> done{false};
             owner->fetch([&](const CancelToken&) {
                 done = true;
                 return std::make_unique<std::string>("late");
             });
             ASSERT_TRUE(owner->tasks.waitUntilIdle(test::waitBound)); // the reply waits on the queue
             ASSERT_TRUE(done.load());
             owner.reset();
         },
         ""},
        {"the owner's shutdown cancelled the work",
         [](RunLoop&, std::unique_ptr<Owner>& owner) {
             std::atomic<bool> waiting{false};
             owner->fetch([&](const CancelToken& token) -> std::unique_ptr<std::string> {
                 waiting = true;
                 waitForCancellation(token);
                 checkCancellation(token);
                 return std::make_unique<std::string>("never");
             });
             ASSERT_TRUE(eventually([&] { return waiting.load(); }));
             owner.reset(); // its handles end, then its scope shuts down: the work sees its token stop
         },
         ""},
        {"the work failed",
         [](RunLoop&, std::unique_ptr<Owner>& owner) {
             owner->fetch([](const CancelToken&) -> std::unique_ptr<std::string> {
                 throw ScrivetError::decoding("reply body");
             });
             ASSERT_TRUE(owner->tasks.waitUntilIdle(test::waitBound));
         },
         "reply body"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScopedMemoryLog log;
        RunLoop main;
        auto owner = std::make_unique<Owner>(main);
        row.run(main, owner);
        main.runUntilIdle();
        if (owner) {
            EXPECT_TRUE(owner->replies.empty());
        }
        if (*row.logged) {
            EXPECT_TRUE(log.sink().contains(row.logged)) << ::testing::PrintToString(log.sink().messages());
            EXPECT_TRUE(log.sink().contains("com.scrivet.test.owner"));
        } else {
            EXPECT_TRUE(log.sink().messages().empty()) << ::testing::PrintToString(log.sink().messages());
        }
    }
}

// An owner whose state lives on a serial queue, destroyed from another thread while its work on
// workers replies there: it ends its handles on the queue first, then its scope joins the work, so
// each reply finds it whole or gone (run under ThreadSanitizer and AddressSanitizer).
struct QueueOwner {
    QueueOwner() : weak(this, queue) {}
    ~QueueOwner() {
        queue.sync([this] { weak.end(); });
    }
    SerialQueue queue{"com.scrivet.test.reply-queue"};
    TaskScope tasks{"com.scrivet.test.queue-owner"};
    int sum = 0;
    WeakFactory<QueueOwner> weak;
};

TEST(PostAndReply, RepliesToAQueueOwnerDestroyedMeanwhileFindItWholeOrGone) {
    for (int round = 0; round < 20; ++round) {
        auto owner = std::make_unique<QueueOwner>();
        std::atomic<int> worked{0};
        std::atomic<int> replied{0};
        for (int i = 1; i <= 50; ++i) {
            postAndReply(
                owner->tasks, owner->queue, owner->weak.weak(),
                [&, i](const CancelToken&) {
                    ++worked;
                    return i;
                },
                [&](QueueOwner& self, int value) {
                    self.sum += value;
                    ++replied;
                });
        }
        std::thread([&] { owner.reset(); }).join();
        EXPECT_EQ(worked.load(), 50); // the scope ran every task before the owner was gone
        EXPECT_LE(replied.load(), 50);
    }
}

} // namespace
} // namespace scrivet
