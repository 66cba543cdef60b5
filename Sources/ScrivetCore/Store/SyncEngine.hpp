#pragma once
// The sync engine of one account session. So far: its state in the user defaults.
//
// Sources: SyncEngineDefaults.cpp (the user-defaults keys of watermarks, push fingerprints and
// pending deletions, the legacy dictionary pending-delete lists, the sign-out clears).

#include "ScrivetCore/Dictionary/DictionaryDeleteLedgerFile.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

class UserDefaults;

// Thread safety: the static operations keep no state of their own; UserDefaults locks itself.
class SyncEngine {
public:
    using Owner = std::optional<std::string>;

    // Pending-delete lists shared by whichever account is signed in.
    static constexpr std::string_view legacyPendingDeletesKey = "scrivet.pendingDeletes";
    static constexpr std::string_view slatePendingDeletesKey = "scrivet.slatePendingDeletes";
    static constexpr std::string_view slateCollectionsPendingDeletesKey = "scrivet.slateCollectionsPendingDeletes";
    static constexpr std::string_view historyPendingDeletesKey = "scrivet.historyPendingDeletes";
    static constexpr std::string_view clipsPendingDeletesKey = "scrivet.clipsPendingDeletes";

    // The owner suffix: the user id when present and not empty, else "anon"; case kept.
    static std::string ownerSuffix(const Owner& owner);

    // Per-owner keys: a fixed prefix and the owner suffix.
    static std::string watermarkKeyFor(const Owner& owner);
    static std::string pushFingerprintsKeyFor(const Owner& owner);
    static std::string pendingDeletesKeyFor(const Owner& owner);
    static std::string slateWatermarkKeyFor(const Owner& owner);
    static std::string slatePushFingerprintsKeyFor(const Owner& owner);
    static std::string slateCollectionsWatermarkKeyFor(const Owner& owner);
    static std::string slateCollectionsPushFingerprintsKeyFor(const Owner& owner);
    static std::string slateMetaWatermarkKeyFor(const Owner& owner);
    static std::string slateMetaPushFingerprintsKeyFor(const Owner& owner);
    static std::string historyWatermarkKeyFor(const Owner& owner);
    static std::string historyPushFingerprintsKeyFor(const Owner& owner);
    static std::string clipsWatermarkKeyFor(const Owner& owner);
    static std::string clipsPushFingerprintsKeyFor(const Owner& owner);

    // Removes "scrivet.pendingDeletes" unread and returns the distinct ids of the owner's legacy list,
    // ascending (a missing list or one that is not a list of texts: none). The owner's key stays.
    static std::vector<std::string> loadDictionaryPendingDeletesDiscardingLegacy(const Owner& ownerID,
                                                                               UserDefaults& defaults);
    // The dictionary deletions pending when an engine is made: the owner's delete ledger and the legacy
    // list. When the legacy list held ids, the ledger is rewritten with the union and, only when that
    // write succeeds, the owner's legacy key is removed; otherwise the key stays for the next engine.
    static std::set<std::string> loadDictionaryPendingDeletes(
        const Owner& ownerID, UserDefaults& defaults, const std::filesystem::path& ledgerURL,
        const DictionaryDeleteLedgerFile::Commit& commit = DictionaryDeleteLedgerFile::forceAtomicCommit);

    // A stored fingerprint map; anything but a map of texts reads as empty.
    static std::map<std::string, std::string> fingerprints(const UserDefaults& defaults, std::string_view key);
    // A stored pending-delete list as a set; a missing list reads as empty.
    static std::set<std::string> pendingDeleteSet(const UserDefaults& defaults, std::string_view key);

    // Sign-out clears: each removes exactly its keys of the signed-out user (and the shared lists of
    // its tables); missing keys are ignored.
    static void clearSlateSignOutState(UserDefaults& defaults, const Owner& userId);
    static void clearSlateOrgSignOutState(UserDefaults& defaults, const Owner& userId);
    static void clearHistorySignOutState(UserDefaults& defaults, const Owner& userId);
    static void clearDictionarySignOutState(UserDefaults& defaults, const Owner& userId);
};

} // namespace scrivet
