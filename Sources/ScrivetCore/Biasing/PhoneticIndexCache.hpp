#pragma once
// Holds the phonetic index of the last entry list it was asked for, rebuilding it only when the
// list's spellings change. Shared by every copy of the applier that created it.
//
// Thread safety: callable from any thread. The lock guards only reading and replacing the cached pointer: fingerprinting, checking
// and building run outside it, so two callers that miss together both build and the later store wins.

#include "ScrivetCore/Biasing/PhoneticIndex.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace scrivet {

class PhoneticIndexCache {
public:
    PhoneticIndexCache() = default;
    PhoneticIndexCache(const PhoneticIndexCache&) = delete;
    PhoneticIndexCache& operator=(const PhoneticIndexCache&) = delete;

    // The index for `entries`: the cached one when it was built from the same canonicals and
    // variants in the same order, else a new one, which replaces it. Never fails. The index is
    // immutable and shared, never copied.
    std::shared_ptr<const PhoneticIndex> index(const std::vector<DictionaryEntry>& entries);
    // The same for a shared, unchanging list (`UserDictionary::allShared`): while it is the list
    // last indexed, the index is served without comparing the spellings again.
    std::shared_ptr<const PhoneticIndex> indexOfShared(const std::shared_ptr<const std::vector<DictionaryEntry>>& entries);

private:
    std::shared_ptr<const PhoneticIndex> lookup(const std::vector<DictionaryEntry>& entries,
                                                const std::shared_ptr<const std::vector<DictionaryEntry>>* shared);

    std::mutex lock_;
    std::shared_ptr<const PhoneticIndex> cached_;
    // The shared list the cached index was last served for (not kept alive by the cache).
    std::weak_ptr<const std::vector<DictionaryEntry>> source_;
};

} // namespace scrivet
