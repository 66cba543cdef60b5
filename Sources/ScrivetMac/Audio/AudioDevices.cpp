/*
 * Each query scans a fresh device list and matches on identifier, input flag or transport code.
 * resolveCaptureDevice and transportType both look up through device(), but an unknown identifier
 * ends as the system default in the first and as nullopt in the second.
 */
#include "ScrivetMac/Audio/AudioDevices.hpp"

#include "ScrivetCore/Audio/CaptureTelemetry.hpp"

namespace scrivet::AudioDevices {

std::vector<InputDevice> inputDevices(AudioHardware& hardware) {
    std::vector<InputDevice> list;
    for (const auto& device : hardware.devices()) {
        // Lookups here go by uid, so an entry without one could not be found again after being
        // listed.
        if (!device.hasInput || device.uid.empty()) continue;
        list.push_back({device.uid, device.name.value_or("Unknown")});
    }
    return list;
}

std::optional<std::string> builtInInputUID(AudioHardware& hardware) {
    for (const auto& device : hardware.devices())
        if (device.hasInput && device.transportType == TransportTypeCode::builtIn) return device.uid;
    return std::nullopt;
}

std::optional<AudioDeviceInfo> device(AudioHardware& hardware, const std::string& uid) {
    for (auto& device : hardware.devices())
        if (device.uid == uid) return std::move(device);
    return std::nullopt;
}

std::optional<std::string> resolveCaptureDevice(AudioHardware& hardware, const std::string& uid) {
    if (!uid.empty()) {
        const auto found = device(hardware, uid);
        // A device that exists but has no input also falls through to the default.
        if (found && found->hasInput) return uid;
    }
    return hardware.defaultInputUID();
}

std::optional<std::uint32_t> transportType(AudioHardware& hardware, const std::string& uid) {
    const auto found = device(hardware, uid);
    if (!found) return std::nullopt;
    return found->transportType.value_or(0);
}

} // namespace scrivet::AudioDevices
