// The recovery scan of a durability root and the finalization of interrupted takes.

#include "ScrivetCore/Durability/CaptureRecoveryStore.hpp"
#include "ScrivetCore/Durability/DurableTakeOutboxFileStore.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/RequiredDependency.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <system_error>

namespace scrivet {

namespace {

// Turns the take directories under a root into a list of recovered captures for one owner. recover
// sweeps the quarantine, reads the deletion ledger, and then takes each directory by its manifest:
// it is deleted, skipped, or verified against its journal and composition. A take cut off while
// recording is first finalized under its lock, which trims both files to the last checkpoint,
// closes the journal with STOP and SEAL, and only then writes a new manifest. Filesystem, clock
// and exclusion fence are handed through these steps together, and the fence is asked again after
// each long wait.
struct Seams {
    DurableFs& fs;
    const Clock& clock;
    CaptureRecoveryExclusionFence& fence;
};

// Filesystem and fence fall back to the shared ones when unset. The result holds references, so
// the objects behind the environment must outlive it.
Seams seamsOf(const CaptureRecoveryEnvironment& env) {
    return Seams{env.fs ? *env.fs : PosixDurableFs::shared(), requiredClock(env.clock, "CaptureRecoveryStore"),
                 env.fence ? *env.fence : CaptureRecoveryExclusionFence::shared()};
}

// States in which a take can still be finalized. The state named interrupted is not among them, so
// finalizeLocked returns false for it.
bool isInterrupted(CaptureManifestState state) {
    return state == CaptureManifestState::ready || state == CaptureManifestState::recording ||
           state == CaptureManifestState::stopping;
}

// An unreadable outbox counts as none, so it cannot keep a take out of the recovery.
std::optional<DurableTakeOutboxManifest> readOutbox(const std::filesystem::path& takeDirectory) {
    try {
        return DurableTakeOutboxFileStore::readLatest({takeDirectory / "outbox.0", takeDirectory / "outbox.1"});
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Identity alone is not enough: an outbox for a different request must not mark this take as
// complete.
bool outboxMatches(const std::optional<DurableTakeOutboxManifest>& outbox, const CaptureManifest& manifest) {
    return outbox && outbox->identity == manifest.identity && outbox->request == manifest.recoveryRequest;
}

// Scratch files of a finalization that was killed while it rebuilt the journal's stream. Only a
// finalization uses the take directory as scratch, and this one holds the take's lock.
void removeStaleScratchFiles(const std::filesystem::path& takeDirectory, DurableFs& fs) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(takeDirectory, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().rfind(".recovery-composition-", 0) != 0) continue;
        try {
            fs.remove(it->path());
        } catch (const std::exception&) {
            // Left behind; its name begins with "." so nothing counts it.
            DurableFiles::logIgnoredFailure("recovery", "remove the stale scratch file " + it->path().string());
        }
    }
}

// The body of the finalization, run while `.recovery.lock` is held.
bool finalizeLocked(const std::filesystem::path& takeDirectory, const std::filesystem::path& root,
                    const std::string& takeKey, const std::string& ownerID, const std::string& sessionGeneration,
                    Seams& seams) {
    // Asked again under the lock, because an exclusion may have been set while finalizeWith waited
    // for it.
    if (seams.fence.isExcluded(root, takeKey)) return false;
    const auto manifest = CaptureManifestSlots::readLatest(takeDirectory);
    if (!manifest || manifest->identity.ownerID != ownerID || manifest->identity.sessionGeneration != sessionGeneration ||
        !survivesRelaunch(manifest->identity.purpose))
        throw ScrivetError::invalidAudio("interrupted capture crossed an owner/session boundary");
    // Another holder of the lock may have finished the work already. Reporting success without
    // writing makes the call repeatable.
    if (manifest->state == CaptureManifestState::recordedLocal) return true;
    if (!isInterrupted(manifest->state)) return false;

    const auto journalURL = takeDirectory / "capture.vmjr";
    const auto compositionURL = takeDirectory / "composition.f32";
    JournalStructureValidator validator;
    const auto summary = CaptureJournalCodec::visit(journalURL, manifest->durableJournalOffset,
                                                    [&](const DecodedJournalRecord& r) { validator.consume(r.record); });
    // The journal is read only up to the manifest's offset, which must fall exactly on a record
    // boundary. A SEAL inside that prefix contradicts a manifest that is not yet recordedLocal.
    if (summary.recordCount == 0 || summary.nextOffset != manifest->durableJournalOffset ||
        validator.sourceCursors != manifest->durableSourceCursors || validator.seal)
        throw ScrivetError::invalidAudio("interrupted journal prefix is invalid");
    // A manifest without a frame count takes the one from the journal. An empty take or a
    // differing count returns false and changes no file.
    const std::uint64_t frames = manifest->durableComposedFrameCount.value_or(validator.logicalFrames);
    if (frames == 0 || frames != validator.logicalFrames) return false;
    removeStaleScratchFiles(takeDirectory, seams.fs);
    // Two independent sources of the same audio: the first frames of the composition file, and the
    // stream rebuilt from the journal. Nothing is cut or sealed unless they agree.
    const auto composition = CaptureRecoveryStore::compositionFingerprint(compositionURL, frames);
    const auto reconstructed = CaptureRecoveryStore::reconstructedJournalFingerprint(
        journalURL, manifest->durableJournalOffset, takeDirectory, seams.fs);
    if (composition != reconstructed) throw ScrivetError::invalidAudio("journal and composition checkpoints disagree");

    auto& fs = seams.fs;
    {
        DurableFile file(fs, fs.open(compositionURL, O_WRONLY | O_CLOEXEC, 0600));
        // Drops what was written after the checkpoint. For 16,000 frames the file ends at 64,000
        // bytes.
        fs.ftruncate(file.fd(), frames * 4);
        fs.fsync(file.fd());
        file.close();
    }
    std::uint64_t end = manifest->durableJournalOffset;
    {
        DurableFile file(fs, fs.open(journalURL, O_WRONLY | O_CLOEXEC, 0600));
        // Cuts records beyond the checkpoint, including a STOP or SEAL from an attempt that was
        // killed before its manifest was written. That makes a second attempt start from the same
        // point.
        fs.ftruncate(file.fd(), end);
        // A STOP already inside the prefix is kept, since a second one would be refused on the
        // next read.
        if (!validator.sawStop) {
            const auto stop = CaptureJournalCodec::encode(JournalRecords::StopIntent{manifest->durableSourceCursors});
            fs.pwrite(file.fd(), stop, end);
            end += stop.size();
        }
        // Goes right behind STOP. If the checkpoint is 10,000 and STOP takes 60 bytes, SEAL starts
        // at 10,060 and the new offset is 10,060 plus its own size.
        const auto seal = CaptureJournalCodec::encode(JournalRecords::Seal{frames, composition.hash});
        fs.pwrite(file.fd(), seal, end);
        end += seal.size();
        // Must be synced before the manifest below, which points past these records. In the other
        // order a crash could leave a manifest whose offset has no journal behind it.
        fs.fsync(file.fd());
        file.close();
    }
    CaptureManifest next = *manifest;
    next.schemaVersion = 2;
    next.generation = manifest->generation + 1;
    next.state = CaptureManifestState::recordedLocal;
    next.durableJournalOffset = end;
    next.durableComposedFrameCount = frames;
    next.updatedAt = std::chrono::floor<std::chrono::seconds>(seams.clock.now());
    // Encoded before the slot is opened, so a manifest that does not fit throws while both slots
    // are still untouched.
    const auto slot = CaptureManifestSlots::encode(next);
    {
        // The lowest bit of the generation picks the slot. With generation 7 in manifest.1,
        // generation 8 goes to manifest.0, and a torn write leaves 7 readable. The slot file must
        // already exist, as the open does not create it.
        DurableFile file(fs, fs.open(takeDirectory / ("manifest." + std::to_string(next.generation & 1)),
                                     O_WRONLY | O_CLOEXEC, 0600));
        fs.pwrite(file.fd(), slot, 0);
        fs.fsync(file.fd());
        file.close();
    }
    DurableFiles::forceDirectory(fs, takeDirectory);
    return true;
}

// Normalizes the path first: for /r/AB/ the directory is /r/AB, the root /r and the key ab. The
// fence is asked before the lock file is created, so an excluded take is not touched.
bool finalizeWith(const std::filesystem::path& takeDirectory, const std::string& ownerID,
                  const std::string& sessionGeneration, Seams& seams) {
    const auto normal = takeDirectory.lexically_normal();
    const auto directory = normal.has_filename() ? normal : normal.parent_path();
    const auto root = directory.parent_path();
    const auto takeKey = Text::lowercased(directory.filename().string());
    if (seams.fence.isExcluded(root, takeKey)) return false;
    const auto lockURL = directory / ".recovery.lock";
    // Held until the function returns, so reading the manifest and writing the next one happen
    // under one lock.
    const DurableLockedFile lock(seams.fs, lockURL, O_RDWR | O_CREAT | O_CLOEXEC);
    return finalizeLocked(directory, root, takeKey, ownerID, sessionGeneration, seams);
}

// The last ledger entry of (owner, take), when any.
std::optional<bool> lastPending(const std::vector<CaptureDeletionLedgerEntry>& ledger, const std::string& ownerID,
                                const std::string& takeID) {
    std::optional<bool> pending;
    for (const auto& entry : ledger)
        if (entry.ownerID == ownerID && entry.takeID == takeID) pending = entry.serverCancelPending;
    return pending;
}

} // namespace

// All or nothing: an error partway gives an empty list, not a partial one, and a missing root
// gives an empty list too.
std::vector<std::filesystem::directory_entry> CaptureRecoveryStore::visibleRootEntries(
    const std::filesystem::path& rootURL) {
    std::vector<std::filesystem::directory_entry> out;
    std::error_code error;
    std::filesystem::directory_iterator it(rootURL, error);
    if (error) return {};
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) return {};
        const auto name = it->path().filename().string();
        // Names starting with a dot are kept out, which hides the quarantine folder from scans and
        // reaping.
        if (!name.empty() && name.front() != '.') out.push_back(*it);
    }
    // A failed increment turns the iterator into the end iterator, so the loop ends and the error
    // is seen here.
    if (error) return {};
    return out;
}

