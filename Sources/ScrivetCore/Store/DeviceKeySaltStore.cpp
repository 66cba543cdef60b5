#include "ScrivetCore/Store/DeviceKeySaltStore.hpp"

#include "ScrivetCore/Store/UserDefaults.hpp"

namespace scrivet {

std::optional<std::string> DeviceKeySaltStore::read() { return defaults_.string(OpaqueDeviceKey::saltDefaultsKey); }

void DeviceKeySaltStore::write(const std::string& salt) {
    // A salt that cannot be written still serves this process; the next launch makes another.
    (void)defaults_.setString(OpaqueDeviceKey::saltDefaultsKey, salt);
}

} // namespace scrivet
