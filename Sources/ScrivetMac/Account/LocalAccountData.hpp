#pragma once
// The account's local data as the sign-out wipe clears it: the store's dictionary, history,
// statistics, hooks and account views, the sync engine's keys of the user in the user defaults, the
// shared latency report slot and the legacy "Scrivet" data folder.

#include "ScrivetMac/Account/AccountTransitions.hpp"

#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace scrivet {

class AppStore;
class LatencyReportSlot;
class UserDefaults;

// Thread safety: main thread only, like the store.
class LocalAccountData final : public AccountLocalData {
public:
    static constexpr std::string_view legacyFolderName = "Scrivet";

    // `applicationSupport` is the folder that holds the legacy folder.
    LocalAccountData(AppStore& store, UserDefaults& defaults, LatencyReportSlot& latencyReports,
                     const std::filesystem::path& applicationSupport);

    void clearAdmitDictionaryRename() override;
    void clearSlateSyncState(const std::optional<std::string>& userId) override;
    // Both wipes log an error naming each account file still there afterwards: the store skips a
    // file it cannot remove, and the next launch would load it for whoever signs in.
    void wipeDictionary() override;
    void wipeHistoryAndStats() override;
    void invalidateLatencyReport() override;
    void clearLiveClipIDs() override;
    void clearHistorySyncState(const std::optional<std::string>& userId) override;
    void resetAccountViews() override;
    void clearDictionarySyncState(const std::optional<std::string>& userId) override;
    void removeLegacyFolder() override;

private:
    void reportLeftovers(std::initializer_list<std::filesystem::path> files) const;

    AppStore& store_;
    UserDefaults& defaults_;
    LatencyReportSlot& latencyReports_;
    std::filesystem::path legacyFolder_;
};

} // namespace scrivet
