// The zero-run watchdog's schedule, the conversion to canonical audio and the device queries.
#include "Support/FakeAudioHardware.hpp"

#include "ScrivetMac/Audio/AudioDevices.hpp"
#include "ScrivetCore/Audio/CaptureTelemetry.hpp"
#include "ScrivetMac/Audio/CanonicalConverter.hpp"
#include "ScrivetMac/Audio/ZeroRunDetector.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace scrivet {
namespace {

// Drives the detector through a full run, a restart and an oversized buffer. The first argument of
// ingest says whether the buffer is all zeros, the second how many samples it holds; time is
// counted from those samples at 16 kHz, with no clock.
TEST(ZeroRunDetectorTest, RecoversEverySecondFailsAtSixAndStartsOverAfterSignal) {
    ZeroRunDetector detector;
    std::vector<std::pair<int, ZeroRunDetector::Action>> actions; // (buffer index, action)
    for (int i = 0; i < 400; ++i) // 8 s of 320-sample zero buffers
        if (auto a = detector.ingest(true, 320); a != ZeroRunDetector::Action::none) actions.emplace_back(i, a);
    using A = ZeroRunDetector::Action;
    // 50 buffers of 320 samples make 16000, so index 49 completes the first second and index 299
    // the sixth, where fail takes the place of recover. Buffers 300 to 399 yield nothing more.
    const std::vector<std::pair<int, A>> expected{{49, A::recover},  {99, A::recover},  {149, A::recover},
                                                  {199, A::recover}, {249, A::recover}, {299, A::fail}};
    EXPECT_EQ(actions, expected);

    // One non-zero sample restarts the run from 0.
    EXPECT_EQ(detector.ingest(false, 320), A::none);
    EXPECT_EQ(detector.ingest(true, 15'999), A::none);
    EXPECT_EQ(detector.ingest(true, 1), A::recover);
    // A long buffer crossing several seconds asks once.
    detector.reset();
    EXPECT_EQ(detector.ingest(true, 50'000), A::recover);
    // The 50000 samples crossed the marks at 16000, 32000 and 48000, so the next request is due at
    // 64000, the first mark still ahead.
    EXPECT_EQ(detector.nextRecoverAt, 64'000);
}

TEST(CanonicalConverterTest, CanonicalInputPassesAndOtherFormatsAreDownmixedAndResampledAcrossBuffers) {
    CanonicalConverter same(16'000, 1);
    const std::vector<float> canonical{0.1f, -0.2f, 0.3f};
    EXPECT_EQ(same.convert(canonical), canonical);

    // 48 kHz stereo, a 1 kHz tone on the left and silence on the right, in 10 ms buffers.
    CanonicalConverter converter(48'000, 2);
    EXPECT_FALSE(converter.accepts(44'100, 2));
    std::vector<float> out;
    std::vector<float> expected;
    for (int buffer = 0; buffer < 10; ++buffer) {
        std::vector<float> frames;
        for (int i = 0; i < 480; ++i) {
            // Time runs on across the buffers, so a converter that dropped its state between calls
            // would show errors at the seams.
            const double t = double(buffer * 480 + i) / 48'000;
            frames.push_back(float(std::sin(2 * std::numbers::pi * 1000 * t)));
            frames.push_back(0);
        }
        const auto part = converter.convert(frames);
        out.insert(out.end(), part.begin(), part.end());
    }
    // 4800 frames at 48 kHz are 100 ms, or 1600 samples at 16 kHz; one sample of difference is
    // allowed.
    ASSERT_NEAR(double(out.size()), 1600.0, 1.0);
    for (std::size_t k = 0; k < out.size(); ++k) {
        const double t = double(k) / 16'000;
        // The factor 0.5 is the average of the tone and the silent right channel. Comparing sample
        // k with time k / 16000 also rules out a delay, as a shift of one sample could differ by
        // almost 0.2.
        ASSERT_NEAR(out[k], 0.5 * std::sin(2 * std::numbers::pi * 1000 * t), 0.01) << k;
    }
}

TEST(AudioDevicesTest, ListsInputsInSystemOrderAndFindsTheBuiltInAndTheDeviceToOpen) {
    auto hardware = std::make_shared<testsupport::FakeAudioHardware>();
    hardware->addInput("usb-mic", "USB Microphone", TransportTypeCode::usb);
    hardware->addDevice({{"speakers", "Speakers", TransportTypeCode::builtIn, false}, {}, true});
    hardware->addDevice({{"nameless", std::nullopt, 0, true}, {}, true});
    hardware->addInput("builtin-1", "Built-in Microphone", TransportTypeCode::builtIn);
    hardware->addInput("builtin-2", "Second Built-in", TransportTypeCode::builtIn);
    hardware->setDefaultInput("usb-mic");

    const std::vector<InputDevice> expected{{"usb-mic", "USB Microphone"},
                                            {"nameless", "Unknown"},
                                            {"builtin-1", "Built-in Microphone"},
                                            {"builtin-2", "Second Built-in"}};
    EXPECT_EQ(AudioDevices::inputDevices(*hardware), expected);
    // The speakers are built-in too and come earlier, but they are no input; of the two built-in
    // inputs the first in system order wins.
    EXPECT_EQ(AudioDevices::builtInInputUID(*hardware), "builtin-1");
    EXPECT_EQ(AudioDevices::resolveCaptureDevice(*hardware, "builtin-2"), "builtin-2");
    EXPECT_EQ(AudioDevices::resolveCaptureDevice(*hardware, "unplugged"), "usb-mic");
    EXPECT_EQ(AudioDevices::resolveCaptureDevice(*hardware, "speakers"), "usb-mic");
    EXPECT_EQ(AudioDevices::resolveCaptureDevice(*hardware, ""), "usb-mic");
    EXPECT_EQ(AudioDevices::transportType(*hardware, "unplugged"), std::nullopt);
    // Zero is the code this connected device reports and must stay distinct from nullopt, the
    // answer for a device that is not there.
    EXPECT_EQ(AudioDevices::transportType(*hardware, "nameless"), 0u);
}

} // namespace
} // namespace scrivet
