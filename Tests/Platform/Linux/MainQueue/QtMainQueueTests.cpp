// The main queue over the Qt event loop: work from other threads runs on the GUI thread, in order.

#include "Platform/Linux/MainQueue/QtMainQueue.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace scrivet {
namespace {

// A second thread posts 100 numbered items before the loop turns once; the numbers then have to
// come out as 0 to 99, all on this thread.
TEST(QtMainQueueTest, WorkFromOtherThreadsRunsOnTheLoopInPostingOrder) {
    int argc = 1;
    char name[] = "qt-main-queue-tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QtMainQueue queue;
    EXPECT_TRUE(queue.isMainThread());

    std::vector<int> ran;
    bool allOnMain = true;
    std::thread poster([&] {
        EXPECT_FALSE(queue.isMainThread());
        for (int i = 0; i < 100; ++i)
            queue.post([&, i] {
                // Neither variable has a lock: the items are meant to run on the main thread,
                // which reads the results only afterwards.
                allOnMain = allOnMain && queue.isMainThread();
                ran.push_back(i);
            });
    });
    // Joining first means that all items are already posted when the loop below starts, so its 10
    // s bound covers only their running.
    poster.join();
    QElapsedTimer waited;
    waited.start();
    while (ran.size() < 100 && waited.elapsed() < 10'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(ran.size(), 100u);
    EXPECT_TRUE(allOnMain);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
}

} // namespace
} // namespace scrivet
