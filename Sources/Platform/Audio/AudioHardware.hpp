#pragma once
// The audio hardware seam: the input devices and their volume and mute controls, capture sessions on
// one device, and the microphone permission. The desktop's capture engine is written against it; the
// Linux implementation is libpulse (Platform/Linux), the tests use fakes on the manual clock.

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scrivet {

class WorkQueue;

// One device of the system list.
struct AudioDeviceInfo {
    std::string uid;                            // unique identifier, stable across runs
    std::optional<std::string> name;            // none when it cannot be read
    // A four-character transport code read big-endian ("blue", "bltn", "usb ", "virt": the core's
    // TransportTypeCode), 0 when the device names none, none when it does not answer.
    std::optional<std::uint32_t> transportType;
    bool hasInput = false;                      // records at least one channel
};

// One buffer as the device delivers it: interleaved 32-bit float frames in the device's format.
struct CaptureBuffer {
    std::vector<float> samples;
    double sampleRate = 0;
    std::uint32_t channels = 0;
    // Presentation time of the first frame in seconds of the host's monotonic clock; NaN when unknown.
    double ptsSeconds = std::numeric_limits<double>::quiet_NaN();
};

// A capture session with at most one device input.
//
// Thread safety: one owner calls the members, on one sequence (a unit's session queue); the handlers
// run where each says.
class AudioCaptureSession {
public:
    using BufferHandler = std::function<void(CaptureBuffer&&)>;
    using ErrorHandler = std::function<void(const std::string& message)>;

    virtual ~AudioCaptureSession() = default;
    // Makes `uid` the session's input, replacing any earlier one; with `followDefault` the input
    // moves with the system default. False when no capture input can be made for the device.
    virtual bool setInput(const std::string& uid, bool followDefault) = 0;
    virtual void removeInput() = 0;
    // Buffers go to `handler`, each posted to `queue` in capture order. An empty handler detaches:
    // called on `queue` (or with it idle), no handler call begins after it returns.
    virtual void setBufferHandler(BufferHandler handler, std::shared_ptr<WorkQueue> queue) = 0;
    // Runtime failures of the running session (device removed, server gone), on the thread that
    // notices them; set before startRunning().
    virtual void setErrorHandler(ErrorHandler handler) = 0;
    virtual bool isRunning() const = 0;
    virtual void startRunning() = 0;
    virtual void stopRunning() = 0;
};

// The input-scope controls of a device, examined on the elements 0 (main), 1 and 2.
enum class AudioControl { volume, mute };

// Thread safety: every member may be called from any thread; nothing is cached, every call reads the
// hardware state anew.
class AudioHardware {
public:
    using ListenerID = std::uint64_t;

    virtual ~AudioHardware() = default;

    // Every device of the system, outputs too, in the system's order.
    virtual std::vector<AudioDeviceInfo> devices() = 0;
    // The system's default input device, none when there is no input at all.
    virtual std::optional<std::string> defaultInputUID() = 0;
    virtual std::unique_ptr<AudioCaptureSession> makeCaptureSession() = 0;

    virtual bool hasControl(const std::string& uid, AudioControl control, int element) = 0;
    virtual bool isControlSettable(const std::string& uid, AudioControl control, int element) = 0;
    // The scalar volume 0…1, or the mute flag as 0 or 1; none when the read fails.
    virtual std::optional<float> readControl(const std::string& uid, AudioControl control, int element) = 0;
    virtual bool writeControl(const std::string& uid, AudioControl control, int element, float value) = 0;
    // Calls `listener` on `queue` whenever the mute of the element may have changed; none when the
    // system refuses the listener.
    virtual std::optional<ListenerID> addMuteListener(const std::string& uid, int element,
                                                      std::shared_ptr<WorkQueue> queue,
                                                      std::function<void()> listener) = 0;
    virtual void removeMuteListener(ListenerID id) = 0;

    // Answers once whether the application may record, on any thread.
    virtual void requestMicPermission(std::function<void(bool granted)> done) = 0;
};

} // namespace scrivet
