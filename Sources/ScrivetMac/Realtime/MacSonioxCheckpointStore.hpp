#pragma once
// The files of one realtime take on disk: a folder per take under "soniox-takes" in the support
// folder, holding the "attempted" marker, the take's checkpoint record ("checkpoint.json") and the
// text sidecars of its streamed transcript. Every write is synced to stable storage before it counts,
// so that after a crash the durable recovery reads what the take had reached.

#include "ScrivetMac/Controller/SonioxCheckpointSweep.hpp"

#include "ScrivetCore/Pipeline/Soniox/SonioxDurableCheckpoint.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxRecoveryGate.hpp"
#include "ScrivetCore/Support/Date.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

// Thread safety: a plain value without a lock. Writes into one take's folder must not run at the
// same time (the coordinator serializes them); the type-level members may be called from any thread.
class MacSonioxCheckpointStore {
public:
    static constexpr std::string_view attemptedMarkerName = "attempted";
    static constexpr std::string_view attemptedMarkerText = "attempted";
    static constexpr std::string_view checkpointFileName = "checkpoint.json";
    static constexpr std::string_view floorSidecarName = SonioxSidecarName::floor;
    static constexpr std::string_view contextualSidecarName = SonioxSidecarName::contextual;
    // A sidecar longer than this reads as absent: no transcript comes near it.
    static constexpr std::size_t maxSidecarBytes = 16 * 1024 * 1024;

    // The steps of a synced write, in order. `finished` comes after the last flush.
    enum class WriteStep { createDirectory, replaceFile, syncTakesFolder, syncSupportFolder, finished };

    using OrphanSweepOutcome = MacSonioxOrphanSweepOutcome;

    // `onStep`, when given, is called before each step of every synced write (the crash tests stop
    // the process there).
    explicit MacSonioxCheckpointStore(std::filesystem::path directory, std::function<void(WriteStep)> onStep = {});
    // The store of `takeID`'s folder in baseDirectory().
    static MacSonioxCheckpointStore forTake(std::string_view takeID);

    const std::filesystem::path& directory() const { return directory_; }

    // The folder of all take folders: the override when set, else "Velmora/soniox-takes" in the
    // Application Support folder of the process environment. Reading it creates nothing.
    static std::filesystem::path baseDirectory();
    static std::optional<std::filesystem::path> baseDirectoryOverride();
    static void setBaseDirectoryOverride(std::optional<std::filesystem::path> directory);

    // Writes the record to "checkpoint.json" as JSON, replacing the whole file; true once it is on
    // stable storage. A `streaming` record never replaces one that already holds a terminal
    // disposition: that write gives false and leaves the file alone. An encoding failure gives false.
    bool persist(const SonioxDurableCheckpoint& checkpoint) const;

    // Writes `bytes` atomically to `file`, which must be directly in the take's folder (recreated
    // with its parents when missing), then flushes the take's folder, "soniox-takes" and the support
    // folder. True when all of it succeeded; a failure leaves the old file and writes no log line.
    bool syncedWrite(std::string_view bytes, const std::filesystem::path& file) const;

    // The sidecar's text with ill-formed UTF-8 replaced by U+FFFD; absent when it cannot be read.
    std::optional<std::string> sidecarText() const;
    std::optional<std::string> contextualSidecarText() const;

    // Removes the take's folder; failures, a missing folder included, are ignored.
    void delete_() const;
    // Removes baseDirectory() with everything below it; failures are ignored.
    static void wipeAll();

    // Removes the take folders that outlived their take: UUID-named folders older than a day
    // (86,400 s by their modification date) with nothing of the same name in `durableTakesRoot`.
    // Anything else in baseDirectory() is counted as unknown and left.
    static OrphanSweepOutcome sweepOrphans(const std::filesystem::path& durableTakesRoot, Date now);

private:
    std::optional<std::string> readSidecar(std::string_view name) const;
    void step(WriteStep s) const {
        if (onStep_) onStep_(s);
    }

    std::filesystem::path directory_;
    std::function<void(WriteStep)> onStep_;
};

} // namespace scrivet
