#pragma once
// What the store needs of the realtime route's context suppression (terms kept out of the realtime
// recognition context): clearing one entry's suppression, pruning to the living entries, wiping.
// An adapter over the route's suppression store implements it; tests use a fake.
//
// Thread safety: implementations guard their own state; every member may be called from any thread.

#include "ScrivetCore/Model/EntryID.hpp"
#include "ScrivetCore/Support/Date.hpp"

#include <optional>
#include <unordered_set>
#include <vector>

namespace scrivet {

class DictionaryEntry;
class UserDictionary;

class SonioxContextSuppressionUpkeep {
public:
    static constexpr std::string_view filename = "soniox-context-suppression.json";

    virtual ~SonioxContextSuppressionUpkeep() = default;
    // Clears the suppression of `id`; true when something changed (then the file was written).
    virtual bool clear(const EntryID& id, Date now) = 0;
    // Keeps only the records of `validEntryIDs` (all when none is given) and ages out old evidence.
    virtual void prune(const std::optional<std::unordered_set<EntryID>>& validEntryIDs, Date now) = 0;
    // Clears the suppressions that pulled account entries affirm against the local dictionary.
    virtual void clearAffirmed(const std::vector<DictionaryEntry>& remoteEntries, const UserDictionary& local) = 0;
    // Empties the store and deletes its file.
    virtual void wipe() = 0;
};

} // namespace scrivet
