#pragma once
// The last verified timing offset (the anchor) between a Bluetooth headset and the built-in
// microphone, per pair of devices, for half an hour: the next take with the same pair starts anchored
// at once instead of measuring again. In memory only; one instance serves every take of the process.
//
// Thread safety: every member may be called from any thread; each operation runs under the store's
// lock. The clock is read before the lock is taken, so it must not call back into the store.

#include "ScrivetCore/Support/RawValue.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace scrivet {

class AnchorCarry {
public:
    // An entry is used while its age is at most this many milliseconds of the carry's clock.
    static constexpr std::int64_t maxAgeMillis = 1'800'000; // 30 minutes

    // The unique identifiers of the two capture devices.
    struct DeviceKey {
        std::string builtInUID;
        std::string bluetoothUID;
        bool operator==(const DeviceKey&) const = default;
    };
    struct DeviceKeyHash {
        std::size_t operator()(const DeviceKey& key) const;
    };

    struct Entry {
        std::int64_t offsetSamples = 0;
        std::int64_t verifiedAtNanos = 0; // monotonic nanoseconds of the verification
        std::int64_t storedAtMillis = 0;  // the carry's clock when stored
        bool operator==(const Entry&) const = default;
    };

    enum class SeedOutcome { hit, absent, expired, noKey };

    struct SeedResult {
        std::optional<std::int64_t> offsetSamples; // only on a hit
        SeedOutcome outcome = SeedOutcome::noKey;
        bool operator==(const SeedResult&) const = default;
    };

    using ElapsedMillis = std::function<std::int64_t()>;

    // `elapsedMillis` is a monotonic clock in milliseconds; by default the uptime clock.
    explicit AnchorCarry(ElapsedMillis elapsedMillis = {});
    AnchorCarry(const AnchorCarry&) = delete;
    AnchorCarry& operator=(const AnchorCarry&) = delete;

    // The process-wide instance, made on first use with the uptime clock.
    static std::shared_ptr<AnchorCarry> shared();

    // At the start of a bridged take: `noKey` without a key, `absent` without an entry, `hit` with the
    // stored offset while the entry is at most 30 minutes old, else `expired` (and the entry is removed).
    SeedResult seed(const std::optional<DeviceKey>& key);

    // At the end of a bridged take: stores the offset the take verified, unless the stored one was
    // verified at the same instant or later (then false and nothing changes).
    bool publishIfNewer(const DeviceKey& key, std::int64_t offsetSamples, std::int64_t verifiedAtNanos);

private:
    ElapsedMillis elapsedMillis_;
    std::mutex mutex_;
    std::unordered_map<DeviceKey, Entry, DeviceKeyHash> byDevice_;
};

} // namespace scrivet

namespace scrivet {
// "hit", "absent", "expired" and "no_key", exactly.
std::string_view toRaw(AnchorCarry::SeedOutcome outcome);
template <> std::optional<AnchorCarry::SeedOutcome> fromRaw<AnchorCarry::SeedOutcome>(std::string_view raw);
} // namespace scrivet
