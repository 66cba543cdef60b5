#pragma once
// The device queries of capture over the audio hardware seam: the input list, the built-in microphone,
// the device to open for a preference, transports and the microphone permission. Nothing is cached:
// every call reads the hardware anew, so devices plugged in between takes are seen at the next take.
//
// Thread safety: stateless; callable from any thread.

#include "Platform/Audio/AudioHardware.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace scrivet {

struct InputDevice {
    std::string uid;
    std::string name;
    bool operator==(const InputDevice&) const = default;
};

namespace AudioDevices {

// The devices with input, in the system's order; a device whose name cannot be read is "Unknown".
std::vector<InputDevice> inputDevices(AudioHardware& hardware);
// The first device with input whose transport is built-in.
std::optional<std::string> builtInInputUID(AudioHardware& hardware);
// The device of that identifier, when it exists.
std::optional<AudioDeviceInfo> device(AudioHardware& hardware, const std::string& uid);
// The device to open: the preferred one when it is given and exists, else the system default input.
std::optional<std::string> resolveCaptureDevice(AudioHardware& hardware, const std::string& uid);
// The transport-type code of a device (0 when it does not say), none when no such device exists.
std::optional<std::uint32_t> transportType(AudioHardware& hardware, const std::string& uid);

} // namespace AudioDevices
} // namespace scrivet
