#include "ScrivetCore/Dictionary/PhoneticIndexCache.hpp"

namespace scrivet {

std::shared_ptr<const PhoneticIndex> PhoneticIndexCache::index(const std::vector<DictionaryEntry>& entries) {
    const auto fingerprint = PhoneticIndex::fingerprintOf(entries);
    std::shared_ptr<const PhoneticIndex> cached;
    {
        const std::lock_guard guard(lock_);
        cached = cached_;
    }
    if (cached && cached->fingerprint == fingerprint && cached->indexes(entries)) return cached;

    auto built = std::make_shared<const PhoneticIndex>(PhoneticIndex::build(entries, fingerprint));
    {
        const std::lock_guard guard(lock_);
        cached_ = built;
    }
    return built;
}

} // namespace scrivet
