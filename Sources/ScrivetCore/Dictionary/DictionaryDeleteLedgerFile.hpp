#pragma once
// The pending dictionary deletions of one account (ids removed locally that the server has not yet
// confirmed deleting), kept in a small JSON file so that a quit or crash does not resurrect them.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::DictionaryDeleteLedgerFile {

inline constexpr std::string_view filename = "dictionary-delete-intents.json";
// A larger file is not read.
inline constexpr std::size_t maxFileBytes = 16 * 1024 * 1024;

// Thrown by `persist` for an empty owner; nothing is written.
struct MissingOwner : std::runtime_error {
    MissingOwner() : std::runtime_error("dictionary delete ledger needs an owner") {}
};

using Commit = std::function<void(std::string_view bytes, const std::filesystem::path& path)>;

// The pending ids stored for `ownerID`: distinct, non-empty, ascending. Never fails: a file that
// cannot be read or decoded, or that belongs to another owner or schema, reads as empty and is
// removed. What is not a regular file (a FIFO, a link to a device) is refused unread and moved
// aside instead (a link is renamed, never its target), as it is not ours to delete. Temporary files
// that a commit which died left beside the file are removed first.
std::vector<std::string> load(const std::filesystem::path& path, std::string_view ownerID);

// Creates the folder, then replaces the file atomically with mode 0600: temporary file, sync,
// rename, folder sync. The previous file stays intact when a step before the rename fails.
void forceAtomicCommit(std::string_view bytes, const std::filesystem::path& path);

// Writes the whole pending set for `ownerID` through `commit`. Throws MissingOwner for an empty
// owner, and whatever the commit throws.
void persist(const std::vector<std::string>& entryIDs, std::string_view ownerID, const std::filesystem::path& path,
             const Commit& commit = forceAtomicCommit);

} // namespace scrivet::DictionaryDeleteLedgerFile
