#pragma once
// The store's upkeep of the realtime context suppression, served by the realtime route's own
// suppression store, so that the store and the route keep one value and one file.
//
// Thread safety: every member may be called from any thread (the route's store locks).

#include "ScrivetCore/Store/SonioxContextSuppressionUpkeep.hpp"

#include <filesystem>
#include <memory>

namespace scrivet {

class SonioxContextSuppressionStore;

class SonioxContextSuppressionStoreUpkeep final : public SonioxContextSuppressionUpkeep {
public:
    explicit SonioxContextSuppressionStoreUpkeep(std::shared_ptr<SonioxContextSuppressionStore> store);
    // The one suppression store of a store folder: "soniox-context-suppression.json" beside
    // "dictionary.json", loaded now.
    static std::shared_ptr<SonioxContextSuppressionStoreUpkeep> open(const std::filesystem::path& storeFolder);

    bool clear(const EntryID& id, Date now) override;
    void prune(const std::optional<std::unordered_set<EntryID>>& validEntryIDs, Date now) override;
    void clearAffirmed(const std::vector<DictionaryEntry>& remoteEntries, const UserDictionary& local) override;
    void wipe() override;

    SonioxContextSuppressionStore& store() const { return *store_; }

private:
    std::shared_ptr<SonioxContextSuppressionStore> store_;
};

} // namespace scrivet
