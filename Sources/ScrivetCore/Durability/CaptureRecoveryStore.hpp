#pragma once
// The recovery store: the composition fingerprint (frame count and SHA-256 of the samples as
// little-endian 32-bit floats), the deletion ledger `deletions.log` (one compact JSON line per
// deletion, appended under an exclusive file lock and synced), the recovery scan that cuts
// interrupted takes back to their durable prefix and seals them, the recovered captures with their
// disposition, journal replay, and the reaping of finished takes through `.reaping/`.
//
// Thread safety: every function runs on the caller's thread and shares nothing but the ledger
// appender (serialized per root) and the exclusion fence.

#include "ScrivetCore/Durability/CaptureJournalCodec.hpp"
#include "ScrivetCore/Durability/CaptureManifest.hpp"
#include "ScrivetCore/Durability/DurableFs.hpp"
#include "ScrivetCore/Durability/DurableTakeOutboxManifest.hpp"
#include "ScrivetCore/Support/Clock.hpp"

#include <functional>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace scrivet {

struct CompositionFingerprint {
    std::uint64_t frames = 0;
    std::string hash; // 64 lower-case hexadecimal digits
    bool operator==(const CompositionFingerprint&) const = default;
};

struct CaptureDeletionLedgerEntry {
    std::string ownerID;
    std::string takeID;
    bool serverCancelPending = false;
    bool operator==(const CaptureDeletionLedgerEntry&) const = default;
};

class AccountDataGate;
class UserDictionary;

enum class RecoveredCaptureDisposition { autoRetryable, manualRetryOnly, manualPlaybackOnly };
std::string_view toRaw(RecoveredCaptureDisposition disposition);
template <> std::optional<RecoveredCaptureDisposition> fromRaw<RecoveredCaptureDisposition>(std::string_view raw);
bool allowsManualRetry(RecoveredCaptureDisposition disposition);
bool allowsAutomaticRetry(RecoveredCaptureDisposition disposition);

// A take that the recovery scan verified; held in memory only.
struct RecoveredCapture {
    CaptureManifest manifest;
    std::filesystem::path journalURL; // <take directory>/capture.vmjr
    std::int64_t recoverableRecordCount = 0;
    std::uint64_t processKillTailOffset = 0; // the manifest's durableJournalOffset
    RecoveredCaptureDisposition disposition = RecoveredCaptureDisposition::manualPlaybackOnly;
    DurableAutomaticRetryEligibility automaticRetryEligibility = DurableAutomaticRetryEligibility::blocked();

    // A missing disposition is autoRetryable for a recordedLocal manifest, manualPlaybackOnly else; a
    // missing eligibility is eligibleNow for autoRetryable, blocked else.
    RecoveredCapture(CaptureManifest manifest, std::filesystem::path journalURL, std::int64_t recoverableRecordCount,
                     std::uint64_t processKillTailOffset,
                     std::optional<RecoveredCaptureDisposition> disposition = std::nullopt,
                     std::optional<DurableAutomaticRetryEligibility> automaticRetryEligibility = std::nullopt);
    const std::string& id() const { return manifest.identity.takeID; }
    bool operator==(const RecoveredCapture&) const = default;
};

// The order rules of a journal's records as recovery applies them (stricter than replay's).
class JournalStructureValidator {
public:
    struct SealValue {
        std::uint64_t frames = 0;
        std::string hash;
        bool operator==(const SealValue&) const = default;
    };
    std::map<std::string, std::uint64_t> sourceCursors;
    std::uint64_t logicalFrames = 0;
    bool sawStart = false;
    bool sawStop = false;
    std::optional<SealValue> seal;
    std::uint64_t latestPartialGeneration = 0;

    // Throws ScrivetError invalidAudio with the refusal's message; an accepted record changes the state.
    void consume(const CaptureJournalRecord& record);
};

struct ReapableRecoveryCompleteTake {
    std::string takeID;
    std::filesystem::path directory; // lexically normal
    bool operator==(const ReapableRecoveryCompleteTake&) const = default;
};

