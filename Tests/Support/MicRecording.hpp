#pragma once
// Tests of what the private sound server plays (Scripts/desktop-session): scrivet_spk's sound, recorded
// from scrivet_mic at 16 kHz through the capture seam into `captured`, handed over on the main queue.
// Without the server the tests skip.

#include "Platform/Linux/Audio/PulseAudioHardware.hpp"

#include "Support/TestSoundServer.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace scrivet::testsupport {

// How long a wait on the server may last before the test fails.
inline constexpr std::chrono::seconds soundServerBound{20};

class ScrivetMicTest : public ::testing::Test {
protected:
    void SetUp() override {
        hardware = std::make_shared<PulseAudioHardware>(clock);
        if (const auto missing = missingTestSoundServer(hardware->connected())) GTEST_SKIP() << *missing;
    }

    // Starts recording scrivet_mic and waits for its first 200 ms.
    void record() {
        session = hardware->makeCaptureSession();
        ASSERT_TRUE(session->setInput("scrivet_mic", false));
        session->setBufferHandler(
            [this](CaptureBuffer&& buffer) {
                std::lock_guard lock(mutex);
                captured.insert(captured.end(), buffer.samples.begin(), buffer.samples.end());
            },
            mainQueue);
        session->startRunning();
        ASSERT_TRUE(mainQueue->runUntil([&] { return recorded().size() > 3'200; }, soundServerBound))
            << "no audio from scrivet_mic";
    }
    std::vector<float> recorded() {
        std::lock_guard lock(mutex);
        return captured;
    }

    void TearDown() override {
        if (!session) return;
        // The buffers still queued hold the session's handler, which holds the queue: run them out.
        session->stopRunning();
        session->setBufferHandler({}, nullptr);
        mainQueue->runUntilIdle();
    }

    SystemClock clock; // first: the hardware stamps the buffers with it
    std::shared_ptr<PulseAudioHardware> hardware;
    std::shared_ptr<RunLoop> mainQueue = std::make_shared<RunLoop>();
    std::unique_ptr<AudioCaptureSession> session;
    std::mutex mutex;
    std::vector<float> captured;
};

} // namespace scrivet::testsupport
