// The permission probe: the first answers read as it is built, later ones read on the worker and
// landed on the main queue, observers told only of a change, one read at a time with a late ask read
// once more, a read that throws counted as not held, and an answer for a probe that has gone dropped.

#include "ScrivetMac/Launch/PermissionProbe.hpp"

#include "Support/KitTesting.hpp"

#include "ScrivetCore/Support/WorkQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace scrivet {
namespace {

struct ProbeWorld {
    std::atomic<bool> microphone{true};
    std::atomic<bool> accessibility{false};
    std::atomic<int> reads{0};
    std::shared_ptr<test::RecordingQueue> worker = std::make_shared<test::RecordingQueue>();
    RunLoop mainQueue;

    PermissionReads readsOf() {
        return {.microphone = [this] { ++reads; return microphone.load(); },
                .accessibility = [this] { return accessibility.load(); },
                .speechRecognition = [] () -> bool { throw std::runtime_error("model folder unreadable"); }};
    }
    std::unique_ptr<PermissionProbe> make() { return std::make_unique<PermissionProbe>(readsOf(), worker, mainQueue); }
    // The worker's reads, then their landing on the main queue.
    void answer() {
        worker->runAll();
        mainQueue.runUntilIdle();
    }
};

TEST(PermissionProbe, ReadsAtOnceThenOnTheWorkerAndTellsObserversOnlyOfAChange) {
    ProbeWorld world;
    auto probe = world.make();
    EXPECT_EQ(probe->states(), (PermissionStates{true, false, false})) << "a throwing read is not held";
    EXPECT_EQ(world.reads, 1);

    int heard = 0;
    probe->addObserver([&] { ++heard; });
    world.accessibility = true;
    probe->resample();
    EXPECT_EQ(world.worker->pending(), 1u);
    EXPECT_FALSE(probe->states().accessibility) << "nothing changes before the answer lands";
    world.answer();
    EXPECT_TRUE(probe->states().accessibility);
    EXPECT_EQ(heard, 1);

    probe->resample();
    world.answer();
    EXPECT_EQ(heard, 1) << "the same answers again tell nobody";
}

TEST(PermissionProbe, AsksWhileAReadRunsReadOnceMoreAfterIt) {
    ProbeWorld world;
    auto probe = world.make();
    probe->resample();
    probe->resample();
    probe->resample();
    EXPECT_EQ(world.worker->pending(), 1u) << "one read at a time";
    world.microphone = false;
    world.answer(); // the first read lands and starts the one asked meanwhile
    EXPECT_EQ(world.worker->pending(), 1u);
    world.answer();
    EXPECT_EQ(world.worker->pending(), 0u);
    EXPECT_EQ(world.reads, 3) << "built, then two reads for three asks";
    EXPECT_FALSE(probe->states().microphone);
}

TEST(PermissionProbe, AnAnswerForAProbeThatWentIsDropped) {
    ProbeWorld world;
    auto probe = world.make();
    int heard = 0;
    probe->addObserver([&] { ++heard; });
    world.accessibility = true;
    probe->resample();
    world.worker->runAll();
    probe.reset();
    world.mainQueue.runUntilIdle();
    EXPECT_EQ(heard, 0);
}

TEST(PermissionProbe, AnObserverRemovedByAnotherIsNotCalled) {
    ProbeWorld world;
    auto probe = world.make();
    std::size_t second = 0;
    int secondCalls = 0;
    probe->addObserver([&] { probe->removeObserver(second); });
    second = probe->addObserver([&] { ++secondCalls; });
    world.accessibility = true;
    probe->resample();
    world.answer();
    EXPECT_EQ(secondCalls, 0);
}

} // namespace
} // namespace scrivet
