/*
 * Logs the reason and returns null; the delegate is ignored, so it is never called from here.
 */
#include "Platform/Linux/Updater/LinuxSoftwareUpdater.hpp"

#include "ScrivetCore/Support/Log.hpp"

namespace scrivet {

std::unique_ptr<SoftwareUpdater> makeLinuxSoftwareUpdater(SoftwareUpdaterDelegate&) {
    Log("com.scrivet.mac", "updates").info("updater=none reason=no self-updater on this desktop");
    return nullptr;
}

} // namespace scrivet
