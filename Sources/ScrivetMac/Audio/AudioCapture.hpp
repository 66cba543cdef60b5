#pragma once
// The capture engine: records one take at a time from the chosen input into canonical audio (16 kHz
// mono float) and returns its canonical WAV data at stop. It drives capture units (DeviceCaptureUnit):
// one for an ordinary take; for a Bluetooth input the take starts on the built-in microphone and a
// second unit waits for the headset (the hand-over ends after 4 s of built-in audio or a headset
// error); a built-in rescue unit when nothing arrives within 4 s, and an abort at the second deadline;
// a zero-run watchdog with recovery; a fall back to the built-in microphone for a Bluetooth input that
// stays silent. Audio and incidents reach the owner through the callbacks below.
//
// When the headset delivers its first buffer with signal the take cuts over: the built-in head and the
// headset audio are joined by the seam, and the built-in microphone stays on as the backstop whose
// audio patches the headset's dropouts (MacBridgeDropoutRepair); when the repair gives up on the
// headset, the built-in microphone takes over again. Each such take writes one repair line.
//
// Files: AudioCapture.cpp (start, stop, sinks, frame handling), AudioCaptureGuards.cpp (first-buffer
// deadline and rescue, zero input and fallback, hand-over end and unit errors), AudioCaptureCutover.cpp
// (the cut-over, the repair's frames and delivery, the return to the built-in microphone, the repair line).
//
// Thread safety: start(), stop(), the preferred device and the callbacks belong to the main thread (the
// callbacks are set before the first take). Every buffer and all take state live on the serial sample
// queue; onSamples, onCanonicalSamples and the capture event sink run there synchronously and must
// return quickly. Notices are posted to the main queue and dropped when the engine is gone by then.
// takeGeneration(), isBridgedTake() and engageOutcome() may be read from any thread.

#include "ScrivetMac/Audio/AudioDevices.hpp"
#include "ScrivetMac/Audio/CaptureEvents.hpp"

#include "ScrivetCore/Audio/AnchorCarry.hpp"
#include "ScrivetCore/Audio/CaptureStop.hpp"
#include "ScrivetCore/Audio/CaptureTelemetry.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace scrivet {

class AudioHardware;
class Clock;
class MainQueue;
class OpaqueDeviceKey;
class QaHoleInjector;
class SerialQueue;

// No input device at start: domain "AudioCapture", code 1.
struct AudioCaptureError : std::runtime_error {
    AudioCaptureError() : std::runtime_error("no input device") {}
    static constexpr const char* domain = "AudioCapture";
    static constexpr int code = 1;
};

class AudioCapture {
public:
    static constexpr double targetSampleRate = 16'000;
    static constexpr std::int64_t armFallbackSamples = 64'000;
    static constexpr std::int64_t handOverWindowSamples = 64'000;
    static constexpr double noFramesDeadlineSeconds = 4.0;
    static constexpr std::int64_t seamFadeSamples = 192;
    static constexpr std::int64_t backstopCapacitySamples = 56'000;
    // The take's samples keep one buffer of this many (30 s) from take to take, so that a take appends
    // into it instead of growing a fresh one by doublings; a longer take's grown buffer goes at its stop.
    static constexpr std::size_t keptSampleCapacity = 480'000;
    static constexpr const char* silentInputMessage = "input went silent and couldn't be recovered (muted by another app?)";

    // How stop treats the take: kept (too short below its minimum) or discarded.
    using StopDisposition = CaptureStop::Disposition;

    struct Dependencies {
        std::shared_ptr<AudioHardware> hardware;
        Clock* clock = nullptr;         // required; outlives the capture
        MainQueue* mainQueue = nullptr; // required
        // The device-pair keys of the telemetry lines (one per process).
        std::shared_ptr<OpaqueDeviceKey> deviceKeys;
        // Receives each take's "take_summary v=1" line; the capture log when absent.
        std::function<void(const std::string& line)> telemetrySink;
        // Reads the test-hole request ("scrivet.qa.hole"); none when absent.
        std::function<std::string()> qaHoleRequest;
        // The anchors carried between bridged takes; the process-wide one when absent.
        std::shared_ptr<AnchorCarry> anchorCarry;
        // Receives each repaired take's "dropout_repair" line; the repair log when absent.
        std::function<void(const std::string& line)> repairSink;
    };
    static std::shared_ptr<AudioCapture> make(Dependencies dependencies);
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // Begins a take; throws AudioCaptureError when no input device exists (a running take keeps running).
    void start();
    // Ends the take and returns its canonical WAV data in every case.
    std::string stop(StopDisposition disposition, CaptureTakeOutcome outcome);

    std::uint64_t takeGeneration() const;
    // The headset-start outcome of the last finished take, none before its stop.
    std::optional<CaptureEngageOutcome> engageOutcome() const;
    // Whether the take started last began on the built-in microphone for a Bluetooth input; decided and
    // published by start() before its units start.
    bool isBridgedTake() const;
    void setPreferredDeviceUID(std::string uid) { preferredDeviceUID_ = std::move(uid); }
    const std::string& preferredDeviceUID() const { return preferredDeviceUID_; }

    // The sink becomes the capture event sink; during a take the audio captured so far is replayed into
    // it first, so every sample reaches it exactly once. Both run synchronously on the sample queue.
    void installCaptureEventSinkAndReplayExisting(CaptureEventSink sink);
    void setCaptureEventSink(CaptureEventSink sink); // without replay
    void clearCaptureEventSink();

