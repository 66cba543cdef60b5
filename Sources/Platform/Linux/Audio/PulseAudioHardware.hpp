#pragma once
// The audio hardware seam over libpulse (PulseAudio, or PipeWire's PulseAudio server) with a threaded
// main loop. A device is a source, its identifier the source name; monitors of outputs have no input.
// Transports come from the source's properties: device.api=bluez5 "blue", device.form_factor=internal
// "bltn", device.bus=usb "usb ", device.class=filter "virt", else 0. Element 0 is the source volume (its
// loudest channel over the normal volume) and mute; elements 1 and 2 do not exist. Mute listeners hear
// the server's change events of sources. Capture streams ask for float32le, 16,000 Hz, mono in 20 ms
// fragments (the server resamples); buffers are stamped on the monotonic clock from the stream's
// latency, NaN until the server has reported its timing, and follow on from the previous buffer while
// that estimate stays within 15 ms (CaptureTimeline.hpp). The microphone permission's request is always
// granted; whether a server answers at all is serverAnswers().

#include "Platform/Audio/AudioHardware.hpp"

#include "ScrivetCore/Support/Date.hpp"

#include <memory>

namespace scrivet {

class Clock;

// Thread safety: every member may be called from any thread.
class PulseAudioHardware final : public AudioHardware {
public:
    // Connects to the server the environment names; connected() tells whether that worked. Without a
    // server every query answers empty and no capture input can be made. `clock` gives the monotonic
    // time the buffers are stamped with; it outlives the hardware and every capture session it makes.
    explicit PulseAudioHardware(Clock& clock);
    ~PulseAudioHardware() override;
    PulseAudioHardware(const PulseAudioHardware&) = delete;
    PulseAudioHardware& operator=(const PulseAudioHardware&) = delete;

    bool connected() const;

    // Whether a sound server answers now: a fresh connection to `server` (the one the environment
    // names when null) that turns ready within `bound` of the clock, closed again at once. What the
    // microphone permission means on this desktop: any client that reaches the server may record.
    static bool serverAnswers(Clock& clock, Duration bound, const char* server = nullptr);

    std::vector<AudioDeviceInfo> devices() override;
    std::optional<std::string> defaultInputUID() override;
    std::unique_ptr<AudioCaptureSession> makeCaptureSession() override;
    bool hasControl(const std::string& uid, AudioControl control, int element) override;
    bool isControlSettable(const std::string& uid, AudioControl control, int element) override;
    std::optional<float> readControl(const std::string& uid, AudioControl control, int element) override;
    bool writeControl(const std::string& uid, AudioControl control, int element, float value) override;
    std::optional<ListenerID> addMuteListener(const std::string& uid, int element, std::shared_ptr<WorkQueue> queue,
                                              std::function<void()> listener) override;
    void removeMuteListener(ListenerID id) override;
    void requestMicPermission(std::function<void(bool granted)> done) override;

    struct Core; // the main loop, the context and the listeners (PulseAudioHardware.cpp)

private:
    std::shared_ptr<Core> core_;
};

} // namespace scrivet
