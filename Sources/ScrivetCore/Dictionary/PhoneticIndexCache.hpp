#pragma once
// Holds the phonetic index of the last entry list it was asked for, rebuilding it only when the
// list's spellings change. Shared by every copy of the applier that created it; callable from any
// thread. The lock guards only reading and replacing the cached pointer: fingerprinting, checking
// and building run outside it, so two callers that miss together both build and the later store wins.

#include "ScrivetCore/Dictionary/PhoneticIndex.hpp"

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

private:
    std::mutex lock_;
    std::shared_ptr<const PhoneticIndex> cached_;
};

} // namespace scrivet
