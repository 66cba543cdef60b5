/*
 * Turns a list of components into a short key by hashing them behind a salt. The salt is settled
 * on the first call of `key`, from the store or newly made, and kept in `salt_` for every later
 * one. The lock covers only that step; the hashing works on a returned copy.
 */
#include "ScrivetCore/Audio/OpaqueDeviceKey.hpp"

#include "ScrivetCore/Support/Hashing.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

namespace scrivet {

namespace {

const Log& captureLog() {
    static const Log log("com.scrivet.mac", "capture");
    return log;
}

} // namespace

OpaqueDeviceKey::OpaqueDeviceKey(std::shared_ptr<SaltStore> store) : store_(std::move(store)) {}

std::string OpaqueDeviceKey::salt() {
    const std::lock_guard lock(mutex_);
    if (salt_) return *salt_;
    // A salt that cannot be read is made anew, and one that cannot be stored still serves this
    // process: the key is always produced.
    std::optional<std::string> stored;
    try {
        if (store_) stored = store_->read();
    } catch (...) {
        captureLog().error("device key salt: read failed " + Log::kv("error", Log::describe(std::current_exception())));
    }
    if (stored && !stored->empty()) {
        salt_ = std::move(*stored);
        return *salt_;
    }
    // Set before the write, so a write that throws leaves the salt in place and later calls do not
    // go back to the store.
    salt_ = Uuid::random().uppercaseString();
    try {
        if (store_) store_->write(*salt_);
    } catch (...) {
        captureLog().error("device key salt: write failed " + Log::kv("error", Log::describe(std::current_exception())));
    }
    return *salt_;
}

std::string OpaqueDeviceKey::key(const std::vector<std::string>& components) { return keyWithSalt(salt(), components); }

std::string OpaqueDeviceKey::keyWithSalt(std::string_view salt, const std::vector<std::string>& components) {
    Sha256 hasher;
    hasher.update(salt);
    for (const auto& component : components) {
        // The separator keeps {"ab", "c"} and {"a", "bc"} from giving the same digest.
        hasher.update("\x01");
        hasher.update(component);
    }
    return hasher.finalizeHex().substr(0, length);
}

} // namespace scrivet
