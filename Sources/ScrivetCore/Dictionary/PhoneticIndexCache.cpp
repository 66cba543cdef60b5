#include "ScrivetCore/Dictionary/PhoneticIndexCache.hpp"

namespace scrivet {

std::shared_ptr<const PhoneticIndex> PhoneticIndexCache::index(const std::vector<DictionaryEntry>& entries) {
    std::shared_ptr<const PhoneticIndex> cached;
    {
        const std::lock_guard guard(lock_);
        cached = cached_;
    }
    // Comparing the spellings decides as the fingerprint would, without its collisions.
    if (cached && cached->indexes(entries)) return cached;

    auto built = std::make_shared<const PhoneticIndex>(PhoneticIndex::build(entries, PhoneticIndex::fingerprintOf(entries)));
    {
        const std::lock_guard guard(lock_);
        cached_ = built;
    }
    return built;
}

} // namespace scrivet
