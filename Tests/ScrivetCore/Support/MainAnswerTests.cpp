// A worker's wait for the main queue's answer: it ends with the answer, and ends empty when the work
// was dropped unanswered or the worker's owner shuts down, so that the owner's end never hangs on it.

#include "ScrivetCore/Support/MainAnswer.hpp"

#include "ScrivetCore/Support/WorkQueue.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scrivet::test {
namespace {

TEST(MainAnswer, TheWaitEndsWithTheAnswerOrEmptyWhenNoneCanCome) {
    struct Case {
        const char* name;
        bool answered;
        bool dropSetter;
        bool stopWaiter;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"answered", true, true, false, "kept"},
        {"answeredThenStopped", true, false, true, "kept"}, // an answer already there wins over the stop
        {"droppedUnanswered", false, true, false, std::nullopt},
        {"stoppedWhileWaiting", false, false, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainAnswer<std::string> answer;
        std::optional<MainAnswer<std::string>::Setter> setter = answer.setter();
        CancelSource owner;
        // The work as the main queue runs it: it answers, or goes without answering.
        if (c.answered) setter->set("kept");
        if (c.dropSetter) setter.reset();
        if (c.stopWaiter) owner.request_stop();
        EXPECT_EQ(answer.wait(owner.get_token()), c.expected);
    }
}

TEST(MainAnswer, AWorkerBlockedOnTheMainQueueIsReleasedByItsOwnersShutdown) {
    // The main queue never runs the posted check (its thread is busy ending the owner): the worker's
    // wait must end with the owner's token, or the owner's wait for its tasks would never return.
    RunLoop main;
    CancelSource owner;
    auto worker = std::async(std::launch::async, [&main, token = owner.get_token()] {
        MainAnswer<bool> answer;
        main.post([setter = answer.setter()] { setter.set(true); });
        return answer.wait(token);
    });
    owner.request_stop();
    EXPECT_EQ(worker.get(), std::nullopt);
}

TEST(MainAnswer, WorkDroppedWithItsQueueEndsTheWaitEmpty) {
    MainAnswer<std::string> answer;
    auto main = std::make_unique<RunLoop>();
    main->post([setter = answer.setter()] { setter.set("never"); });
    auto worker = std::async(std::launch::async, [answer] { return answer.wait(CancelToken{}); });
    main.reset(); // the queue goes with the work still on it, and the setter with it
    EXPECT_EQ(worker.get(), std::nullopt);
}

} // namespace
} // namespace scrivet::test
