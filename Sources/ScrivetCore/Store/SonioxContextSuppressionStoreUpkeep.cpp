/*
 * Adapts the realtime route's suppression store to the upkeep interface: each call is forwarded to
 * the shared store, and only prune converts its argument, from a hash set of entry ids to an
 * ordered set of their raw text.
 */
#include "ScrivetCore/Store/SonioxContextSuppressionStoreUpkeep.hpp"

#include "ScrivetCore/Pipeline/Soniox/SonioxContextSuppressionStore.hpp"

#include <set>
#include <string>

namespace scrivet {

SonioxContextSuppressionStoreUpkeep::SonioxContextSuppressionStoreUpkeep(
    std::shared_ptr<SonioxContextSuppressionStore> store)
    : store_(std::move(store)) {}

std::shared_ptr<SonioxContextSuppressionStoreUpkeep> SonioxContextSuppressionStoreUpkeep::open(
    const std::filesystem::path& storeFolder) {
    // Each call builds a new store object, so a route that is to share this state must take it
    // from store() and not open the folder again.
    return std::make_shared<SonioxContextSuppressionStoreUpkeep>(
        std::make_shared<SonioxContextSuppressionStore>(storeFolder / SonioxContextSuppressionStore::fileName));
}

bool SonioxContextSuppressionStoreUpkeep::clear(const EntryID& id, Date now) { return store_->clear(id, now); }

void SonioxContextSuppressionStoreUpkeep::prune(const std::optional<std::unordered_set<EntryID>>& validEntryIDs,
                                                Date now) {
    if (!validEntryIDs) {
        // No set is not the same as an empty set: the former keeps all living records, the latter
        // none.
        store_->prune(std::nullopt, now);
        return;
    }
    // The suppression records are keyed by the ids' raw text.
    std::set<std::string> ids;
    for (const auto& id : *validEntryIDs) ids.insert(id.raw);
    store_->prune(ids, now);
}

void SonioxContextSuppressionStoreUpkeep::clearAffirmed(const std::vector<DictionaryEntry>& remoteEntries,
                                                        const UserDictionary& local) {
    store_->clearAffirmed(remoteEntries, local);
}

void SonioxContextSuppressionStoreUpkeep::wipe() { store_->wipe(); }

} // namespace scrivet
