/*
 * Prints the input devices of the hardware the context makes; with no factory, or a null result,
 * the loop is skipped and the status is still success.
 */
#include "ScrivetMac/DevModes/InputDeviceList.hpp"

#include "ScrivetMac/Audio/AudioDevices.hpp"

#include <ostream>

namespace scrivet {

int runListMics(const ModeContext& context) {
    if (const auto hardware = context.makeAudioHardware ? context.makeAudioHardware() : nullptr)
        for (const auto& device : AudioDevices::inputDevices(*hardware)) *context.out << device.uid << '\t' << device.name << '\n';
    return ExitStatus::success;
}

} // namespace scrivet
