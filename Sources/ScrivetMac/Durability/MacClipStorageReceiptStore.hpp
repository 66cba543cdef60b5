#pragma once
// Clip storage receipts: every audio object in the backend's object storage that this installation
// has uploaded, is about to upload, or that a deleted take left behind, named by owner, clip and
// storage path and kept until its `retainUntil`. All accounts share one pair of small JSON slot files
// in the durable root, "clip-storage-receipts.0" and "clip-storage-receipts.1": a commit of
// generation g replaces slot g mod 2 atomically, sets it to mode 0600 and syncs it and the root
// (0700); opening reads the valid slot of the higher generation (slot 0 on a tie), so a crash in a
// commit leaves the old or the new generation.
//
// Every validation failure throws ClipStorage::ClipError::invalidOwnedPath; file and encoding
// failures pass on unchanged and leave the in-memory state at the last successful commit.
//
// Thread safety: every member may be called from any thread; each holds the store's lock
// for its whole duration (a commit's write and both syncs included). Reads never touch the disk.

#include "ScrivetCore/Support/Date.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

class DurableFs;

// One object in storage that is owed a clean-up, or protected until linked.
struct MacClipStorageReceipt {
    std::string ownerID;     // lower case
    std::string clipID;      // lower case
    std::string storagePath; // "clips/<owner>/<clip>/<generation>.m4a" or "clips/<owner>/<clip>.m4a"
    Date retainUntil;        // a clean-up acknowledgement removes the receipt only at or after it
    bool operator==(const MacClipStorageReceipt&) const = default;
};

struct MacClipStorageReceiptHash {
    std::size_t operator()(const MacClipStorageReceipt& receipt) const;
};

class MacClipStorageReceiptStore {
public:
    static constexpr std::array<std::string_view, 2> slotNames = {"clip-storage-receipts.0",
                                                                   "clip-storage-receipts.1"};
    // How long a planned receipt is kept: 32 days.
    static constexpr double retentionSeconds = 2'764'800;
    // A slot file larger than this is not read (the file holds only outstanding receipts).
    static constexpr std::size_t maximumSlotBytes = 8 * 1024 * 1024;

    // The content of one slot file.
    struct Snapshot {
        std::int64_t schemaVersion = 1;
        std::uint64_t generation = 0;
        std::vector<MacClipStorageReceipt> receipts;
        bool operator==(const Snapshot&) const = default;
    };

    // Opens the store: creates the root with its parents, sets it to 0700, and reads the latest
    // valid slot (canonicalised in memory, nothing written); with none, commits generation 1 with no
    // receipts at once. The mode changes and syncs go through `fs` (POSIX when null). Throws what
    // the creation, the mode change or that first commit throw.
    explicit MacClipStorageReceiptStore(std::filesystem::path rootURL, std::shared_ptr<DurableFs> fs = nullptr);

    const std::filesystem::path& rootURL() const { return rootURL_; }
    const std::array<std::filesystem::path, 2>& slotURLs() const { return slotURLs_; }

    // The receipt of the triple, added with retainUntil = now + 32 days when missing (the existing
    // one, unchanged and without a write, otherwise).
    MacClipStorageReceipt plan(std::string_view ownerID, std::string_view clipID, std::string_view storagePath,
                               Date now);
    // Removes the triple's receipt whatever its deadline: a committed clip row owns the object now.
    void adopt(std::string_view ownerID, std::string_view clipID, std::string_view storagePath);
    // `plan` for every distinct path, each in its own commit; the first invalid path or failed
    // commit ends the call, receipts committed before it stay.
    void retainForDelete(std::string_view ownerID, std::string_view clipID,
                         const std::vector<std::string>& storagePaths, Date now);
    void retainForDelete(std::string_view ownerID, std::string_view clipID, const std::set<std::string>& storagePaths,
                         Date now);
    // Removes the triple's receipt when its retainUntil is at or before `now`; a younger one stays.
    void acknowledgeCleanup(std::string_view ownerID, std::string_view clipID, std::string_view storagePath,
                            Date now);

    struct CapturedState {
        std::uint64_t generation = 0;
        std::vector<MacClipStorageReceipt> receipts;
    };
    // The committed generation and the owner's receipts, by clip and path.
    CapturedState capturedState(std::string_view ownerID) const;
    // The owner's receipts (of one clip when given), by clip and path.
    std::vector<MacClipStorageReceipt> receipts(std::string_view ownerID,
                                                std::optional<std::string_view> clipID = std::nullopt) const;
    // The earliest retainUntil of the owner's receipts; none without any.
    std::optional<Date> nextRetentionDeadline(std::string_view ownerID) const;

    // --- The slot format, also for tools and fuzzing ---------------------------------------------
    // One slot's bytes: compact JSON, keys in the order schemaVersion, generation, receipts and
    // ownerID, clipID, storagePath, retainUntil (milliseconds since 1970 as a floating-point
    // number). Throws std::invalid_argument for a date that cannot be written.
    static std::string encodeSlot(const Snapshot& snapshot);
    // A slot's content, or none when it does not decode (not JSON, a key missing or of another type,
    // a date out of range) or its schema version is not 1. Receipts as written, not canonicalised.
    static std::optional<Snapshot> decodeSlot(std::string_view bytes);
    // The valid slot of the higher generation, slot 0 on a tie; missing and unreadable files skipped.
    static std::optional<Snapshot> readLatest(const std::array<std::filesystem::path, 2>& slotURLs);
    // Owner and clip lower-cased, receipts failing the ownership test dropped, one per triple (the
    // earlier deadline, the first met on a tie), sorted by owner, clip and path.
    static std::vector<MacClipStorageReceipt> canonical(const std::vector<MacClipStorageReceipt>& receipts);

private:
    using Mutation = std::function<bool(Snapshot&)>;
    // Runs the mutation on a copy; when it reports a change, writes the canonical copy as the next
    // generation and only then adopts it. Returns whether it wrote. The caller holds `lock_`.
    bool commitIfChangedLocked(const Mutation& mutation);
    MacClipStorageReceipt planLocked(std::string_view ownerID, std::string_view clipID, std::string_view storagePath,
                                     Date now);
    std::vector<MacClipStorageReceipt> receiptsLocked(std::string_view ownerID,
                                                      std::optional<std::string_view> clipID) const;

    const std::filesystem::path rootURL_;
    const std::array<std::filesystem::path, 2> slotURLs_;
    const std::shared_ptr<DurableFs> fs_;
    mutable std::mutex lock_; // guards snapshot_ and the slot files
    Snapshot snapshot_;
};

// Reads back the storage path a clip's upload checkpoint stored (UTF-8 text; "uploaded" stands for
// the single-object path of the owner and clip). Throws ClipStorage::ClipError::invalidOwnedPath for
// bytes that are not UTF-8 or a path that is not the owner's clip's.
namespace MacClipStoragePathCheckpoint {
std::string decode(std::string_view bytes, std::string_view ownerID, std::string_view clipID);
} // namespace MacClipStoragePathCheckpoint

} // namespace scrivet
