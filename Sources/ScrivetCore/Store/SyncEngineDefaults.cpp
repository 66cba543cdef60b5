// The sync engine's state in the user defaults: watermarks, push fingerprints and pending deletions
// per table, the settings' unsent mark, the legacy dictionary lists, and what each sign-out clear
// removes.

#include "ScrivetCore/Store/SyncEngine.hpp"

#include "ScrivetCore/Store/SyncEngineWork.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"

#include <algorithm>

namespace scrivet {

namespace {

// Each per-account key below is built here as prefix plus owner suffix, so loading, storing and
// clearing meet at the same name only when they pass the same owner. The prefix
// "scrivet.clipsWatermark." with owner "u1" gives "scrivet.clipsWatermark.u1", and without an
// owner "scrivet.clipsWatermark.anon". A changed prefix would leave the state already stored under
// the old name unread.
std::string keyFor(std::string_view prefix, const SyncEngine::Owner& owner) {
    return std::string(prefix) + SyncEngine::ownerSuffix(owner);
}

} // namespace

// A missing owner and an empty one share the suffix "anon". The id is used exactly as given, so
// two spellings that differ in case would name separate state. The dictionary's deletion ledger
// goes by the same suffix.
std::string SyncEngine::ownerSuffix(const Owner& owner) { return owner && !owner->empty() ? *owner : "anon"; }

std::string SyncEngine::watermarkKeyFor(const Owner& owner) { return keyFor("scrivet.syncWatermark.", owner); }
std::string SyncEngine::pushFingerprintsKeyFor(const Owner& owner) {
    return keyFor("scrivet.pushFingerprints.", owner);
}
std::string SyncEngine::pendingDeletesKeyFor(const Owner& owner) { return keyFor("scrivet.pendingDeletes.", owner); }
std::string SyncEngine::slateWatermarkKeyFor(const Owner& owner) { return keyFor("scrivet.slateWatermark.", owner); }
std::string SyncEngine::slatePushFingerprintsKeyFor(const Owner& owner) {
    return keyFor("scrivet.slatePushFingerprints.", owner);
}
std::string SyncEngine::slateCollectionsWatermarkKeyFor(const Owner& owner) {
    return keyFor("scrivet.slateCollectionsWatermark.", owner);
}
std::string SyncEngine::slateCollectionsPushFingerprintsKeyFor(const Owner& owner) {
    return keyFor("scrivet.slateCollectionsPushFingerprints.", owner);
}
std::string SyncEngine::slateMetaWatermarkKeyFor(const Owner& owner) {
    return keyFor("scrivet.slateMetaWatermark.", owner);
}
std::string SyncEngine::slateMetaPushFingerprintsKeyFor(const Owner& owner) {
    return keyFor("scrivet.slateMetaPushFingerprints.", owner);
}
std::string SyncEngine::historyWatermarkKeyFor(const Owner& owner) {
    return keyFor("scrivet.historyWatermark.", owner);
}
std::string SyncEngine::historyPushFingerprintsKeyFor(const Owner& owner) {
    return keyFor("scrivet.historyPushFingerprints.", owner);
}
std::string SyncEngine::clipsWatermarkKeyFor(const Owner& owner) { return keyFor("scrivet.clipsWatermark.", owner); }
std::string SyncEngine::clipsPushFingerprintsKeyFor(const Owner& owner) {
    return keyFor("scrivet.clipsPushFingerprints.", owner);
}

// None of the sign-out clears below removes this mark.
std::string SyncEngine::settingsUnsentKeyFor(const Owner& owner) { return keyFor("scrivet.settingsUnsent.", owner); }

// The list under the legacy key is dropped unread: that key names no owner, so its ids cannot be
// tied to an account. The owner's own list comes back sorted and without duplicates, because it
// passes through a set.
std::vector<std::string> SyncEngine::loadDictionaryPendingDeletesDiscardingLegacy(const Owner& ownerID,
                                                                                 UserDefaults& defaults) {
    defaults.remove(legacyPendingDeletesKey);
    const auto set = pendingDeleteSet(defaults, pendingDeletesKeyFor(ownerID));
    return {set.begin(), set.end()};
}

// Yields the union of the ledger file and the owner's list in the defaults, and moves that list
// into the ledger on the way. With "a" in the ledger and "b" in the defaults, the result is both,
// the ledger is rewritten with both and the defaults key goes.
std::set<std::string> SyncEngine::loadDictionaryPendingDeletes(const Owner& ownerID, UserDefaults& defaults,
                                                               const std::filesystem::path& ledgerURL,
                                                               const DictionaryDeleteLedgerFile::Commit& commit) {
    const std::string owner = ownerSuffix(ownerID);
    const auto ledger = DictionaryDeleteLedgerFile::load(ledgerURL, owner);
    std::set<std::string> pending(ledger.begin(), ledger.end());
    const auto legacy = loadDictionaryPendingDeletesDiscardingLegacy(ownerID, defaults);
    // Nothing to move, so the ledger is not written again.
    if (legacy.empty()) return pending;
    pending.insert(legacy.begin(), legacy.end());
    try {
        // The ledger is written before the defaults key is removed. If the write throws, the
        // removal is skipped; if the process ends between the two, the ids are in both places and
        // the union absorbs them.
        DictionaryDeleteLedgerFile::persist({pending.begin(), pending.end()}, owner, ledgerURL, commit);
        defaults.remove(pendingDeletesKeyFor(ownerID));
    } catch (const std::exception& error) {
        // The legacy list stays and is merged again by the next engine.
        syncLog().error(std::string("event=legacy_pending_deletes_kept error=") + error.what());
    }
    // The full union is returned even when the ledger write failed, so this engine still acts on
    // the legacy ids.
    return pending;
}

std::map<std::string, std::string> SyncEngine::fingerprints(const UserDefaults& defaults, std::string_view key) {
    return defaults.stringMap(key).value_or(std::map<std::string, std::string>{});
}

// A key that was never stored reads as an empty set.
std::set<std::string> SyncEngine::pendingDeleteSet(const UserDefaults& defaults, std::string_view key) {
    const auto list = defaults.stringArray(key).value_or(std::vector<std::string>{});
    return {list.begin(), list.end()};
}

// The pending deletions lie under one key without an owner, so they go whichever user is passed;
// the watermark and fingerprints go for this user only.
void SyncEngine::clearSlateSignOutState(UserDefaults& defaults, const Owner& userId) {
    defaults.remove({std::string(slatePendingDeletesKey), slateWatermarkKeyFor(userId),
                     slatePushFingerprintsKeyFor(userId)});
}

void SyncEngine::clearSlateOrgSignOutState(UserDefaults& defaults, const Owner& userId) {
    defaults.remove({std::string(slateCollectionsPendingDeletesKey), slateCollectionsWatermarkKeyFor(userId),
                     slateMetaWatermarkKeyFor(userId), slateCollectionsPushFingerprintsKeyFor(userId),
                     slateMetaPushFingerprintsKeyFor(userId)});
}

// Clip state is cleared together with the history; no clear of its own exists for it here.
void SyncEngine::clearHistorySignOutState(UserDefaults& defaults, const Owner& userId) {
    defaults.remove({std::string(historyPendingDeletesKey), historyWatermarkKeyFor(userId),
                     historyPushFingerprintsKeyFor(userId), std::string(clipsPendingDeletesKey),
                     clipsWatermarkKeyFor(userId), clipsPushFingerprintsKeyFor(userId)});
}

// Only the defaults are touched. Deletions held in the ledger file stay and are read again by
// loadDictionaryPendingDeletes for the same owner.
void SyncEngine::clearDictionarySignOutState(UserDefaults& defaults, const Owner& userId) {
    defaults.remove({std::string(legacyPendingDeletesKey), pendingDeletesKeyFor(userId), watermarkKeyFor(userId),
                     pushFingerprintsKeyFor(userId)});
}

} // namespace scrivet
