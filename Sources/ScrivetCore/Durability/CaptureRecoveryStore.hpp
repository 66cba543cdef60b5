#pragma once
// What the recovery store offers the journal writer: the composition fingerprint (frame count and
// SHA-256 of the samples as little-endian 32-bit floats) and the deletion ledger `deletions.log`
// (one compact JSON line per deletion, appended under an exclusive file lock and synced).

#include "ScrivetCore/Durability/DurableFs.hpp"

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

namespace CaptureRecoveryStore {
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
