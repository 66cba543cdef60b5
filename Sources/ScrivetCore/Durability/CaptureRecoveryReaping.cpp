// Deletions after a recorded intent, and the reaping of finished takes through `.reaping/`.

#include "ScrivetCore/Durability/AccountDataGate.hpp"
#include "ScrivetCore/Durability/CaptureRecoveryStore.hpp"
#include "ScrivetCore/Durability/DurableTakeOutboxFileStore.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <algorithm>

namespace scrivet {

namespace {

// Removes take directories under a durability root by two separate routes. For a deletion, an
// intent goes into the deletion ledger first, the directory may be removed only while that intent
// is still owed, and a later entry acknowledges it. For a finished take, eligibility is read from
// disk, checked again inside the account gate, and the directory is then renamed into the
// quarantine folder and deleted there. Both routes compare owner and take ID with what the take's
// own files say, and the ledger also blocks the second route while a deletion is owed.
std::filesystem::path standardized(const std::filesystem::path& path) {
    auto normal = path.lexically_normal();
    return normal.has_filename() ? normal : normal.parent_path();
}

} // namespace

// Must come before removeTakeAfterServerDeleteIntent, which throws when the ledger holds no
// pending entry for this owner and take.
void CaptureRecoveryStore::persistServerDeleteIntent(const std::filesystem::path& rootURL, const std::string& ownerID,
                                                     const std::string& takeID, DurableFs& fs) {
    CaptureDeletionLedgerAppender::shared().append({ownerID, takeID, true}, rootURL, fs);
}

// Appends a second entry with the flag cleared instead of editing the first. The later entry wins
// in pendingServerDeleteTakeIDs, so the take is no longer owed, and
// removeTakeAfterServerDeleteIntent refuses it from then on.
void CaptureRecoveryStore::acknowledgeServerDelete(const std::filesystem::path& rootURL, const std::string& ownerID,
                                                   const std::string& takeID, DurableFs& fs) {
    CaptureDeletionLedgerAppender::shared().append({ownerID, takeID, false}, rootURL, fs);
}

std::vector<std::string> CaptureRecoveryStore::pendingServerDeleteTakeIDs(const std::filesystem::path& rootURL,
                                                                         const std::string& ownerID) {
    // The last entry of a take decides. With A pending, B pending, A cleared, the map ends as A
    // false and B true, and only B is returned.
    std::map<std::string, bool> last;
    for (const auto& entry : deletionLedger(rootURL))
        if (entry.ownerID == ownerID) last[entry.takeID] = entry.serverCancelPending;
    std::vector<std::string> owed;
    for (const auto& [take, pending] : last)
        if (pending) owed.push_back(take); // the map keeps them ascending
    return owed;
}

void CaptureRecoveryStore::removeTakeAfterServerDeleteIntent(const std::filesystem::path& rootURL,
                                                             const std::string& ownerID, const std::string& takeID,
                                                             DurableFs& fs) {
    const auto uuid = Uuid::parse(takeID);
    const auto owed = ownerID.empty() ? std::vector<std::string>{} : pendingServerDeleteTakeIDs(rootURL, ownerID);
    // The lowercase UUID serves as both ledger key and directory name. Building it from the parsed
    // value keeps path separators and dot segments of the raw string out of the path that is
    // removed.
    const auto key = uuid ? uuid->lowercaseString() : std::string();
    if (ownerID.empty() || !uuid || std::find(owed.begin(), owed.end(), key) == owed.end())
        throw ScrivetError::invalidAudio("capture deletion is missing its owner-bound cancel intent");
    const auto directory = rootURL / key;
    std::error_code error;
    // A missing directory counts as done, so the call can be repeated after an earlier removal.
    // The status is taken without following links.
    if (!std::filesystem::exists(std::filesystem::symlink_status(directory, error))) return;
    // A directory without a readable manifest is still removed, on the strength of the ledger
    // entry alone. A readable one must name the same owner and take.
    if (const auto manifest = CaptureManifestSlots::readLatest(directory)) {
        if (manifest->identity.ownerID != ownerID || Text::lowercased(manifest->identity.takeID) != key)
            throw ScrivetError::invalidAudio("capture deletion crossed an owner boundary");
    }
    fs.removeAll(directory);
    // Syncs the parent so that the removal itself lasts. A failure here or in the removal reaches
    // the caller, and the intent stays owed for another attempt.
    DurableFiles::forceDirectory(fs, rootURL);
}

// Gives a value only when every check passes. A failed check and an exception look the same to the
// caller: not reapable.
std::optional<ReapableRecoveryCompleteTake>
CaptureRecoveryStore::reapableRecoveryCompleteTake(const std::filesystem::path& directory,
                                                   const std::filesystem::path& rootURL, const std::string& ownerID) {
    try {
        if (ownerID.empty()) return std::nullopt;
        std::error_code error;
        const auto resolved = std::filesystem::canonical(directory, error);
        if (error) return std::nullopt;
        const auto resolvedRoot = std::filesystem::canonical(rootURL, error);
        // With links resolved, the take must be a direct child of the root. For root/a/b the
        // parent is root/a, and a link to a place elsewhere has that place's parent, so both are
        // refused.
        if (error || resolved.parent_path() != resolvedRoot) return std::nullopt;
        if (!std::filesystem::is_directory(resolved, error) || error) return std::nullopt;
        const auto outbox = DurableTakeOutboxFileStore::readLatest({directory / "outbox.0", directory / "outbox.1"});
        if (!outbox) return std::nullopt;
        if (outbox->identity.ownerID != ownerID ||
            Text::lowercased(outbox->identity.takeID) != Text::lowercased(standardized(directory).filename().string()))
            return std::nullopt;
        if (!outbox->isRecoveryComplete()) return std::nullopt;
        const auto manifest = CaptureManifestSlots::readLatest(directory);
        // Manifest and outbox must describe the same identity and request. A tombstoned take is
        // left to recover, which writes its ledger entry before removing it.
        if (!manifest || manifest->state == CaptureManifestState::tombstoned || !(manifest->identity == outbox->identity) ||
            manifest->identity.ownerID != ownerID || !(manifest->recoveryRequest == outbox->request))
            return std::nullopt;
        return ReapableRecoveryCompleteTake{outbox->identity.takeID, standardized(directory)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<ReapableRecoveryCompleteTake> CaptureRecoveryStore::reapableRecoveryCompleteTakes(
    const std::filesystem::path& rootURL, const std::string& ownerID) {
    if (ownerID.empty()) return {};
    std::vector<ReapableRecoveryCompleteTake> out;
    for (const auto& entry : visibleRootEntries(rootURL))
        if (auto take = reapableRecoveryCompleteTake(entry.path(), rootURL, ownerID)) out.push_back(std::move(*take));
    return out;
}

// The passed take is only a hint from an earlier listing, so everything is decided afresh inside
// the gate. The outcome stays stale unless a later step sets it.
CaptureRecoveryStore::RecoveryCompleteReapOutcome CaptureRecoveryStore::reapRecoveryCompleteTake(
    const ReapableRecoveryCompleteTake& take, const std::filesystem::path& rootURL, const std::string& ownerID,
    const std::string& sessionGeneration, AccountDataGate& accountGate,
    const std::function<bool()>& additionalDeletionOwned, DurableFs& fs) {
    auto outcome = RecoveryCompleteReapOutcome::stale;
    const auto sameTake = [&] {
        const auto again = reapableRecoveryCompleteTake(take.directory, rootURL, ownerID);
        return again && Text::lowercased(again->takeID) == Text::lowercased(take.takeID) &&
               standardized(again->directory) == standardized(take.directory);
    };
    try {
        accountGate.withSharedState([&](const std::optional<DurableAccountSession>& state) {
            // The session must still be the one the caller started from: valid, same owner, same
            // generation.
            if (!state || !state->valid || state->ownerID != ownerID || state->sessionGeneration != sessionGeneration)
                return;
            if (!sameTake()) return;
            const auto key = Text::lowercased(take.takeID);
            // A take whose deletion is still owed belongs to the deletion route and is left in
            // place.
            for (const auto& owed : pendingServerDeleteTakeIDs(rootURL, ownerID)) {
                if (Text::lowercased(owed) == key) {
                    outcome = RecoveryCompleteReapOutcome::deletionOwned;
                    return;
                }
            }
            if (additionalDeletionOwned && additionalDeletionOwned()) {
                outcome = RecoveryCompleteReapOutcome::deletionOwned;
                return;
            }
            // Checked a second time because the ledger read and the caller's callback ran in
            // between, and the directory may have changed meanwhile.
            if (!sameTake()) return;
            outcome = quarantineAndRemove(take.directory, rootURL, fs) ? RecoveryCompleteReapOutcome::reaped
                                                                       : RecoveryCompleteReapOutcome::renameFailed;
        });
    } catch (const std::exception&) {
        // The gate could not be opened or locked: nothing was done, the take stays for a later reap.
        DurableFiles::logIgnoredFailure("recovery", "take the account data gate to reap " + take.directory.string());
    }
    return outcome;
}

// True means the take no longer stands under its own name, even if files remain in quarantine.
// False means it was not moved.
bool CaptureRecoveryStore::quarantineAndRemove(const std::filesystem::path& directory,
                                               const std::filesystem::path& rootURL, DurableFs& fs) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(directory, error))) return true;
    const auto quarantine = rootURL / quarantineDirectoryName;
    try {
        fs.createDirectories(quarantine);
    } catch (const std::exception&) {
        return false;
    }
    // The random suffix keeps a leftover of the same take from colliding with this rename.
    const auto destination =
        quarantine / (standardized(directory).filename().string() + "." + Uuid::random().lowercaseString());
    try {
        // The rename takes the whole directory out of the visible listing in one step, so a crash
        // during the slower removal cannot leave a half-deleted take for a scan to find.
        fs.rename(directory, destination);
    } catch (const std::exception&) {
        return false;
    }
    try {
        // The rename changed both folders, so both are synced. It cannot be taken back by a
        // failure here, which is therefore only logged.
        DurableFiles::forceDirectory(fs, rootURL);
        DurableFiles::forceDirectory(fs, quarantine);
    } catch (const std::exception&) {
        DurableFiles::logIgnoredFailure("recovery", "sync the folders of quarantined " + destination.string());
    }
    try {
        fs.removeAll(destination);
    } catch (const std::exception&) {
        // The next sweep removes what is left.
        DurableFiles::logIgnoredFailure("recovery", "remove quarantined " + destination.string());
    }
    return true;
}

// Drops the whole folder; quarantineAndRemove creates it again when needed. Failures do not
// escape, so recover can go on with its scan.
void CaptureRecoveryStore::sweepQuarantine(const std::filesystem::path& rootURL, DurableFs& fs) {
    try {
        fs.removeAll(rootURL / quarantineDirectoryName);
    } catch (const std::exception&) {
        // The next sweep tries again.
        DurableFiles::logIgnoredFailure("recovery", "sweep the quarantine " + (rootURL / quarantineDirectoryName).string());
    }
}

} // namespace scrivet
