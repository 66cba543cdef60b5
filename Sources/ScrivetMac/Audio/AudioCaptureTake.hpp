#pragma once
// The take state of the capture engine, touched only on its sample queue (private to the engine's sources).

#include "ScrivetMac/Audio/AudioCapture.hpp"
#include "ScrivetMac/Audio/DeviceCaptureUnit.hpp"
#include "ScrivetMac/Audio/ZeroRunDetector.hpp"

#include "ScrivetCore/Audio/AnchorCarry.hpp"
#include "ScrivetCore/Audio/BackstopRing.hpp"
#include "ScrivetCore/Audio/MacBridgeDropoutRepair.hpp"
#include "ScrivetCore/Audio/PTSFeedClock.hpp"
#include "ScrivetCore/Support/Clock.hpp"

#include <optional>

namespace scrivet {

// The first-buffer deadline of a take.
struct FirstCallbackDeadlinePolicy {
    bool awaitingFirstFrame = false;
    bool rescueLaunched = false;
};

struct AudioCapture::Take {
    std::shared_ptr<DeviceCaptureUnit> primaryUnit;
    std::shared_ptr<DeviceCaptureUnit> bridgeUnit;
    std::shared_ptr<DeviceCaptureUnit> activeUnit;
    std::shared_ptr<DeviceCaptureUnit> standbyBridgeUnit;
    std::shared_ptr<DeviceCaptureUnit> rescueUnit;
    std::vector<float> samples;
    bool collecting = false;
    bool armed = false;
    ZeroRunDetector zeroDetector;
    bool isBridged = false;
    bool cutoverDone = false;
    bool btAbandoned = false;
    std::optional<double> initialStreamStartPTS;
    std::int64_t bridgeElapsed = 0;
    std::int64_t unarmedZeroSamples = 0;
    bool didFallbackToBuiltIn = false;
    FirstCallbackDeadlinePolicy noFramesPolicy;
    std::unique_ptr<Clock::Timer> noFramesTimer;
    std::unique_ptr<Clock::Timer> firedTimer; // a timer whose callback is running is kept until the next reset
    std::string activeDeviceUID;
    bool suppressedZeroFail = false;
    std::int64_t canonicalPublished = 0;
    CaptureEventSink onCaptureEvent;
    CaptureTelemetryState telemetry;
    // A bridged take: the built-in and headset identifiers (the anchor carry's key).
    std::optional<AnchorCarry::DeviceKey> bridgeDeviceKey;
    // From the cut-over until the return to the built-in microphone or the stop.
    std::shared_ptr<BackstopRing> backstopRing;
    std::unique_ptr<MacBridgeDropoutRepair> bridgeRepair;
    std::optional<PTSFeedClock> primaryClock;  // headset buffers
    std::optional<PTSFeedClock> backstopClock; // built-in buffers
    std::int64_t postCutoverSamples = 0;
};

} // namespace scrivet
