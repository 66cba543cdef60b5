#pragma once
// Only automatic entries (neither manual nor pinned) collect authority or lose score.

#include "ScrivetCore/Dictionary/DictionaryEntry.hpp"

namespace scrivet {

inline bool isAutomaticEntry(const DictionaryEntry& entry) {
    return entry.provenance != EntryProvenance::manual && !entry.pinnedReplacement;
}

} // namespace scrivet
