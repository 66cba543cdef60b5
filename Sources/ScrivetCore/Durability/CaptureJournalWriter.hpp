#pragma once
// Makes one take's audio durable while it is recorded: the take directory `<root>/<takeID>/` with the
// journal, the composition file, the two manifest slots and the recovery copy of the dictionary.
// Creating a writer touches no disk; preparation, the drain of the record ring, syncs and manifest
// commits all run on the writer's own serial queue.
//
// Files: CaptureJournalWriter.cpp (creation, preparation, status, destruction),
// CaptureJournalWriterQueue.cpp (admission, drain, record order, forcing, manifest commits),
// CaptureJournalWriterEnd.cpp (stop, seal, failure, tombstone, invalidation).
//
// Thread safety: admit()/enqueue() from one producer thread at a time; offerASRPartial(), the
// terminal operations, the snapshots, status and installStatusHandler() from any thread. The status
// callback runs on the writer's queue and must not wait for it. invalidateAndWait() and
// hasCommittedManifest, waitForQueuedWork and waitUntilStopWritten wait for the queue unless called on it.

#include "ScrivetCore/Durability/BoundedRecordHandoff.hpp"
#include "ScrivetCore/Durability/CaptureJournalCodec.hpp"
#include "ScrivetCore/Durability/CaptureManifest.hpp"
#include "ScrivetCore/Durability/CaptureRecoveryStore.hpp"
#include "ScrivetCore/Durability/CaptureStorageBudget.hpp"
#include "ScrivetCore/Durability/DurableFs.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace scrivet {

// When the take's first audio got where: the monotonic uptime (nanoseconds) at which its first sample
// was captured (the record's own start), the record was admitted, written to the journal, and made
// durable by a forced manifest that names it.
struct CaptureFirstAudioTimeline {
    std::uint64_t capturedNanos = 0;
    std::uint64_t admittedNanos = 0;
    std::uint64_t writtenNanos = 0;
    std::uint64_t durableNanos = 0;
    bool operator==(const CaptureFirstAudioTimeline&) const = default;
};

struct CapturePreparationSnapshot {
    std::string stage = "queued";
    bool completed = false;
    bool usedPrewarmedAdmission = false;
    std::optional<double> prewarmedAdmissionAgeMilliseconds;
    double queueWaitMilliseconds = 0;
    double dictionaryValidationMilliseconds = 0;
    double rootPreparationMilliseconds = 0;
    double storageAdmissionMilliseconds = 0;
    double takeFilePreparationMilliseconds = 0;
    double manifestCommitMilliseconds = 0;
    double totalMilliseconds = 0;
    bool operator==(const CapturePreparationSnapshot&) const = default;
};

