// The capture thread against the main thread, on real threads (run under ThreadSanitizer too): the
// level, buffer and watchdog handlers and the capture event sink run on a capture thread while the
// main thread starts and stops takes and swaps the chunked session, the listen watchdog and the
// durable capture in and out of their holders.

#include "ControllerFixture.hpp"

#include <algorithm>
#include <thread>

namespace scrivet::test {
namespace {

using Destination = DictationController::TakeDestination;

constexpr std::size_t bufferSamples = 1600; // 0.1 s at 16 kHz

// A thread that plays the capture callback until stopped, with at most a few dozen of its main-queue
// posts waiting at a time, so the main thread always gets through the queue.
class CaptureThread {
public:
    CaptureThread(MainQueue& mainQueue, std::function<void(std::span<const float>)> perBuffer)
        : mainQueue_(mainQueue), perBuffer_(std::move(perBuffer)), thread_([this] { loop(); }) {}
    ~CaptureThread() { join(); }
    void join() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::uint64_t buffers() const { return sent_.load(); }

private:
    void loop() {
        const std::vector<float> silence(bufferSamples, 0.0f);
        while (!stop_) {
            perBuffer_(silence);
            mainQueue_.post([this] { ++drained_; });
            const std::uint64_t sent = ++sent_;
            while (!stop_ && sent > drained_.load() + 32) std::this_thread::yield();
        }
    }
    MainQueue& mainQueue_;
    std::function<void(std::span<const float>)> perBuffer_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<std::uint64_t> drained_{0};
    std::thread thread_;
};

class ControllerThreadingTest : public ControllerFixture {};

TEST_F(ControllerThreadingTest, CaptureHandlersRunAgainstTakesAndHolderSwapsOnTheMainThread) {
    makeController(true);
    auto onSamples = capture->onSamples;
    auto onCanonical = capture->onCanonicalSamples;
    ASSERT_TRUE(onSamples && onCanonical);
    auto& chunked = controller->chunkedSessionHolder();
    auto& watchdogs = controller->listenWatchdogHolder();
    auto& durables = controller->durableCaptureHolder();
    auto coordinator = std::make_shared<FakeSonioxCoordinator>();
    auto reports = std::make_shared<SerialQueue>("test reports");
    std::atomic<std::uint64_t> nanos{0};

    int notices = 0;
    controller->listenNotice.subscribe([&](const auto&, const std::optional<ListenNotice>& next) {
        notices += next && next->is<ListenNotice::StillThere>();
    });

    // The capture thread: level and watchdog, the chunked session and the durable capture's journal.
    CaptureThread thread(mainQueue, [&](std::span<const float> buffer) {
        onSamples(buffer);
        onCanonical(buffer);
        if (auto session = durables.session())
            DictationController::makeCaptureEventSink(session, coordinator, reports)(
                CaptureAudioEvent{std::vector<float>(buffer.begin(), buffer.end()), nanos += 100'000'000});
    });

    constexpr int takes = 6;
    std::vector<std::shared_ptr<FakeCaptureSession>> sessions;
    for (int take = 0; take < takes; ++take) {
        SCOPED_TRACE("take " + std::to_string(take));
        startTake();
        ASSERT_TRUE(controller->isRecording.value());
        sessions.push_back(durability->session);
        // Swap each holder out and back while the capture thread reads it.
        const std::uint64_t seen = thread.buffers();
        ASSERT_TRUE(runUntil([&] { return thread.buffers() > seen + 20; }));
        auto session = chunked.take();
        ASSERT_TRUE(session);
        chunked.set(session);
        durables.set(nullptr);
        ASSERT_TRUE(runUntil([&] { return thread.buffers() > seen + 40; }));
        durables.set(durability->session);
        watchdogs.install(controller->generation()); // a fresh watchdog: its silence starts again
        // 120 s of silence on the capture thread: the watchdog stops the take from the main thread.
        ASSERT_TRUE(runUntil([&] { return !controller->isRecording.value(); }));
        const auto lines = trace();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "stop trigger=watchdog-idle-120s"), take + 1);
        EXPECT_EQ(controller->listenNotice.value(), std::nullopt);
        settle();
        // A level computed before the stop and handled after it changes nothing.
        EXPECT_EQ(controller->inputLevel.value(), 0.0f);
    }
    thread.join();
    reports->sync([] {});
    settle();

