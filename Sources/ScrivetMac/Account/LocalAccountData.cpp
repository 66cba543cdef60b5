/*
 * Clears one account's local data piece by piece, each method passing its part on to the store,
 * the sync engine, the latency slot or the file system. The two store wipes look at the disk only
 * after the store is done, so the log shows what the wipe left behind. No method returns a result:
 * leftover files and a failed folder removal show up only in the log.
 */
#include "ScrivetMac/Account/LocalAccountData.hpp"

#include "ScrivetCore/Model/LatencyReportSlot.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/StoreFiles.hpp"
#include "ScrivetCore/Store/SyncEngine.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <system_error>

namespace scrivet {

namespace fs = std::filesystem;

namespace {

const Log& wipeLog() {
    static const Log log("shell", "account-wipe");
    return log;
}

} // namespace

// The folder path is fixed once here, with the name appended, so removeLegacyFolder() deletes that
// one subfolder and not applicationSupport itself.
LocalAccountData::LocalAccountData(AppStore& store, UserDefaults& defaults, LatencyReportSlot& latencyReports,
                                   const fs::path& applicationSupport)
    : store_(store), defaults_(defaults), latencyReports_(latencyReports),
      legacyFolder_(applicationSupport / legacyFolderName) {}

void LocalAccountData::clearAdmitDictionaryRename() { store_.admitDictionaryRename = nullptr; }

void LocalAccountData::clearSlateSyncState(const std::optional<std::string>& userId) {
    SyncEngine::clearSlateSignOutState(defaults_, userId);
    SyncEngine::clearSlateOrgSignOutState(defaults_, userId);
}

// The store keeps its files beside its dictionary delete ledger.
void LocalAccountData::wipeDictionary() {
    store_.wipeDictionaryForSignOut();
    const fs::path& ledger = store_.dictionaryDeleteLedgerURL();
    reportLeftovers({ledger.parent_path() / StoreFiles::dictionaryFile, ledger});
}

void LocalAccountData::wipeHistoryAndStats() {
    store_.wipeHistoryAndStatsForSignOut();
    const fs::path folder = store_.dictionaryDeleteLedgerURL().parent_path();
    reportLeftovers({folder / StoreFiles::historyFile, folder / StoreFiles::statsFile});
}

void LocalAccountData::invalidateLatencyReport() { latencyReports_.invalidate(); }

void LocalAccountData::clearLiveClipIDs() { store_.liveClipIDs = nullptr; }

void LocalAccountData::clearHistorySyncState(const std::optional<std::string>& userId) {
    SyncEngine::clearHistorySignOutState(defaults_, userId);
}

void LocalAccountData::resetAccountViews() {
    store_.userProfile.set(std::nullopt);
    store_.userFacts.set(std::nullopt);
    store_.insights.set(std::nullopt);
    store_.vocabulary.set({});
    store_.vocabProgress.set(VocabProgress::empty());
    store_.tighten.set({});
}

void LocalAccountData::clearDictionarySyncState(const std::optional<std::string>& userId) {
    SyncEngine::clearDictionarySignOutState(defaults_, userId);
}

void LocalAccountData::removeLegacyFolder() {
    // remove_all removes a symbolic link itself, never what it points at.
    std::error_code error;
    // With an error_code this overload reports file system errors instead of throwing them, and a
    // folder that does not exist is no error, so a repeated call logs nothing.
    fs::remove_all(legacyFolder_, error);
    if (error) wipeLog().notice("legacy folder not removed " + Log::kv("error", error.message()));
}

void LocalAccountData::reportLeftovers(std::initializer_list<fs::path> files) const {
    for (const auto& file : files) {
        std::error_code error;
        // Looks at the entry itself, so a symbolic link whose target is gone still counts as
        // present.
        const bool present = fs::symlink_status(file, error).type() != fs::file_type::not_found;
        // A status that could not be read has a type other than not_found, so `present` alone
        // would report a file nobody managed to look at.
        if (present && !error) {
            wipeLog().error("account file left after sign-out " + Log::kv("file", file.filename().string()));
        }
    }
}

} // namespace scrivet
