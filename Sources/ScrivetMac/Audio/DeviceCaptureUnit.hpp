#pragma once
// One input device recorded for one take on behalf of the capture engine: a capture session opened on
// the unit's own serial session queue, buffers converted to canonical audio on the engine's sample
// queue, and the device guards of a take (a low volume raised and mutes cleared for the take and
// restored at teardown, a mute set mid-take undone, recovery after a zero run, a move of a Bluetooth
// device onto the built-in microphone). A stopped unit is never restarted.
//
// Thread safety: start(), stop(), requestRecover() and reconfigure() may be called from any thread and
// hop to the session queue; buffers are handled on the sample queue; zeroRunAnomaly is an atomic shared
// by the two. The handlers are set by the engine before start().

#include "Platform/Audio/AudioHardware.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scrivet {

class CanonicalConverter;
class Clock;
class SerialQueue;

class DeviceCaptureUnit : public std::enable_shared_from_this<DeviceCaptureUnit> {
public:
    using FrameHandler = std::function<void(DeviceCaptureUnit& unit, std::vector<float>&& samples, double ptsSeconds,
                                            bool hasSignal, std::uint64_t arrivalNanos)>;
    using SessionErrorHandler = std::function<void(DeviceCaptureUnit& unit, const std::string& message)>;
    using SessionOpenedHandler = std::function<void(DeviceCaptureUnit& unit, std::uint64_t uptimeNanos)>;

    // `tag` is "built-in", "bluetooth", "mic" or "rescue"; an empty `preferredUID` opens the system default.
    static std::shared_ptr<DeviceCaptureUnit> make(std::string tag, std::string preferredUID,
                                                   std::shared_ptr<AudioHardware> hardware,
                                                   std::shared_ptr<SerialQueue> sampleQueue,
                                                   Clock& clock);
    ~DeviceCaptureUnit();
    DeviceCaptureUnit(const DeviceCaptureUnit&) = delete;
    DeviceCaptureUnit& operator=(const DeviceCaptureUnit&) = delete;

    void start();
    void stop();
    void requestRecover();
    void reconfigure(std::string builtInUID);

    const std::string& tag() const { return tag_; }
    const std::string& preferredUID() const { return preferredUID_; }
    bool zeroRunAnomaly() const { return zeroRunAnomaly_.load(); }
    void clearZeroRunAnomaly() { zeroRunAnomaly_.store(false); }
    // Runs what the session queue holds now (tests, and the engine's settle()).
    void settleSessionQueue();

    FrameHandler onFrame;
    SessionErrorHandler onSessionError;
    SessionOpenedHandler onSessionOpened;

private:
    struct SavedVolume {
        std::string uid;
        int element;
        float volume;
    };
    struct SavedMute {
        std::string uid;
        int element;
    };

    DeviceCaptureUnit(std::string tag, std::string preferredUID, std::shared_ptr<AudioHardware> hardware,
                      std::shared_ptr<SerialQueue> sampleQueue, Clock& clock);
    void onSessionQueue(std::function<void(DeviceCaptureUnit&)> work);
    void configureSession(const std::string& uid);
    void captureOutput(CaptureBuffer&& buffer);
    void runtimeError(const std::string& message);
    void teardownGuards();

    // Device guards, on the session queue.
    std::map<int, float> snapshotInputVolumes(const std::string& uid);
    bool boostInputVolume(const std::string& uid);
    void clearInputMute(const std::string& uid);
    void installMuteListener(const std::string& uid);
    void removeMuteListener();
    void restoreInputVolumes();
    void restoreInputMutes();
    void counterUnmute(const std::string& uid, const std::string& reason);
    void recoverInputSignal();

    std::string tag_;
    std::string preferredUID_;
    std::shared_ptr<AudioHardware> hardware_;
    std::unique_ptr<AudioCaptureSession> session_;
    std::shared_ptr<SerialQueue> sessionQueue_;
    std::shared_ptr<SerialQueue> sampleQueue_;
    Clock& clock_;
    // Session queue.
    std::vector<SavedVolume> savedInputVolumes_;
    std::vector<SavedMute> savedInputMutes_;
    std::map<int, float> baselineInputVolumes_;
    std::optional<std::string> deviceUID_;
    std::optional<std::string> muteListenerDevice_;
    std::vector<std::pair<int, AudioHardware::ListenerID>> muteListenerEntries_;
    // Sample queue.
    std::unique_ptr<CanonicalConverter> converter_;
    // Shared.
    std::atomic<bool> zeroRunAnomaly_{false};
    std::atomic<bool> runningFlag_{false};
};

} // namespace scrivet
