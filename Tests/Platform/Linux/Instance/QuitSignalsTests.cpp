#include "Platform/Linux/Instance/QuitSignals.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

namespace scrivet {
namespace {

class QuitSignalsTest : public testing::TestWithParam<int> {
protected:
    int argc_ = 1;
    char name0_[16] = "quit-tests";
    char* argv_[2] = {name0_, nullptr};
    QCoreApplication application_{argc_, argv_};
};

TEST_P(QuitSignalsTest, ASignalQuitsTheEventLoopAndTheTerminationRunsOnce) {
    struct sigaction before = {};
    ::sigaction(GetParam(), nullptr, &before);
    int ran = 0;
    {
        auto quitSignals = QuitSignals::install([&] { ++ran; });
        ASSERT_TRUE(quitSignals);
        QTimer::singleShot(0, [] { ::raise(GetParam()); });
        // Bounds the test when the signal never quits the loop.
        QTimer::singleShot(10000, [] { QCoreApplication::exit(7); });
        EXPECT_EQ(QCoreApplication::exec(), 0);
        EXPECT_EQ(ran, 1);
        // A later quit (the menu after a signal) does not run it again.
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
        QCoreApplication::exec();
        EXPECT_EQ(ran, 1);
    }
    struct sigaction after = {};
    ::sigaction(GetParam(), nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, QuitSignalsTest, testing::Values(SIGTERM, SIGINT));

} // namespace
} // namespace scrivet