// The seams of the recovery operations: the file system for everything that writes, the clock and
// the exclusion fence.
struct CaptureRecoveryEnvironment {
    DurableFs* fs = nullptr;                          // PosixDurableFs::shared() when absent
    Clock* clock = nullptr;                           // required
    CaptureRecoveryExclusionFence* fence = nullptr;   // CaptureRecoveryExclusionFence::shared() when absent
};

namespace CaptureRecoveryStore {
inline constexpr std::string_view quarantineDirectoryName = ".reaping";
inline constexpr std::uint64_t recoveryCompleteRetentionSeconds = 2'592'000;
inline constexpr std::size_t maximumDictionaryBytes = 8'388'608;

enum class RecoveryCompleteReapOutcome { reaped, deletionOwned, stale, renameFailed };

struct ReplayResult {
    std::vector<float> samples;
    bool sealVerified = false;
};

// --- Recovery scan and finalization ---
// The root's entries whose names do not begin with "." (dot names are the store's own scratch,
// lock and quarantine files); nothing when the root cannot be listed whole. Never throws.
std::vector<std::filesystem::directory_entry> visibleRootEntries(const std::filesystem::path& rootURL);
// The owner's surviving takes, newest createdAt first (stable). Never throws but for a missing clock.
std::vector<RecoveredCapture> recover(const std::filesystem::path& rootURL, const std::string& ownerID,
                                      const std::string& sessionGeneration, const CaptureRecoveryEnvironment& env);
// Cuts an interrupted take to its durable prefix, appends STOP (when missing) and SEAL and commits
// recordedLocal, under `.recovery.lock`. True when the take is (now or already) recordedLocal.
bool finalizeInterruptedCapture(const std::filesystem::path& takeDirectory, const std::string& ownerID,
                                const std::string& sessionGeneration, const CaptureRecoveryEnvironment& env);

// --- Recovered captures ---
bool dictionaryIsUsable(const DurableTakeRequestSnapshot& request, const std::filesystem::path& takeDirectory);
std::pair<RecoveredCaptureDisposition, DurableAutomaticRetryEligibility>
dispositionRule(const CaptureManifest& manifest, bool dictionaryUsable,
                const std::optional<DurableTakeOutboxManifest>& outbox, Date now);
RecoveredCaptureDisposition currentDisposition(const RecoveredCapture& capture, Date now);
DurableAutomaticRetryEligibility currentAutomaticRetryEligibility(const RecoveredCapture& capture, Date now);
UserDictionary recoveryDictionary(const RecoveredCapture& capture);
std::optional<DurableASRPartialCheckpoint> latestASRPartialCheckpoint(const RecoveredCapture& capture);
std::optional<DurableASRPartialCheckpoint> asrPartialCheckpoint(const RecoveredCapture& capture,
                                                                std::uint64_t generation);
// The message playableSamples throws for a durable prefix that composes no audio.
inline constexpr std::string_view noAudioMessage = "recovered take has no audio";
std::vector<float> playableSamples(const RecoveredCapture& capture);
std::string playableWAV(const RecoveredCapture& capture);
// Writes {owner, take, true} to the ledger, then removes the take directory and syncs the root.
void deleteCapture(const RecoveredCapture& capture, const std::filesystem::path& rootURL, const std::string& ownerID,
                   DurableFs& fs = PosixDurableFs::shared());

// --- Replay and fingerprints ---
ReplayResult replay(const std::vector<DecodedJournalRecord>& records);
// The composed stream that the journal alone describes through `through`, rebuilt in a scratch file
// ".recovery-composition-<uuid>" in `scratchDirectory` (removed on every exit) and fingerprinted.
CompositionFingerprint reconstructedJournalFingerprint(const std::filesystem::path& journalURL, std::uint64_t through,
                                                       const std::filesystem::path& scratchDirectory,
                                                       DurableFs& fs = PosixDurableFs::shared());

// --- Deletion ledger ---
void persistServerDeleteIntent(const std::filesystem::path& rootURL, const std::string& ownerID,
                               const std::string& takeID, DurableFs& fs = PosixDurableFs::shared());
void acknowledgeServerDelete(const std::filesystem::path& rootURL, const std::string& ownerID,
                             const std::string& takeID, DurableFs& fs = PosixDurableFs::shared());
// Takes whose last entry of the owner owes a cancellation, ascending. Never throws.
std::vector<std::string> pendingServerDeleteTakeIDs(const std::filesystem::path& rootURL, const std::string& ownerID);
void removeTakeAfterServerDeleteIntent(const std::filesystem::path& rootURL, const std::string& ownerID,
                                       const std::string& takeID, DurableFs& fs = PosixDurableFs::shared());

// --- Reaping and quarantine (never throw) ---
std::vector<ReapableRecoveryCompleteTake> reapableRecoveryCompleteTakes(const std::filesystem::path& rootURL,
                                                                        const std::string& ownerID);
std::optional<ReapableRecoveryCompleteTake> reapableRecoveryCompleteTake(const std::filesystem::path& directory,
                                                                         const std::filesystem::path& rootURL,
                                                                         const std::string& ownerID);
RecoveryCompleteReapOutcome reapRecoveryCompleteTake(const ReapableRecoveryCompleteTake& take,
                                                     const std::filesystem::path& rootURL, const std::string& ownerID,
                                                     const std::string& sessionGeneration, AccountDataGate& accountGate,
                                                     const std::function<bool()>& additionalDeletionOwned,
                                                     DurableFs& fs = PosixDurableFs::shared());
bool quarantineAndRemove(const std::filesystem::path& directory, const std::filesystem::path& rootURL,
                         DurableFs& fs = PosixDurableFs::shared());
void sweepQuarantine(const std::filesystem::path& rootURL, DurableFs& fs = PosixDurableFs::shared());

std::string composedHash(const std::vector<float>& floatSamples);
// Streams the file in chunks of at most 1 MiB. With `throughFrames` only that many frames are read
// (ScrivetError invalidAudio "manifest frame count overflow" above 2^62 − 1, "logical composition is
// shorter than its manifest" when the file ends first); without, the whole file, which must hold
// whole floats ("logical composition has a partial float").
CompositionFingerprint compositionFingerprint(const std::filesystem::path& url,
                                              std::optional<std::uint64_t> throughFrames = std::nullopt);
// The ledger's entries in file order; lines that do not decode (a torn last line) are skipped.
std::vector<CaptureDeletionLedgerEntry> deletionLedger(const std::filesystem::path& rootURL);
} // namespace CaptureRecoveryStore

// Picks the recovered takes due for an automatic retry.
namespace CaptureRecoveryPolicy {
std::vector<RecoveredCapture> automaticRetryCandidates(const std::vector<RecoveredCapture>& captures, Date now);
std::optional<Date> earliestAutomaticRetryDate(const std::vector<RecoveredCapture>& captures, Date now);
bool shouldScheduleAutomatic(const std::vector<RecoveredCapture>& captures, Date now);
} // namespace CaptureRecoveryPolicy

// Appends ledger entries; one process-wide instance serializes appends per durability root, and the
// file lock serializes them across processes.
//
// Thread safety: append() may be called from any thread.
class CaptureDeletionLedgerAppender {
public:
    static CaptureDeletionLedgerAppender& shared();
    // Returns when the entry is on the disk. Failures to open or lock the file, or to sync the root,
    // are EIO (std::system_error).
    void append(const CaptureDeletionLedgerEntry& entry, const std::filesystem::path& rootURL,
                DurableFs& fs = PosixDurableFs::shared());

private:
    void appendLocked(const std::string& encoded, const std::filesystem::path& rootURL, DurableFs& fs);
    std::mutex registryLock_;
    std::map<std::string, std::shared_ptr<std::mutex>> rootLocks_;
};

} // namespace scrivet
