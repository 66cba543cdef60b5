#pragma once
// The device-pair key's salt kept in the user defaults under "scrivet.capture.deviceKeySalt", so a pair
// of microphones keeps its key (and the state stored under it) across launches.
//
// Thread safety: as UserDefaults, every member from any thread.

#include "ScrivetCore/Audio/OpaqueDeviceKey.hpp"

namespace scrivet {

class UserDefaults;

class DeviceKeySaltStore final : public OpaqueDeviceKey::SaltStore {
public:
    // `defaults` must outlive the store.
    explicit DeviceKeySaltStore(UserDefaults& defaults) : defaults_(defaults) {}

    std::optional<std::string> read() override;
    void write(const std::string& salt) override;

private:
    UserDefaults& defaults_;
};

} // namespace scrivet
