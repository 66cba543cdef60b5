#pragma once
// The outbox of one durable take on disk: two alternating 262,144-byte slots (`outbox.0`,
// `outbox.1`: magic "VMOB", JSON length and CRC-32 big-endian, the manifest JSON, zeros) and the
// content-addressed blobs in `requests/`, `responses/` and `results/`; with the operation life
// cycle and the manual retry generations over them.
//
// Files: DurableTakeOutboxFileStore.cpp (opening, slots, commits, blobs),
// DurableTakeOutboxLifecycle.cpp (operation life cycle, readers),
// DurableTakeOutboxGenerations.cpp (manual retry generations, recovery attempts, import).
//
// Thread safety: every member may be called from any thread; one recursive lock serialises the
// commits, and blob writes and hashing run outside it.

#include "ScrivetCore/Durability/DurableFs.hpp"
#include "ScrivetCore/Durability/DurableTakeOutboxManifest.hpp"
#include "ScrivetCore/Model/DurableOutbox.hpp"
#include "ScrivetCore/Support/Clock.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scrivet {

class DurableTakeOutboxFileStore final : public DurableTakeOutboxStore {
public:
    static constexpr std::string_view slotMagic = "VMOB";
    static constexpr std::size_t slotBytes = 262'144;
    static constexpr std::size_t maximumManifestJSONBytes = slotBytes - 12;
    static constexpr std::string_view clipEncodeOperation = "clip/encode";
    static constexpr std::string_view clipUploadOperation = "clip/upload";
    static constexpr std::string_view clipLinkOperation = "clip/link";
    // Room that recognition requests leave free in the slot: what a take still commits once its
    // recognitions are done (its result, history and clip operations, their checkpoints and
    // acknowledgements), so that a long take with many long requests can still finish. A request
    // that would eat into it goes on without a checkpoint.
    static constexpr std::size_t takeLevelReserveBytes = 32'768;

    // The seams: the file system and the wall clock of every `now` the store reads itself (required;
    // it outlives the store).
    struct Environment {
        std::shared_ptr<DurableFs> fs;
        Clock* clock = nullptr;
    };

    // Opens or creates the outbox of one take (blocking: directories, slot files, syncs). Throws
    // ScrivetError invalidAudio "ephemeral takes cannot create a durable outbox", "could not create
    // outbox slot" or "durable take inputs are immutable", or the file system's error.
    DurableTakeOutboxFileStore(std::filesystem::path takeDirectory, const DurableTakeIdentity& identity,
                               const DurableTakeRequestSnapshot& request, Environment environment);

    const std::filesystem::path& takeDirectory() const { return takeDirectory_; }

    // The newest valid manifest of a take directory's slots; repairs nothing.
    static std::optional<DurableTakeOutboxManifest> load(const std::filesystem::path& takeDirectory,
                                                         DurableFs& fs = PosixDurableFs::shared());
    static std::optional<DurableTakeOutboxManifest> readLatest(const std::vector<std::filesystem::path>& slotURLs,
                                                               DurableFs& fs = PosixDurableFs::shared());
    // A manifest as a full slot image; ScrivetError invalidAudio "outbox manifest overflow" when it
    // does not fit, std::invalid_argument on a non-finite number.
    static std::string encode(const DurableTakeOutboxManifest& manifest);
    // Nothing for anything but an intact slot of exactly slotBytes.
    static std::optional<DurableTakeOutboxManifest> decodeSlot(std::string_view bytes);
    // Writes one content-addressed blob through a temporary file and a rename.
    static void persistBlob(DurableFs& fs, std::string_view data, std::string_view expectedHash,
                            const std::filesystem::path& url, const std::filesystem::path& parent);
    static void validate(const DurableASRRequestSnapshot& request, const DurableTakeIdentity& identity,
                         std::string_view upload) {
        DurableTakeOutboxStore::validate(request, identity.takeID, upload);
    }

    DurableTakeOutboxManifest snapshot() const;
    // The store's wall clock.
    Date currentTime() const { return now(); }
    Clock& clock() const { return clock_; }