    std::vector<InputDevice> inputDevices() const;
    void requestMicPermission(std::function<void(bool granted)> done) const;

    // Runs what the units' session queues and the sample queue hold now, twice over (work of one
    // queue may queue work on another): tests and the headless record mode.
    void settle();
    // The capacity of the sample buffer kept between takes (for tests; main thread).
    std::size_t heldSampleCapacity() const;

    // Sample queue, synchronously.
    std::function<void(std::span<const float> buffer)> onSamples;
    std::function<void(std::span<const float> published)> onCanonicalSamples;
    // Main queue.
    std::function<void()> onArmed;
    std::function<void(const std::string& message)> onRuntimeError;
    std::function<void()> onDeviceFallback;
    std::function<void(std::uint64_t generation)> onNoFramesFallback;
    std::function<void(std::uint64_t generation)> onNoFramesAbort;

    struct Take; // the take state of the sample queue (AudioCapture.cpp)

private:
    explicit AudioCapture(Dependencies dependencies);
    std::shared_ptr<class DeviceCaptureUnit> makeUnit(const std::string& tag, const std::string& uid);
    void postMain(std::function<void(AudioCapture&)> work);
    // Posts a call of one of the main-thread callbacks, when it is set by then.
    template <class... Args>
    void notify(std::function<void(Args...)> AudioCapture::*callback, std::decay_t<Args>... args) {
        postMain([callback, args...](AudioCapture& engine) {
            if (engine.*callback) (engine.*callback)(args...);
        });
    }

    // Sample queue.
    void takeReset(const std::string& effectiveUID, std::uint64_t generation, std::shared_ptr<DeviceCaptureUnit> primary,
                   std::shared_ptr<DeviceCaptureUnit> bridge, std::optional<AnchorCarry::DeviceKey> bridgeKey,
                   std::vector<float> spareSamples);
    void handleFrame(DeviceCaptureUnit& unit, std::vector<float>&& samples, double ptsSeconds, bool hasSignal,
                     std::uint64_t arrivalNanos);
    void processActiveFrame(DeviceCaptureUnit& unit, const std::vector<float>& samples, double ptsSeconds, bool hasSignal);
    std::string firstBufferLine(const DeviceCaptureUnit& unit, double ptsSeconds, std::uint64_t arrivalNanos) const;
    void rawSideObservers(DeviceCaptureUnit& unit, const std::vector<float>& samples, bool hasSignal);
    void emitAudio(const std::vector<float>& samples, double ptsSeconds);
    void emit(const CaptureDurabilityEvent& event);
    void publishCanonicalTail();
    bool handOverPending() const;
    void endFirstFrameWait();
    // AudioCaptureGuards.cpp
    void scheduleNoFramesDeadline(std::uint64_t generation);
    void noFramesDeadlineFired(std::uint64_t generation);
    void promoteRescueUnit();
    void switchActiveToBuiltIn();
    void abandonHandOverAtWindow(const std::vector<float>& samples, double ptsSeconds);
    void handleUnitError(DeviceCaptureUnit& unit, const std::string& message);
    // AudioCaptureCutover.cpp
    void performCutover(double cutoverPTS, const std::vector<float>& firstBluetoothSamples);
    void processHeadsetFrame(DeviceCaptureUnit& unit, std::vector<float>& samples, double ptsSeconds, bool hasSignal);
    void processBackstopFrame(const std::vector<float>& samples, double ptsSeconds);
    void driveRepair();
    void deliverRepaired(std::span<const float> samples, std::int64_t startNanos);
    void promoteRepairToBuiltIn();
    void finishRepair();
    void discardRepair();
    void logRepairSummary();
    std::int64_t frameNanos(double ptsSeconds) const;

    void sendTelemetry(const std::string& line) const;

    std::shared_ptr<AudioHardware> hardware_;
    Clock& clock_;
    MainQueue& mainQueue_;
    std::shared_ptr<OpaqueDeviceKey> deviceKeys_;
    std::function<void(const std::string&)> telemetrySink_;
    std::shared_ptr<AnchorCarry> anchorCarry_; // set at the first cut-over when not given
    std::function<void(const std::string&)> repairSink_;
    std::shared_ptr<SerialQueue> sampleQueue_;
    std::unique_ptr<QaHoleInjector> qaInjector_; // sample queue
    std::unique_ptr<Take> take_;

    // Main thread.
    std::string preferredDeviceUID_;
    std::shared_ptr<DeviceCaptureUnit> primaryUnit_;
    std::shared_ptr<DeviceCaptureUnit> bridgeUnit_;
    std::vector<std::weak_ptr<DeviceCaptureUnit>> stoppedUnits_; // for settle(): teardowns may still run
    std::vector<float> spareSamples_; // the last take's emptied sample buffer, handed to the next take's start

    mutable std::mutex flagsMutex_; // the three values below, each read and written alone
    bool runningFlag_ = false;
    bool bridgedTake_ = false;
    std::uint64_t takeGeneration_ = 0;
    std::optional<CaptureEngageOutcome> engageOutcome_; // under flagsMutex_

    // Last: what the sample queue runs (the units' frames, the deadline, the take's set-up) and the
    // notices posted to the main queue find the engine through these; the destructor ends the sample
    // queue's on that queue.
    WeakFactory<AudioCapture> sampleWeak_;
    WeakFactory<AudioCapture> mainWeak_;
};

} // namespace scrivet
