// The capture engine's guards: the first-buffer deadline and the built-in rescue, the fall back of a
// silent Bluetooth input, the end of a pending hand-over, and the errors of the units.
#include "ScrivetMac/Audio/AudioCapture.hpp"

#include "ScrivetMac/Audio/AudioCaptureTake.hpp"
#include "ScrivetMac/Audio/CaptureLog.hpp"

#include "ScrivetCore/Support/WorkQueue.hpp"

#include <chrono>

namespace scrivet {

// Arms a single timer on the sample queue. The callback holds the engine weakly and carries the
// take's generation, so it does nothing once the engine is gone and can recognise a later take.
void AudioCapture::scheduleNoFramesDeadline(std::uint64_t generation) {
    // Drops any earlier timer. When called from a firing timer, that handle has already moved to
    // firedTimer, so the running callback is not destroyed here.
    take_->noFramesTimer.reset();
    const auto delay = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(noFramesDeadlineSeconds));
    take_->noFramesTimer = clock_.schedule(delay, std::nullopt, *sampleQueue_, [weak = sampleWeak_.weak(), generation] {
        if (auto* engine = weak.get()) engine->noFramesDeadlineFired(generation);
    });
}

// Works in two stages: on a non-built-in input the first expiry, at 4 s, launches the rescue, and
// a second one 4 s later aborts if still no frame came. A take already on the built-in microphone
// aborts at the first expiry.
void AudioCapture::noFramesDeadlineFired(std::uint64_t generation) {
    auto& take = *take_;
    // Ignores a timer that outlived its take, by the collecting flag or by the generation.
    if (!take.collecting || generation != takeGeneration()) return;
    // The handle of the timer that is firing stays alive until the take's next reset.
    take.firedTimer = std::move(take.noFramesTimer);
    const auto builtIn = AudioDevices::builtInInputUID(*hardware_);
    // Having no built-in input counts as being on it, because there is nothing to rescue with.
    // This also guarantees that builtIn holds a value when the rescue unit is made.
    const bool activeIsBuiltIn = !builtIn || *builtIn == take.activeDeviceUID;
    if (!take.noFramesPolicy.awaitingFirstFrame) return;
    if (activeIsBuiltIn || take.noFramesPolicy.rescueLaunched) {
        take.noFramesPolicy.awaitingFirstFrame = false;
        captureLog().info("AudioCapture: no frames from any input device — aborting the take (D-343)");
        notify(&AudioCapture::onNoFramesAbort, generation);
        return;
    }
    // Set before the deadline is scheduled again, so that the next expiry takes the abort branch
    // instead of launching another rescue.
    take.noFramesPolicy.rescueLaunched = true;
    take.didFallbackToBuiltIn = true;
    take.rescueUnit = makeUnit("rescue", *builtIn);
    take.rescueUnit->start();
    scheduleNoFramesDeadline(generation);
    captureLog().info("AudioCapture: no frames from the input device in " +
                      std::to_string(int(noFramesDeadlineSeconds)) + "s — launching built-in rescue (D-343)");
}

void AudioCapture::promoteRescueUnit() {
    auto& take = *take_;
    // Later calls return here once the rescue unit is active, so the notice is posted once.
    if (take.rescueUnit == take.activeUnit) return;
    take.activeUnit = take.rescueUnit;
    if (const auto builtIn = AudioDevices::builtInInputUID(*hardware_)) take.activeDeviceUID = *builtIn;
    // Arming and the silence counts start afresh, since they describe the input that delivered
    // nothing.
    take.armed = false;
    take.zeroDetector.reset();
    take.unarmedZeroSamples = 0;
    const std::uint64_t generation = takeGeneration();
    captureLog().info("AudioCapture: built-in rescue delivering — the take continues on the built-in mic (D-343)");
    notify(&AudioCapture::onNoFramesFallback, generation);
}

// Moves the same active unit to the built-in device by reconfiguring it, unlike promoteRescueUnit,
// which swaps units.
void AudioCapture::switchActiveToBuiltIn() {
    auto& take = *take_;
    const auto builtIn = AudioDevices::builtInInputUID(*hardware_);
    if (!take.activeUnit || !builtIn) return;
    // Only a Bluetooth input moves; any other device stays where it is, and nothing is announced then.
    const auto transport = AudioDevices::transportType(*hardware_, take.activeDeviceUID);
    if (!TransportTypeCode::isBluetooth(transport) || take.activeDeviceUID == *builtIn) {
        captureLog().info("AudioCapture: no audio from the active mic in time — not a Bluetooth mic, staying on it");
        return;
    }
    take.telemetry.routeEnd = CaptureRouteEnd::builtIn;
    take.armed = false;
    take.zeroDetector.reset();
    take.unarmedZeroSamples = 0;
    // The recorded start belongs to the Bluetooth stream and does not fit the built-in one.
    take.initialStreamStartPTS.reset();
    take.activeDeviceUID = *builtIn;
    captureLog().info("AudioCapture: no audio from the active Bluetooth mic in time — falling back to built-in mic");
    notify(&AudioCapture::onDeviceFallback);
    take.activeUnit->reconfigure(*builtIn);
}

void AudioCapture::abandonHandOverAtWindow(const std::vector<float>& samples, double ptsSeconds) {
    auto& take = *take_;
    // Marks the hand-over as given up. The resolved event goes out before this buffer's audio, so
    // a sink learns the outcome first.
    take.btAbandoned = true;
    take.telemetry.abandonBridge();
    emit(CaptureBridgeResolvedEvent{});
    emitAudio(samples, ptsSeconds);
    captureLog().info("AudioCapture: Bluetooth stream never delivered audio in time — staying on built-in mic");
    notify(&AudioCapture::onDeviceFallback);
}

// The response depends on the unit's present role. An error from a unit in none of these roles,
// such as a rescue unit not yet promoted, is ignored.
void AudioCapture::handleUnitError(DeviceCaptureUnit& unit, const std::string& message) {
    auto& take = *take_;
    if (!take.collecting) return;
    // The built-in unit counts as the backstop only while the repair exists. After a return to the
    // built-in microphone the repair is gone, so the same unit's error reaches the next branch and
    // is reported to the owner.
    if (take.cutoverDone && take.bridgeRepair && &unit == take.primaryUnit.get()) {
        // The backstop is gone: the take goes on on the headset, its later dropouts unrepaired.
        take.bridgeRepair->setBackstopState(MacBridgeDropoutRepair::Backstop::disabled);
        take.bridgeRepair->setVerifiedAnchor(std::nullopt);
    } else if (&unit == take.activeUnit.get()) {
        notify(&AudioCapture::onRuntimeError, message);
    } else if (&unit == take.standbyBridgeUnit.get() && handOverPending()) {
        take.btAbandoned = true;
        take.telemetry.abandonBridge();
        emit(CaptureBridgeResolvedEvent{});
        captureLog().info("AudioCapture: Bluetooth bridge session error before cutover — staying on built-in (" + message + ")");
        notify(&AudioCapture::onDeviceFallback);
    }
}

} // namespace scrivet
