#pragma once
// A capture engine on the fake hardware and the manual clock: the test feeds 20 ms buffers from a
// device, settles the queues and reads the notices the main thread received.

#include "Support/FakeAudioHardware.hpp"
#include "Support/TestEnvironment.hpp"

#include "ScrivetMac/Audio/AudioCapture.hpp"

#include "ScrivetCore/Audio/AnchorCarry.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace scrivet::test {

inline constexpr std::uint32_t builtInCode = TransportTypeCode::builtIn;
inline constexpr std::uint32_t usbCode = TransportTypeCode::usb;
inline constexpr std::uint32_t bluetoothCode = TransportTypeCode::bluetooth;
inline constexpr std::size_t bufferSamples = 320; // 20 ms

// Rebuilds the take's audio from the events a sink received: audio appends, a splice replaces.
struct SinkRecord {
    std::vector<float> audio;
    std::vector<std::string> kinds;
    std::vector<std::uint64_t> starts;
    std::optional<CaptureSpliceEvent> splice;

    CaptureEventSink sink() {
        return [this](const CaptureDurabilityEvent& event) {
            if (const auto* a = std::get_if<CaptureAudioEvent>(&event)) {
                audio.insert(audio.end(), a->samples.begin(), a->samples.end());
                kinds.push_back("audio");
                starts.push_back(a->monotonicStartNanos);
            } else if (const auto* s = std::get_if<CaptureSpliceEvent>(&event)) {
                audio = s->composedSamples;
                kinds.push_back("splice");
                splice = *s;
            } else {
                kinds.push_back("resolved");
            }
        };
    }
};

class CaptureFixture : public ::testing::Test {
protected:
    CaptureFixture() { Log::addSink(logSink); }
    ~CaptureFixture() override {
        if (capture) capture->settle();
        capture.reset();
        Log::removeSink(logSink);
    }

    // An engine whose notices are written down as text ("armed", "runtime:<message>", "fallback",
    // "rescue:<generation>", "abort:<generation>"), with an anchor carry and a test-hole request of its own.
    void makeCapture() {
        capture = AudioCapture::make({hardware, &clock, &mainQueue, nullptr,
                                      [this](const std::string& line) { telemetry.push_back(line); },
                                      [this] { return qaHoleRequest; }, carry,
                                      [this](const std::string& line) { repairLines.push_back(line); }});
        capture->onArmed = [this] { notices.push_back("armed"); };
        capture->onRuntimeError = [this](const std::string& m) { notices.push_back("runtime:" + m); };
        capture->onDeviceFallback = [this] { notices.push_back("fallback"); };
        capture->onNoFramesFallback = [this](std::uint64_t g) { notices.push_back("rescue:" + std::to_string(g)); };
        capture->onNoFramesAbort = [this](std::uint64_t g) { notices.push_back("abort:" + std::to_string(g)); };
        capture->onCanonicalSamples = [this](std::span<const float> s) {
            published.insert(published.end(), s.begin(), s.end());
            publications += 1;
        };
    }

    void settle() {
        capture->settle();
        mainQueue.runUntilIdle();
    }
    void startTake(const std::string& preferred = "") {
        capture->setPreferredDeviceUID(preferred);
        capture->start();
        settle();
    }
    // `count` buffers of 20 ms from the device, each sample `value` (or a ramp from `ramp` on), the
    // clock and the presentation time moving on with them.
    void feed(const std::string& uid, int count, float value, float* ramp = nullptr) {
        for (int i = 0; i < count; ++i) {
            std::vector<float> samples(bufferSamples, value);
            if (ramp != nullptr)
                for (auto& s : samples) s = (*ramp += 1.0f / 65536.0f);
            hardware->deliver(uid, std::move(samples), pts);
            pts += 0.02;
            clock.advance(std::chrono::milliseconds(20));
        }
        settle();
    }
    void advance(std::chrono::milliseconds by) {
        clock.advance(by);
        settle();
    }
    bool logged(const std::string& fragment) const { return logSink->contains(fragment); }
    std::size_t loggedCount(const std::string& fragment) const {
        std::size_t n = 0;
        for (const auto& m : logSink->messages())
            if (m.find(fragment) != std::string::npos) ++n;
        return n;
    }

    test::TestEnvironment env; // first: the clock and the main queue outlive the engine
    std::shared_ptr<testsupport::FakeAudioHardware> hardware = std::make_shared<testsupport::FakeAudioHardware>();
    ManualClock& clock = env.clock();
    RunLoop& mainQueue = env.mainQueue();
    std::shared_ptr<MemoryLogSink> logSink = std::make_shared<MemoryLogSink>();
    std::shared_ptr<AudioCapture> capture;
    std::vector<std::string> notices;
    std::vector<std::string> telemetry;
    std::vector<std::string> repairLines;
    std::string qaHoleRequest;
    std::shared_ptr<AnchorCarry> carry = std::make_shared<AnchorCarry>([] { return std::int64_t{0}; });
    std::vector<float> published;
    int publications = 0;
    double pts = 100.0;
};

} // namespace scrivet::test
