#pragma once
// The notes as a background write takes them: a list of shared, immutable notes. A note unchanged
// since the last snapshot is shared with it instead of copied, so that the main thread pays for the
// notes that changed, not for a thousand notes of twenty versions.
//
// A version is never changed once another follows it (edits rewrite only the last one; trimming and
// restoring add or drop whole versions with their ids), so a note counts as unchanged when its own
// fields and its last version are equal and its earlier versions keep their ids, labels, dates and
// sizes: the texts of the older versions are not compared byte by byte.
//
// Thread safety: main thread only; the snapshots it hands out are immutable and may go to any thread.

#include "ScrivetCore/Store/SlateStore.hpp"

#include <map>
#include <memory>
#include <vector>

namespace scrivet {

class SlateNoteSnapshots {
public:
    using Snapshot = std::vector<std::shared_ptr<const SlateStore::Note>>;

    std::shared_ptr<const Snapshot> take(const std::vector<SlateStore::Note>& notes);
    // Forgets the notes kept (sign-out).
    void clear() { byID_.clear(); }

private:
    std::map<Uuid, std::shared_ptr<const SlateStore::Note>> byID_;
};

} // namespace scrivet