// True means the take is recordedLocal on return. False means it was left as it was: excluded,
// without frames, with a differing frame count, or in a state that is not finalized. Damage and a
// wrong owner or session throw.
bool CaptureRecoveryStore::finalizeInterruptedCapture(const std::filesystem::path& takeDirectory,
                                                      const std::string& ownerID, const std::string& sessionGeneration,
                                                      const CaptureRecoveryEnvironment& env) {
    auto seams = seamsOf(env);
    return finalizeWith(takeDirectory, ownerID, sessionGeneration, seams);
}

// Returns the owner's usable takes, newest first, and also deletes takes on the way. The session
// generation only has to be non-empty here: takes of the owner's earlier sessions are returned as
// well.
std::vector<RecoveredCapture> CaptureRecoveryStore::recover(const std::filesystem::path& rootURL,
                                                            const std::string& ownerID,
                                                            const std::string& sessionGeneration,
                                                            const CaptureRecoveryEnvironment& env) {
    if (ownerID.empty() || sessionGeneration.empty()) return {};
    auto seams = seamsOf(env);
    sweepQuarantine(rootURL, seams.fs);
    const auto ledger = deletionLedger(rootURL);
    std::set<std::string> deleted;
    // Any entry hides the take, pending or settled, so a deletion the server has acknowledged does
    // not bring the take back.
    for (const auto& entry : ledger)
        if (entry.ownerID == ownerID) deleted.insert(entry.takeID);

    struct Listed {
        std::filesystem::path path;
        bool isDirectory;
    };
    std::vector<Listed> listing;
    for (const auto& entry : visibleRootEntries(rootURL)) {
        std::error_code typeError;
        // Links are not followed, so a link to a directory counts as no directory and is skipped.
        const auto status = entry.symlink_status(typeError);
        listing.push_back({entry.path(), !typeError && std::filesystem::is_directory(status)});
    }
    // One reading serves all takes, so their ages are judged at the same moment.
    const Date now = seams.clock.now();

    std::vector<RecoveredCapture> found;
    for (const auto& entry : listing) {
        try {
            if (!entry.isDirectory) continue;
            const auto name = entry.path.filename().string();
            if (deleted.contains(name)) continue;
            if (seams.fence.isExcluded(rootURL, Text::lowercased(name))) continue;
            auto manifest = CaptureManifestSlots::readLatest(entry.path);
            // Without a valid slot the owner is unknown, so the directory is neither returned nor
            // deleted.
            if (!manifest) continue;
            const auto& identity = manifest->identity;
            // These takes are deleted, not returned. The ledger entry goes under the owner named
            // in the manifest, who may not be the owner this scan runs for.
            if (manifest->state == CaptureManifestState::tombstoned || !survivesRelaunch(identity.purpose) ||
                identity.ownerID != ownerID) {
                // An entry written here never settles a cancellation that is still owed for the take.
                const bool pending = lastPending(ledger, identity.ownerID, identity.takeID).value_or(false);
                try {
                    CaptureDeletionLedgerAppender::shared().append({identity.ownerID, identity.takeID, pending},
                                                                   rootURL, seams.fs);
                } catch (const std::exception&) {
                    // Kept until the entry is written: the next scan tries again.
                    DurableFiles::logIgnoredFailure("recovery", "record the deletion of " + entry.path.string());
                    continue;
                }
                // Whatever a failure below leaves, the ledger entry hides from every later scan.
                try {
                    seams.fs.removeAll(entry.path);
                } catch (const std::exception&) {
                    DurableFiles::logIgnoredFailure("recovery", "remove the take directory " + entry.path.string());
                }
                try {
                    DurableFiles::forceDirectory(seams.fs, rootURL);
                } catch (const std::exception&) {
                    DurableFiles::logIgnoredFailure("recovery", "sync " + rootURL.string() + " after removing a take");
                }
                continue;
            }
            const auto outbox = readOutbox(entry.path);
            // A completed take is not offered again. It stays on disk until its outbox is old
            // enough, and an age equal to the limit already counts. A clock set back gives a
            // negative age and keeps it.
            if (outboxMatches(outbox, *manifest) && outbox->isRecoveryComplete()) {
                if (now - outbox->updatedAt >= std::chrono::seconds(recoveryCompleteRetentionSeconds))
                    (void)quarantineAndRemove(entry.path, rootURL, seams.fs);
                continue;
            }
            const auto journalURL = entry.path / "capture.vmjr";
            // A take lacking either file cannot be verified, so it is skipped and stays on disk.
            if (!std::filesystem::exists(journalURL) || !std::filesystem::exists(entry.path / "composition.f32"))
                continue;
            // Killed between its first manifest and its first drain: no record of the take is durable,
            // so nothing can ever come back. Its folder goes once instead of waiting at every launch.
            if (isInterrupted(manifest->state) && manifest->durableJournalOffset == 0) {
                const bool removed = quarantineAndRemove(entry.path, rootURL, seams.fs);
                Log("durability", "recovery")
                    .info("recovery reaped a take without a journal record take=" + name +
                          " removed=" + (removed ? "true" : "false"));
                continue;
            }
            if (isInterrupted(manifest->state)) {
                if (seams.fence.isExcluded(rootURL, Text::lowercased(name))) continue;
                // The generation passed on is the take's own, since finalizeLocked compares it
                // with the manifest and would reject an earlier session's take otherwise.
                try {
                    (void)finalizeWith(entry.path, ownerID, identity.sessionGeneration, seams);
                } catch (const std::exception&) {
                    // Not finalized: verified below in its interrupted state.
                    DurableFiles::logIgnoredFailure("recovery", "finalize the interrupted take " + entry.path.string());
                }
                // Finalizing moves the offset and changes the state, so the checks below need the
                // new manifest. If nothing can be read, the earlier one is used.
                if (auto reread = CaptureManifestSlots::readLatest(entry.path)) manifest = std::move(reread);
            }
            // Starts from an empty validator and reads up to the current offset, so a SEAL just
            // written is checked like one from an earlier run.
            JournalStructureValidator validator;
            const auto summary = CaptureJournalCodec::visit(journalURL, manifest->durableJournalOffset,
                                                            [&](const DecodedJournalRecord& r) { validator.consume(r.record); });
            if (summary.recordCount == 0 || summary.nextOffset != manifest->durableJournalOffset ||
                validator.sourceCursors != manifest->durableSourceCursors)
                continue;
            if (manifest->durableComposedFrameCount && *manifest->durableComposedFrameCount != validator.logicalFrames)
                continue;
            const auto fingerprint = compositionFingerprint(entry.path / "composition.f32", validator.logicalFrames);
            // A recordedLocal take must carry a SEAL whose frame count and hash match the
            // composition file. Takes in other states pass without one.
            if (manifest->state == CaptureManifestState::recordedLocal &&
                (!validator.seal || validator.seal->frames != fingerprint.frames || validator.seal->hash != fingerprint.hash))
                continue;
            const bool usable = dictionaryIsUsable(manifest->recoveryRequest, entry.path);
            // The last check before the take is returned, as reading and hashing a long one gives
            // time for an exclusion to be set.
            if (seams.fence.isExcluded(rootURL, Text::lowercased(name))) continue;
            auto [disposition, eligibility] = dispositionRule(*manifest, usable, outbox, now);
            // Copied before the manifest is moved into the new element in the call below.
            const auto offset = manifest->durableJournalOffset;
            found.emplace_back(std::move(*manifest), journalURL, summary.recordCount, offset, disposition, eligibility);
        } catch (const std::exception&) {
            // A failure inside one take keeps only that take out.
            DurableFiles::logIgnoredFailure("recovery", "recover the take " + entry.path.string());
        }
    }
    // Newest first. Takes created at the same instant keep the order of the directory listing,
    // which the filesystem decides.
    std::stable_sort(found.begin(), found.end(), [](const RecoveredCapture& a, const RecoveredCapture& b) {
        return a.manifest.identity.createdAt > b.manifest.identity.createdAt;
    });
    return found;
}

} // namespace scrivet
