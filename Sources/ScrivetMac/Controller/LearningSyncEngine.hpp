#pragma once
// The account's sync engine as learning from edits uses it: the debounced dictionary push, the
// dictionary deletions that must reach the server, and the undo's removal of terms.

#include "ScrivetCore/Model/EntryID.hpp"

#include <memory>
#include <vector>

namespace scrivet {

class SyncEngine;

// Thread safety: main thread only, like the engine.
class LearningSyncEngine {
public:
    virtual ~LearningSyncEngine() = default;
    virtual void pushDictionarySoon() = 0;
    // Records the ids as pending deletions; false when they could not be recorded.
    virtual bool admitDictionaryDeletes(const std::vector<EntryID>& ids) = 0;
    // Admits the deletions and removes the entries; false when nothing was removed.
    virtual bool removeTerms(const std::vector<EntryID>& ids) = 0;
    // The engine itself, for the terms-learned notice; none when this is no real engine.
    virtual std::shared_ptr<SyncEngine> engine() const = 0;
};

// Learning's face over a real engine, held weakly: once the engine is gone nothing is pushed, and
// deletions and removals answer false.
std::shared_ptr<LearningSyncEngine> makeLearningSyncEngine(std::weak_ptr<SyncEngine> engine);

} // namespace scrivet
