#pragma once
// The opaque device-pair key: 12 lower-case hexadecimal characters (48 bits of a SHA-256 digest) that
// stand for the pair of the built-in microphone and the device a take really used, in log lines and
// stored per-device state, instead of device names or identifiers. The digest covers a salt kept in
// the user defaults under "scrivet.capture.deviceKeySalt", so a pair keeps its key across launches
// and deleting the salt gives every pair a new key.
//
// The user defaults live above this module: the owner hands in a SaltStore over them. The process
// makes one OpaqueDeviceKey and shares it; it reads the salt once.
//
// Thread safety: key() may be called from any thread. The salt is read (and made, when missing)
// once, under the instance's lock; the store is the only thing called with the lock held, and it
// must not call back.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

class OpaqueDeviceKey {
public:
    static constexpr std::string_view saltDefaultsKey = "scrivet.capture.deviceKeySalt";
    static constexpr std::size_t length = 12;

    // Where the salt is kept: the string stored under saltDefaultsKey.
    class SaltStore {
    public:
        virtual ~SaltStore() = default;
        // The stored string; nothing when it is missing or cannot be read.
        virtual std::optional<std::string> read() = 0;
        virtual void write(const std::string& salt) = 0;
    };

    explicit OpaqueDeviceKey(std::shared_ptr<SaltStore> store);

    // The key of the components under this process's salt. A missing or empty stored salt is replaced
    // by a new UUID in upper case (36 characters); the key is always produced.
    std::string key(const std::vector<std::string>& components);

    // The first 12 lower-case hexadecimal digits of SHA-256 over the UTF-8 bytes of the salt and the
    // components, in that order, joined by U+0001.
    static std::string keyWithSalt(std::string_view salt, const std::vector<std::string>& components);

private:
    std::string salt();

    std::shared_ptr<SaltStore> store_;
    std::mutex mutex_;
    std::optional<std::string> salt_;
};

} // namespace scrivet
