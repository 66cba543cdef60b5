// The device-pair key's salt in the user defaults: a pair keeps its key across launches (a reload of the
// defaults file), and a deleted salt gives every pair a new key.

#include "ScrivetCore/Store/DeviceKeySaltStore.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

TEST(DeviceKeySaltStore, APairKeepsItsKeyAcrossLaunchesUntilTheSaltIsDeleted) {
    testsupport::TemporaryDirectory folder;
    const auto file = folder.path() / "defaults.json";
    const std::vector<std::string> pair{"alsa_input.pci-0000_00_1f.3.analog-stereo", "bluez_input.Zoë's Buds"};
    std::string first;
    {
        UserDefaults defaults(file);
        OpaqueDeviceKey keys(std::make_shared<DeviceKeySaltStore>(defaults));
        first = keys.key(pair);
        EXPECT_EQ(first.size(), OpaqueDeviceKey::length);
        EXPECT_EQ(defaults.string(OpaqueDeviceKey::saltDefaultsKey)->size(), 36u);
    }
    {
        UserDefaults defaults(file); // the next launch
        OpaqueDeviceKey keys(std::make_shared<DeviceKeySaltStore>(defaults));
        EXPECT_EQ(keys.key(pair), first);
        EXPECT_TRUE(defaults.remove(OpaqueDeviceKey::saltDefaultsKey));
    }
    UserDefaults defaults(file);
    OpaqueDeviceKey keys(std::make_shared<DeviceKeySaltStore>(defaults));
    EXPECT_NE(keys.key(pair), first);
}

} // namespace
} // namespace scrivet
