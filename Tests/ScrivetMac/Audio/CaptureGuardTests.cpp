// The engine's guards on the fake hardware and the manual clock: the first-buffer deadline and the
// built-in rescue, zero runs, volume and mute recovery, and the fall back of a silent Bluetooth input.
#include "CaptureFixture.hpp"

#include <thread>

namespace scrivet::test {
namespace {

using namespace std::chrono_literals;

// Each test plugs in fake inputs, starts a take, then moves the manual clock or feeds buffers and
// compares the notices, device controls and log lines that result. Deadlines run on the clock,
// while a zero run is counted from the samples, 50 buffers to the second. The constructor builds
// an engine on the fixture's first hardware, so a test that swaps the hardware has to call
// makeCapture again to get an engine on the new one.
class CaptureGuardTest : public CaptureFixture {
protected:
    CaptureGuardTest() { makeCapture(); }
    std::string generation() const { return std::to_string(capture->takeGeneration()); }
};

TEST_F(CaptureGuardTest, ASilentDeviceIsRescuedAt4sAndTheTakeAbortsAt8sWhenTheRescueIsSilentToo) {
    hardware->addInput("builtin", "Built-in Microphone", builtInCode);
    hardware->addInput("usb-mic", "USB Microphone", usbCode);
    startTake("usb-mic");
    advance(3999ms);
    EXPECT_EQ(hardware->runningInputs(), std::vector<std::string>{"usb-mic"});
    advance(1ms);
    // The silent device keeps running beside the rescue. No notice goes out yet; the rescue is
    // announced when its first buffer arrives, as the next test shows.
    EXPECT_EQ(hardware->runningInputs(), (std::vector<std::string>{"usb-mic", "builtin"}));
    EXPECT_TRUE(logged("AudioCapture: no frames from the input device in 4s — launching built-in rescue (D-343)"));
    EXPECT_TRUE(notices.empty());
    advance(4s);
    EXPECT_EQ(notices, std::vector<std::string>{"abort:" + generation()});
}

TEST_F(CaptureGuardTest, ARescueThatDeliversCarriesTheTakeAndTheSilentDeviceIsIgnored) {
    hardware->addInput("builtin", "Built-in Microphone", builtInCode);
    hardware->addInput("usb-mic", "USB Microphone", usbCode);
    startTake("usb-mic");
    advance(4s);
    // One buffer of zeros is enough to announce the rescue but not to arm the take; that needs a
    // non-zero sample, which the next feed brings.
    feed("builtin", 1, 0);
    EXPECT_EQ(notices, std::vector<std::string>{"rescue:" + generation()});
    feed("builtin", 2, 0.2f);
    feed("usb-mic", 5, 0.9f); // late buffers of the silent device
    EXPECT_EQ(notices, (std::vector<std::string>{"rescue:" + generation(), "armed"}));
    advance(10s); // the second deadline was cancelled by the rescue's first buffer
    EXPECT_EQ(notices.size(), 2u);
    const auto wav = capture->stop(CaptureStop::Keep{0}, CaptureTakeOutcome::completed);
    // 44 bytes of WAV header and 2 bytes for each sample of the three builtin buffers: 44 + 2 * 3
    // * 320 = 1964. The silent first buffer counts, while the five from usb-mic would have added
    // 3200 bytes.
    EXPECT_EQ(wav.size(), 44 + 2 * 3 * bufferSamples);
}

TEST_F(CaptureGuardTest, WithoutADistinctBuiltInTheFirstDeadlineAborts) {
    struct Case {
        const char* name;
        bool builtIn;
        const char* chosen;
    };
    // In the first case the built-in is itself the silent device, and the USB microphone beside it
    // is not tried; in the second there is no built-in to launch. Both abort at 4 s instead of 8
    // s.
    for (const Case& c : {Case{"built-in chosen", true, "builtin"}, Case{"no built-in at all", false, "usb-mic"}}) {
        SCOPED_TRACE(c.name);
        hardware = std::make_shared<testsupport::FakeAudioHardware>();
        if (c.builtIn) hardware->addInput("builtin", "Built-in Microphone", builtInCode);
        hardware->addInput("usb-mic", "USB Microphone", usbCode);
        notices.clear();
        makeCapture();
        startTake(c.chosen);
        advance(4s);
        EXPECT_EQ(notices, std::vector<std::string>{"abort:" + generation()});
        EXPECT_EQ(hardware->runningInputs(), std::vector<std::string>{c.chosen});
        capture->stop(CaptureStop::Discard{}, CaptureTakeOutcome::cancelled);
    }
}

TEST_F(CaptureGuardTest, SilentBuffersCountAsDeliveredAndAStoppedTakesDeadlineDoesNothing) {
    hardware->addInput("builtin", "Built-in Microphone", builtInCode);
    startTake("builtin");
    feed("builtin", 1, 0);
    // The buffer of zeros has cancelled the deadline, so 10 s, past both the 4 s and the 8 s mark,
    // bring no notice.
    advance(10s);
    EXPECT_TRUE(notices.empty());
    startTake("builtin");
    capture->stop(CaptureStop::Discard{}, CaptureTakeOutcome::cancelled);
    advance(10s);
    EXPECT_TRUE(notices.empty());
}

TEST_F(CaptureGuardTest, ZeroRunsOnHealthyControlsAreSilenceUntilAMuteShowsInterference) {
    hardware->addInput("builtin", "Built-in Microphone", builtInCode);
    startTake("builtin");
    feed("builtin", 1, 0.3f);
    feed("builtin", 300, 0); // 6 s of exact zeros
    // 300 buffers of 320 samples are 96000 samples, 6 s at 16 kHz. Recovery is tried at seconds 1
    // to 5, and second 6 brings the verdict, here silence because the controls were healthy.
    EXPECT_EQ(loggedCount("zero-signal recovery attempted on the active device"), 5u);
    EXPECT_TRUE(logged("sustained exact-zero input with healthy controls — treating as silence"));
    EXPECT_EQ(notices, std::vector<std::string>{"armed"});
    feed("builtin", 100, 0);
    EXPECT_EQ(loggedCount("zero-signal recovery attempted"), 5u);

    hardware->muteFromOutside("builtin", 0);
    settle();
    EXPECT_EQ(hardware->control("builtin", AudioControl::mute, 0), 0.0f);
    // The mute was undone, yet it shows that something interferes, so the very next zero buffer
    // overturns the verdict without another 6 s.
    feed("builtin", 1, 0);
    EXPECT_TRUE(logged("interference observed after a suppressed zero-fail — aborting"));
    EXPECT_EQ(notices, (std::vector<std::string>{"armed", std::string("runtime:") + AudioCapture::silentInputMessage}));
}

TEST_F(CaptureGuardTest, AMidTakeMuteIsUndoneNotReappliedAndMakesALaterZeroRunAFailure) {
    hardware->addInput("builtin", "Built-in Microphone", builtInCode);
    startTake("builtin");
    feed("builtin", 1, 0.3f);
    hardware->muteFromOutside("builtin", 0);
    settle();
    EXPECT_EQ(hardware->control("builtin", AudioControl::mute, 0), 0.0f);
    EXPECT_TRUE(logged("AudioCapture[mic]: counter-unmute (mute flipped mid-take) element 0 — external mute during take (D-096)"));
    // Here the mute comes before the zeros, so the same 6 s end in an error and not in silence.
    feed("builtin", 300, 0);
    EXPECT_TRUE(logged("AudioCapture: input stuck at exact zero — recovery failed (D-096)"));
    EXPECT_EQ(notices.back(), std::string("runtime:") + AudioCapture::silentInputMessage);
    capture->stop(CaptureStop::Keep{0}, CaptureTakeOutcome::completed);
    settle();
    // The take began unmuted, so teardown leaves the mute off and does not bring back the one set
    // mid-take.
    EXPECT_EQ(hardware->control("builtin", AudioControl::mute, 0), 0.0f);
    EXPECT_EQ(hardware->listenerCount(), 0u);
}

TEST_F(CaptureGuardTest, AMuteFoundAtStartIsClearedForTheTakeAndRestoredAfter) {
    hardware->addInput("builtin", "Built-in Microphone", builtInCode);
    hardware->setControl("builtin", AudioControl::mute, 0, {true, 1, false});
    startTake("builtin");
    EXPECT_EQ(hardware->control("builtin", AudioControl::mute, 0), 0.0f);
    EXPECT_TRUE(logged("AudioCapture[mic]: input was muted — unmuted element 0 for the take"));
    capture->stop(CaptureStop::Keep{0}, CaptureTakeOutcome::completed);
    settle();
    EXPECT_EQ(hardware->control("builtin", AudioControl::mute, 0), 1.0f);
}

TEST_F(CaptureGuardTest, LowVolumesAreRaisedForTheTakeAndRestoredOnlyWhenAllAreLow) {
    struct Case {
        float element0, element1;
        bool raised;
    };
    // One element that is loud enough leaves the others alone: 0.9 protects 0.5, and 0.8 protects
    // even 0.1. With 0.5 and 0.7 both are raised, so 0.7 still counts as low and 0.8 does not.
    for (const Case& c : {Case{0.5f, 0.9f, false}, Case{0.5f, 0.7f, true}, Case{0.8f, 0.1f, false}}) {
        SCOPED_TRACE(std::to_string(c.element0) + "/" + std::to_string(c.element1));
        hardware = std::make_shared<testsupport::FakeAudioHardware>();
        hardware->addInput("builtin", "Built-in Microphone", builtInCode, c.element0);
        hardware->setControl("builtin", AudioControl::volume, 1, {true, c.element1, false});
        makeCapture();
        startTake("builtin");
        const float during0 = hardware->control("builtin", AudioControl::volume, 0);
        const float during1 = hardware->control("builtin", AudioControl::volume, 1);
        EXPECT_EQ(during0, c.raised ? 1.0f : c.element0);
        EXPECT_EQ(during1, c.raised ? 1.0f : c.element1);
        capture->stop(CaptureStop::Keep{0}, CaptureTakeOutcome::completed);
        settle();
        EXPECT_EQ(hardware->control("builtin", AudioControl::volume, 0), c.element0);
        EXPECT_EQ(hardware->control("builtin", AudioControl::volume, 1), c.element1);
        // Two writes raise the elements and two restore them, 4 in all; a take that raises nothing
        // must not write at all.
        EXPECT_EQ(hardware->writes().size(), c.raised ? 4u : 0u);
    }
    EXPECT_TRUE(logged("AudioCapture[mic]: input volume 0.70 → 1.0 on 2 element(s)"));
}

// A take superseded at once, or an engine let go during a take, still gives the volume back, and the
// next take reads the volume the user set, not the raised one.
TEST_F(CaptureGuardTest, ASupersededOrAbandonedTakeRestoresTheVolumeBeforeTheNextReadsIt) {
    hardware->addInput("builtin", "Built-in Microphone", builtInCode, 0.5f);
    capture->setPreferredDeviceUID("builtin");
    // Five starts with no settle between them supersede one another. If a take read the volume
    // before its predecessor restored 0.5, it would take 1.0 for the user's setting and write that
    // back at the end.
    for (int i = 0; i < 5; ++i) capture->start();
    settle();
    EXPECT_EQ(hardware->control("builtin", AudioControl::volume, 0), 1.0f);
    capture->stop(CaptureStop::Keep{0}, CaptureTakeOutcome::completed);
    settle();
    EXPECT_EQ(hardware->control("builtin", AudioControl::volume, 0), 0.5f);

    capture->start();
    settle();
    EXPECT_EQ(hardware->control("builtin", AudioControl::volume, 0), 1.0f);
    capture.reset(); // the engine goes while its take runs; its units restore on their own queues
    // With the engine gone there is nothing left to settle, so the restore is awaited in real
    // time, up to about 10 s. Running out of tries fails nothing here; the check after the loop
    // does.
    for (int i = 0; i < 10'000 && hardware->control("builtin", AudioControl::volume, 0) != 0.5f; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(hardware->control("builtin", AudioControl::volume, 0), 0.5f);
}

TEST_F(CaptureGuardTest, AZeroRunAfterTheVolumeHadToBeRaisedIsAFailure) {
    hardware->addInput("builtin", "Built-in Microphone", builtInCode);
    startTake("builtin");
    // Someone turns the input down during the take; the watchdog's recovery raises it again.
    hardware->setControl("builtin", AudioControl::volume, 0, {true, 0.1f, false});
    // Having had to raise the volume counts as interference, so the 6 s of zeros end in an error
    // where healthy controls would have meant silence.
    feed("builtin", 300, 0);
    EXPECT_EQ(hardware->control("builtin", AudioControl::volume, 0), 1.0f);
    EXPECT_EQ(notices, std::vector<std::string>{std::string("runtime:") + AudioCapture::silentInputMessage});
    capture->stop(CaptureStop::Keep{0}, CaptureTakeOutcome::completed);
    settle();
    // Teardown writes back what the take began with, not what it found later.
    EXPECT_EQ(hardware->control("builtin", AudioControl::volume, 0), 1.0f);
}

TEST_F(CaptureGuardTest, OnlyASilentBluetoothInputMovesToTheBuiltInMicrophone) {
    // USB: nothing visible changes, the take stays on the USB device.
    hardware->addInput("usb-mic", "USB Microphone", usbCode);
    hardware->addInput("builtin", "Built-in Microphone", builtInCode);
    startTake("usb-mic");
    feed("usb-mic", 200, 0);
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(hardware->runningInputs(), std::vector<std::string>{"usb-mic"});
    capture->stop(CaptureStop::Keep{0}, CaptureTakeOutcome::completed);

    // Bluetooth without a built-in microphone at start (no bridge), one that appears during the take.
    hardware = std::make_shared<testsupport::FakeAudioHardware>();
    hardware->addInput("headset", "Headset", bluetoothCode);
    makeCapture();
    startTake("headset");
    EXPECT_FALSE(capture->isBridgedTake());
    // 2 s of zeros with no built-in to go to leave the take on the headset; the next 2 s, with one
    // plugged in, move it. The built-in must therefore be looked up during the take, not just at
    // its start.
    feed("headset", 100, 0);
    hardware->addInput("builtin", "Built-in Microphone", builtInCode);
    feed("headset", 100, 0);
    EXPECT_EQ(notices, std::vector<std::string>{"fallback"});
    EXPECT_TRUE(logged("AudioCapture[mic]: reconfiguring onto the built-in mic"));
    EXPECT_EQ(hardware->runningInputs(), std::vector<std::string>{"builtin"});
    feed("builtin", 1, 0.4f);
    // The move itself does not arm the take; the first non-zero sample from the new device does.
    EXPECT_EQ(notices, (std::vector<std::string>{"fallback", "armed"}));
    capture->stop(CaptureStop::Keep{0}, CaptureTakeOutcome::completed);
    EXPECT_NE(telemetry.back().find("route_end=builtin"), std::string::npos) << telemetry.back();
}

} // namespace
} // namespace scrivet::test
