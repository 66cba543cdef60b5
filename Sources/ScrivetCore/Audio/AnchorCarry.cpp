/*
 * Remembers, per pair of devices, the last verified offset and hands it to a later take while it
 * is fresh. seed() reads an entry and publishIfNewer() replaces it, both under one mutex. Two
 * times are kept for separate purposes: the verification time decides which offset wins, the
 * storing time decides when it expires.
 */
#include "ScrivetCore/Audio/AnchorCarry.hpp"

#include "ScrivetCore/Support/Clock.hpp"

namespace scrivet {

std::size_t AnchorCarry::DeviceKeyHash::operator()(const DeviceKey& key) const {
    // The first hash is shifted and mixed into the second, so the order of the two identifiers
    // matters.
    const std::size_t first = std::hash<std::string>{}(key.builtInUID);
    return first ^ (std::hash<std::string>{}(key.bluetoothUID) + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
}

AnchorCarry::AnchorCarry(ElapsedMillis elapsedMillis) : elapsedMillis_(std::move(elapsedMillis)) {
    // Calling an empty std::function throws, so a missing clock is replaced here once.
    if (!elapsedMillis_)
        elapsedMillis_ = [] { return static_cast<std::int64_t>(SystemClock::shared()->uptimeNanos() / 1'000'000); };
}

std::shared_ptr<AnchorCarry> AnchorCarry::shared() {
    static const auto instance = std::make_shared<AnchorCarry>();
    return instance;
}

AnchorCarry::SeedResult AnchorCarry::seed(const std::optional<DeviceKey>& key) {
    if (!key) return {std::nullopt, SeedOutcome::noKey};
    const std::int64_t now = elapsedMillis_();
    std::lock_guard lock(mutex_);
    const auto found = byDevice_.find(*key);
    if (found == byDevice_.end()) return {std::nullopt, SeedOutcome::absent};
    // Widened: a clock at either end of the 64-bit range must not wrap the age.
    __extension__ const __int128 age = static_cast<__int128>(now) - found->second.storedAtMillis;
    // The limit itself still counts: an age of 1800000 is a hit, 1800001 is expired.
    if (age <= maxAgeMillis) return {found->second.offsetSamples, SeedOutcome::hit};
    // The next seed() for this pair therefore reports absent, not expired again.
    byDevice_.erase(found);
    return {std::nullopt, SeedOutcome::expired};
}

bool AnchorCarry::publishIfNewer(const DeviceKey& key, std::int64_t offsetSamples, std::int64_t verifiedAtNanos) {
    const std::int64_t now = elapsedMillis_();
    std::lock_guard lock(mutex_);
    const auto found = byDevice_.find(key);
    // Takes may finish out of order, so an offset verified earlier must not replace a later one.
    if (found != byDevice_.end() && found->second.verifiedAtNanos >= verifiedAtNanos) return false;
    byDevice_.insert_or_assign(key, Entry{offsetSamples, verifiedAtNanos, now});
    return true;
}

std::string_view toRaw(AnchorCarry::SeedOutcome outcome) {
    using Outcome = AnchorCarry::SeedOutcome;
    switch (outcome) {
    case Outcome::hit: return "hit";
    case Outcome::absent: return "absent";
    case Outcome::expired: return "expired";
    case Outcome::noKey: return "no_key";
    }
    return "absent";
}

template <> std::optional<AnchorCarry::SeedOutcome> fromRaw<AnchorCarry::SeedOutcome>(std::string_view raw) {
    using Outcome = AnchorCarry::SeedOutcome;
    // Goes through toRaw(), so the spellings exist once; a new outcome must be added to this list
    // to be readable.
    for (const Outcome o : {Outcome::hit, Outcome::absent, Outcome::expired, Outcome::noKey})
        if (toRaw(o) == raw) return o;
    return std::nullopt;
}

} // namespace scrivet
