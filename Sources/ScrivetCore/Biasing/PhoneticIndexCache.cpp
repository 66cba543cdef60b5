#include "ScrivetCore/Biasing/PhoneticIndexCache.hpp"

namespace scrivet {

std::shared_ptr<const PhoneticIndex> PhoneticIndexCache::index(const std::vector<DictionaryEntry>& entries) {
    return lookup(entries, nullptr);
}

std::shared_ptr<const PhoneticIndex> PhoneticIndexCache::indexOfShared(
    const std::shared_ptr<const std::vector<DictionaryEntry>>& entries) {
    return lookup(*entries, &entries);
}

std::shared_ptr<const PhoneticIndex> PhoneticIndexCache::lookup(
    const std::vector<DictionaryEntry>& entries, const std::shared_ptr<const std::vector<DictionaryEntry>>* shared) {
    std::shared_ptr<const PhoneticIndex> cached;
    {
        const std::lock_guard guard(lock_);
        cached = cached_;
        // A list that is alive is never changed: the one last indexed needs no comparison.
        if (cached && shared && source_.lock() == *shared) return cached;
    }
    // Comparing the spellings decides as the fingerprint would, without its collisions.
    if (cached && cached->indexes(entries)) {
        if (shared) {
            const std::lock_guard guard(lock_);
            if (cached_ == cached) source_ = *shared;
        }
        return cached;
    }

    auto built = std::make_shared<const PhoneticIndex>(PhoneticIndex::build(entries, PhoneticIndex::fingerprintOf(entries)));
    {
        const std::lock_guard guard(lock_);
        cached_ = built;
        source_ = shared ? std::weak_ptr(*shared) : std::weak_ptr<const std::vector<DictionaryEntry>>();
    }
    return built;
}

} // namespace scrivet
