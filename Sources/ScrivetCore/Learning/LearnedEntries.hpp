#pragma once
// Entry rules the learning paths share.

#include "ScrivetCore/Dictionary/DictionaryEntry.hpp"
#include "ScrivetCore/Learning/CanonicalCasing.hpp"
#include "ScrivetCore/Support/Date.hpp"

#include <string_view>

namespace scrivet {

// Only automatic entries (neither manual nor pinned) collect authority or lose score.
inline bool isAutomaticEntry(const DictionaryEntry& entry) {
    return entry.provenance != EntryProvenance::manual && !entry.pinnedReplacement;
}

// One more confirmation of an existing entry by a correction: the heard form recorded as a
// confusion, the score raised by 0.2 × confidence (at most 1.5), the casing decision applied to a
// learned entry, and a far confusion promoted to a variant.
void strengthenEntry(DictionaryEntry& entry, std::string_view heard, std::string_view correct, double confidence,
                     Date now, const CanonicalCasing::MutationReason& reason);

} // namespace scrivet