    // Commits: the mutation edits a copy; it is published only once its slot is synced. The caller
    // need not hold the lock (they take it; it is recursive). With `reserveBytes`, a manifest whose
    // JSON would pass the slot's capacity less that reserve is refused as an overflow.
    bool commitIfChanged(const std::function<bool(DurableTakeOutboxManifest&)>& mutate, std::size_t reserveBytes = 0);
    void commit(const std::function<void(DurableTakeOutboxManifest&)>& mutate, std::size_t reserveBytes = 0);

    // --- Life cycle ---
    void beginASR(const DurableASRRequestSnapshot& request, std::string_view upload, DurableRetryTrigger trigger,
                  Date now) override;
    bool begin(const std::string& operationKind, const std::optional<std::string>& inputDigest,
               DurableRetryTrigger trigger, Date now);
    void checkpointResponse(const std::string& operationKind, std::string_view response) override;
    void checkpointResult(const std::string& operationKind, std::string_view result) override;
    void schedule(const std::string& operationKind, DurableRetryDisposition disposition,
                  std::optional<Date> nextAttempt, std::optional<std::string> lastError, bool permanent);
    void markAuthoritativeResultExpired(const std::string& operationKind) override;
    void finalizeOperation(const std::string& operationKind);
    void markAcknowledgementPending(const std::string& operationKind);
    void acknowledge(const std::string& operationKind);
    void markFinalized();

    std::optional<std::pair<DurableASRRequestSnapshot, std::string>> loadPersistedRequest(const std::string& operationKind);
    std::optional<std::string> loadReceivedResponse(const std::string& operationKind);
    std::optional<std::string> loadCheckpointedResult(const std::string& operationKind);
    std::optional<DurableASRReplayArtifacts> replayArtifacts(const std::string& operationKind) override;

    // --- Manual retry generations and recovery attempts ---
    DurableASRRequestSnapshot beginManualRetryGeneration(const std::string& after, Date now);
    std::map<std::string, std::string> manualRetryOperationOverrides(bool advancingAuthoritativeExpiry);
    bool beginRecoveryAttempt(DurableRetryTrigger trigger, Date now, double leaseDuration);
    void scheduleRecoveryRetry(DurableRecoveryAttemptCategory category, Date now);
    void markRecoveryPermanentlyFailed(DurableRecoveryAttemptCategory category, Date now);
    void clearRecoveryAttempt();

    // Records a recognition request the server reported, verified by the caller.
    void importDiscoveredASR(const DurableASRRequestSnapshot& request, std::string_view upload);

private:
    Date now() const;
    std::string readBlob(const std::string& relativePath) const;
    // The opening step of begin and beginASR: whether the caller may go ahead. `goingAhead` changes
    // the checkpoint in the same commit when the caller may (beginASR records its request there).
    bool openOperation(const std::string& kind, const std::optional<std::string>& inputDigest,
                       DurableRetryTrigger trigger, Date now, std::size_t reserveBytes = 0,
                       const std::function<void(DurableOperationCheckpoint&)>& goingAhead = {});
    // A manifest's JSON as a full slot image; an overflow when it does not fit.
    static std::string slotImage(const std::string& json);
    // The image without its padding of zeros: the head (magic, length, CRC-32) and the JSON.
    static std::string slotHead(const std::string& json);
    // The manifest of a slot's head and the JSON it announces, when the CRC-32 holds and it parses.
    static std::optional<DurableTakeOutboxManifest> decodeSlotJSON(std::string_view head, std::string_view json);
    static std::optional<DurableTakeOutboxManifest> readSlot(DurableFs& fs, const std::filesystem::path& url);

    std::filesystem::path takeDirectory_;
    std::filesystem::path requestDirectory_;
    std::filesystem::path responseDirectory_;
    std::filesystem::path resultDirectory_;
    std::array<std::filesystem::path, 2> slotURLs_;
    std::shared_ptr<DurableFs> fs_;
    Clock& clock_;
    mutable std::recursive_mutex lock_;
    DurableTakeOutboxManifest manifest_;
};

} // namespace scrivet