class CaptureJournalWriter final : public DurableASRPartialCheckpointSource,
                                   public std::enable_shared_from_this<CaptureJournalWriter> {
public:
    static constexpr std::size_t maximumASRPartialBytes = 4096;
    static constexpr double defaultColdProtectionSeconds = 10.0;
    static constexpr std::int64_t defaultMaximumAudioRecordsPerSecond = 250;
    static constexpr std::int64_t coldControlHeadroom = 16;
    // The first audio record is forced by the drain that writes it; for the first seconds after it a
    // take is forced more often than its interval, so that a crash half a second into speech keeps
    // that half second (and a crash later in the young take all but its last fifth of a second).
    static constexpr std::uint64_t youngTakeNanos = 3'000'000'000;
    static constexpr std::uint64_t youngForceIntervalNanos = 200'000'000;

    struct Status {
        enum class Kind { preparing, ready, recording, stopping, recordedLocal, tombstoned, failed };
        Kind kind = Kind::preparing;
        std::string reason; // the failure's text, for `failed`
        static Status failed(std::string reason) { return {Kind::failed, std::move(reason)}; }
        bool operator==(const Status&) const = default;
    };
    using StatusHandler = std::function<void(const Status&)>;

    struct Options {
        std::int64_t handoffCapacity = 32;
        double coldProtectionSeconds = defaultColdProtectionSeconds;
        std::int64_t maximumAudioRecordsPerSecond = defaultMaximumAudioRecordsPerSecond;
        double forceInterval = 1.0;
        std::int64_t requiredReserveBytes = 384'000'000;
        std::optional<CaptureStorageAdmission> prewarmedStorageAdmission;
        std::optional<CaptureStorageAdmission> authoritativeStorageAdmission;
        std::function<void()> preparationGateForTesting;
        // The take's latency clock keeps the ring's counters with its per-take state (when enabled).
        std::function<void(std::shared_ptr<CaptureIntegrityCounters>)> attachCaptureIntegrity;
        // Called once on the writer's queue when the first audio record became durable.
        std::function<void(const CaptureFirstAudioTimeline&, const CapturePreparationSnapshot&)> onFirstAudioDurable;
    };
    // The seams the writer works through. The writer keeps the file system and the volume alive: its
    // destruction may end on its own queue after the last outside reference went. The clock is the
    // owner's: it must outlive the writer's work (the owner waits with waitForQueuedWork).
    struct Environment {
        std::shared_ptr<DurableFs> fs;
        std::shared_ptr<VolumeInfo> volume;
        Clock* clock = nullptr;
    };

    // Throws ScrivetError invalidAudio "capture recovery recipe is missing or mismatched" for a request
    // not valid for durable capture, another purpose than the identity's, a dictionary above 8 MiB or
    // a take that its manifest slots cannot describe. Touches no file.
    static std::shared_ptr<CaptureJournalWriter> create(std::filesystem::path rootURL, DurableTakeIdentity identity,
                                                        DurableTakeRequestSnapshot recoveryRequest,
                                                        std::string recoveryDictionary, Options options,
                                                        Environment environment);
    ~CaptureJournalWriter() override;
    CaptureJournalWriter(const CaptureJournalWriter&) = delete;
    CaptureJournalWriter& operator=(const CaptureJournalWriter&) = delete;

    const DurableTakeIdentity& identity() const { return identity_; }
    const DurableTakeRequestSnapshot& recoveryRequest() const { return recoveryRequest_; }
    const std::filesystem::path& takeDirectory() const { return takeDirectory_; }

    Status status() const;
    // Replaces the callback and returns the status of that moment, so that no change is lost.
    Status installStatusHandler(StatusHandler handler);
    bool hasCommittedManifest();
    CaptureIntegritySnapshot integritySnapshot() const { return handoff_.integrity()->snapshot(); }
    CaptureHandoffSnapshot handoffSnapshot() const { return handoff_.snapshot(); }
    CapturePreparationSnapshot capturePreparationSnapshot() const;

    // Producer side. `admit` moves the record only when it is accepted.
    CaptureHandoffAdmission admit(CaptureJournalRecord&& record);
    bool enqueue(CaptureJournalRecord&& record) { return isAccepted(admit(std::move(record))); }
    bool offerASRPartial(std::string_view text);
    std::optional<DurableASRPartialCheckpoint> latestDurableASRPartialCheckpoint() const override;
    // The longest prefix of whole characters within 4,096 UTF-8 bytes; nothing for an empty text.
    static std::optional<std::string> boundedPartial(std::string_view text);

    // Ending a take.
    bool stopIntent(std::map<std::string, std::uint64_t> finalSourceCursors);
    bool seal(std::uint64_t finalComposedFrameCount, std::string composedHash);
    void sealFromDurableComposition(std::uint64_t finalComposedFrameCount);
    void fail(std::string reason);
    bool tombstone(std::string reason, std::uint64_t deleteGeneration);
    void invalidateAndWait(std::string reason);
    // Returns once the writer has carried out everything queued before the call (a stop and a seal
    // included), whether it succeeded or failed.
    void waitForQueuedWork();
    // Whether the stop's manifest is written: a process killed from then on leaves every audio record
    // of the take named on disk (a power cut only once waitForQueuedWork has returned after the seal).
    bool stopWritten() const;
    // Returns once the stop's manifest is written or the writer has carried out everything queued
    // before the call, whichever comes first: the seal's last syncs may still run.
    void waitUntilStopWritten();

    // The manifest slot codec (CaptureManifestSlots) under the writer's names.
    static std::string encodeManifestSlot(const CaptureManifest& manifest) { return CaptureManifestSlots::encode(manifest); }
    static std::optional<CaptureManifest> decodeManifestSlot(const std::filesystem::path& url) {
        return CaptureManifestSlots::decode(url);
    }
    static bool manifestCapacityIsValid(const DurableTakeIdentity& identity, const DurableTakeRequestSnapshot& request) {
        return CaptureManifestSlots::capacityIsValid(identity, request);
    }

private:
    CaptureJournalWriter(std::filesystem::path rootURL, DurableTakeIdentity identity,
                         DurableTakeRequestSnapshot recoveryRequest, std::string recoveryDictionary,
                         const Options& options, Environment environment);

    // Writer queue only.
    void prepare(std::int64_t requiredReserveBytes, std::optional<CaptureStorageAdmission> prewarmed,
                 std::optional<CaptureStorageAdmission> authoritative);
    void prepareTakeFiles();
    void drainOnWriterQueue();
    void writeRecord(const CaptureJournalRecord& record);
    void validateRecordOrder(const CaptureJournalRecord& record);
    void handleTombstone(const CaptureJournalRecord& record);
    void forceJournalThenManifest(CaptureManifestState state);
    // fdatasync of the composition file, unless it was synced after the stop (it cannot change then).
    void syncComposition();
    // The composition file's fingerprint, read once after the stop (it cannot change then).
    CompositionFingerprint compositionFingerprint();
    void commitManifest(CaptureManifestState state);
    void failOnQueue(const std::string& reason);
    void persistDeletionTombstoneAndUnlink();
    void closeFilesIgnoringErrors();
    void runOnWriterQueue(const std::function<void()>& work);
    void setStatus(Status status);
    Status currentStatus() const;
    void setStage(const std::string& stage, const std::function<void(CapturePreparationSnapshot&)>& update = {});
    double millisecondsSince(std::uint64_t startNanos) const;

    const DurableTakeIdentity identity_;
    const DurableTakeRequestSnapshot recoveryRequest_;
    const std::filesystem::path rootURL_;
    const std::filesystem::path takeDirectory_;
    const std::filesystem::path journalURL_;
    const std::filesystem::path compositionURL_;
    const std::filesystem::path recoveryDirectory_;
    const std::filesystem::path dictionaryURL_;
    const std::filesystem::path manifestURLs_[2];
    const std::string recoveryDictionary_;
    struct Seams {
        DurableFs& fs;
        VolumeInfo& volume;
        const Clock& clock;
    };
    const Environment owners_; // outlives the file handles below
    const Seams env_;
    BoundedRecordHandoff handoff_;
    std::unique_ptr<SerialQueue> writerQueue_;

    mutable std::mutex statusLock_;
    Status status_;
    std::shared_ptr<StatusHandler> onStatus_;
    mutable std::mutex durablePartialLock_;
    std::optional<DurableASRPartialCheckpoint> latestDurablePartial_;
    mutable std::mutex preparationLock_;
    CapturePreparationSnapshot preparationSnapshot_;
    std::uint64_t preparationQueuedNanos_ = 0;
    std::function<void()> preparationGateForTesting_;
    // The producer's first accepted audio record: when it was admitted (read once the record is written).
    std::atomic<bool> admittedAudio_{false};
    std::atomic<std::uint64_t> firstAudioAdmittedNanos_{0};

    // Writer queue only.
    DurableFile journalHandle_;
    DurableFile compositionHandle_;
    bool compositionSyncedAfterStop_ = false;
    std::optional<CompositionFingerprint> fingerprintAfterStop_;
    std::uint64_t journalOffset_ = 0;
    std::uint64_t compositionLength_ = 0;
    std::uint64_t manifestGeneration_ = 0;
    std::map<std::string, std::uint64_t> sourceCursors_;
    bool sawStart_ = false;
    bool sawStopIntent_ = false;
    bool sawSeal_ = false;
    std::optional<std::uint64_t> lastForceNanos_; // none before the first force: the first drain forces
    std::optional<std::uint64_t> firstAudioWrittenNanos_;
    CaptureFirstAudioTimeline firstAudio_;
    bool firstAudioDurable_ = false;
    std::function<void(const CaptureFirstAudioTimeline&, const CapturePreparationSnapshot&)> onFirstAudioDurable_;
    std::uint64_t forceIntervalNanos_ = 0;
    bool prepared_ = false;
    bool slotsCreated_ = false; // this writer pre-created both manifest slots
    bool beganTakeDirectory_ = false; // this writer began creating the take's files
    std::optional<DurableASRPartialCheckpoint> latestWrittenPartial_;
    bool committedManifest_ = false;

    // The stop's manifest written (set once, on the writer's queue), and the waiters for it.
    mutable std::mutex stopWrittenLock_;
    std::condition_variable stopWrittenChanged_;
    bool stopWritten_ = false;
};

std::string_view toRaw(CaptureJournalWriter::Status::Kind kind);

} // namespace scrivet