    EXPECT_GE(notices, takes * 3); // the 30, 60 and 90 s prompts of every take
    EXPECT_EQ(controller->inputLevel.value(), 0.0f);
    EXPECT_EQ(controller->listenNotice.value(), std::nullopt);
    EXPECT_EQ(chunked.session(), nullptr);
    EXPECT_EQ(durables.session(), nullptr);
    // The journal got audio only while the holder held the take's capture; every take ended once.
    for (const auto& session : sessions) {
        EXPECT_GT(session->admittedSamples(), 0u);
        EXPECT_EQ(session->admittedSamples() % bufferSamples, 0u);
        EXPECT_EQ(durability->outcomes(session->identity.takeID), 1);
    }
    EXPECT_EQ(durability->count("discard:too_short"), takes);
    EXPECT_GT(coordinator->fedSamples.load(), 0u);
}

TEST_F(ControllerThreadingTest, JournalRefusalOnTheCaptureThreadIsReportedOnceAndStopsTheJournalOnly) {
    DurableTakeIdentity identity(userID, "generation-1", "0b6f2a52-3f0e-4d1c-9a55-7c1d0e2f3a4b",
                                 DurableTakePurpose::normal, 1, "2026-12-13", Date{});
    auto session = std::make_shared<FakeCaptureSession>(identity, nullptr, nullptr, nullptr);
    auto coordinator = std::make_shared<FakeSonioxCoordinator>();
    auto reports = std::make_shared<SerialQueue>("test reports");
    auto sink = DictationController::makeCaptureEventSink(session, coordinator, reports);

    std::mutex reportsMutex;
    std::vector<std::string> reported;
    std::atomic<std::uint64_t> fed{0};
    CaptureThread thread(mainQueue, [&](std::span<const float> buffer) {
        sink(CaptureAudioEvent{std::vector<float>(buffer.begin(), buffer.end()), 0});
        if (fed.fetch_add(1) % 50 == 0) sink(CaptureSpliceEvent{160, 5'000'000, std::vector<float>(480, 0.1f)});
    });
    ASSERT_TRUE(runUntil([&] { return thread.buffers() > 20; }));
    {
        std::lock_guard guard(session->callbackLock);
        session->failureCallback = [&](const std::string& message) {
            std::lock_guard lock(reportsMutex);
            reported.push_back(message);
        };
    }
    {
        std::lock_guard guard(session->mutex);
        session->refuseWith = 1; // the journal's queue is full
    }
    ASSERT_TRUE(runUntil([&] { return session->overflowed.load(); }));
    const std::size_t admitted = session->admittedSamples();
    const std::uint64_t at = thread.buffers();
    ASSERT_TRUE(runUntil([&] { return thread.buffers() > at + 50; }));
    {
        std::lock_guard guard(session->mutex);
        session->refuseWith = 0; // a journal that would take audio again gets none: the refusal stands
    }
    ASSERT_TRUE(runUntil([&] { return thread.buffers() > at + 100; }));
    thread.join();
    reports->sync([] {});

    EXPECT_EQ(session->admittedSamples(), admitted);
    EXPECT_EQ(session->admissionFailureCode.load(), 1);
    std::lock_guard lock(reportsMutex);
    EXPECT_EQ(reported, std::vector<std::string>{
                            "Recording storage could not keep up; processing stopped to avoid silent audio loss."});
    // The realtime coordinator is fed on regardless.
    EXPECT_EQ(coordinator->fedSamples.load(), thread.buffers() * bufferSamples);
}

} // namespace
} // namespace scrivet::test
