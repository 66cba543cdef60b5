/*
 * Keeps one owner's pending ids as a JSON object with a schema version, the owner and the id list.
 * Loading clears leftover temporaries, reads and decodes the file, and checks version and owner
 * before handing the ids out. Its refusals end in one of two helpers, one deleting and one
 * renaming, which both return an empty list that becomes the result. Writing puts the ids through
 * the same clean-up as loading, then passes the serialised bytes to a replaceable commit function.
 */
#include "ScrivetCore/Dictionary/DictionaryDeleteLedgerFile.hpp"

#include "ScrivetCore/Dictionary/DictionaryEntry.hpp"
#include "ScrivetCore/Dictionary/DictionaryJson.hpp"
#include "ScrivetCore/Dictionary/DictionaryLog.hpp"
#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Json.hpp"

#include <algorithm>
#include <system_error>

namespace scrivet::DictionaryDeleteLedgerFile {

namespace {

constexpr std::int64_t schemaVersion = 1;

// Canonically equal ids collapse to their first spelling, and the empty string goes last: {"b",
// "", "a", "b"} gives {"a", "b"}.
std::vector<std::string> normalized(const std::vector<std::string>& ids) {
    auto result = DictionaryText::distinctSorted(ids);
    std::erase(result, std::string());
    return result;
}

// Removes a ledger that cannot serve `ownerID`; a missing file is no error.
std::vector<std::string> discard(const std::filesystem::path& path, std::string_view reason) {
    // The error code overload reports failure without throwing. It returns false for a missing
    // file as well, so the notice is logged only when something was really deleted.
    std::error_code ignored;
    if (std::filesystem::remove(path, ignored))
        dictionaryLog().notice("dictionary delete ledger discarded " + Log::kv("path", path.string()) + " " +
                               Log::kv("reason", reason));
    return {};
}

// Moves aside what sits at the ledger's place but is no file of ours; the ledger reads as empty.
std::vector<std::string> setAside(const std::filesystem::path& path, std::string_view reason) {
    try {
        const auto aside = AtomicFile::moveAside(path);
        dictionaryLog().notice("dictionary delete ledger unreadable, moved aside " + Log::kv("path", path.string()) +
                               " " + Log::kv("movedTo", aside.string()) + " " + Log::kv("reason", reason));
    } catch (const std::system_error& error) {
        dictionaryLog().error("dictionary delete ledger unreadable and not moved aside " +
                              Log::kv("path", path.string()) + " " + Log::kv("reason", reason) + " " +
                              Log::kv("error", error.what()));
    }
    return {};
}

} // namespace

std::vector<std::string> load(const std::filesystem::path& path, std::string_view ownerID) {
    // The file has one owner, which loads it before persisting: a temporary beside it is a dead commit's.
    if (const auto stale = AtomicFile::removeStaleTemporaries(path))
        dictionaryLog().notice("dictionary delete ledger stale temporaries removed " + Log::kv("path", path.string()) +
                               " " + Log::kv("count", static_cast<std::int64_t>(stale)));
    // Persisting refuses an empty owner, so no ledger can belong to one; the file goes without
    // being read.
    if (ownerID.empty()) return discard(path, "no owner");
    std::optional<std::string> bytes;
    try {
        bytes = AtomicFile::read(path, maxFileBytes);
    } catch (const std::system_error& error) {
        std::error_code ignored;
        // The link itself is examined, not its target, so a link to a regular file is moved aside
        // and not deleted. If the status cannot be determined, the type is not regular either, and
        // the path is again only renamed.
        if (std::filesystem::symlink_status(path, ignored).type() == std::filesystem::file_type::regular)
            return discard(path, error.what());
        return setAside(path, error.what());
    }
    if (!bytes) return {};
    try {
        const Json snapshot = parseJson(*bytes);
        JsonField::requireObject(snapshot, "delete ledger");
        const auto version = JsonField::integer(snapshot, "schemaVersion");
        const auto owner = JsonField::string(snapshot, "ownerID");
        // All three fields are decoded before version and owner are compared, so a malformed id
        // list is reported as a decoding error even when the version differs too.
        auto ids = DictionaryJson::stringArray(snapshot, "entryIDs");
        if (version != schemaVersion) return discard(path, "schema version " + std::to_string(version));
        if (!DictionaryText::equal(owner, ownerID)) return discard(path, "another owner");
        return normalized(ids);
    } catch (const ScrivetError& error) {
        return discard(path, error.text());
    }
}

void persist(const std::vector<std::string>& entryIDs, std::string_view ownerID, const std::filesystem::path& path,
             const Commit& commit) {
    if (ownerID.empty()) throw MissingOwner();
    const Json snapshot{
        {"schemaVersion", schemaVersion},
        {"ownerID", std::string(ownerID)},
        {"entryIDs", normalized(entryIDs)},
    };
    // An empty set is written as an empty array; the file is not removed.
    commit(dumpJson(snapshot), path);
}

void forceAtomicCommit(std::string_view bytes, const std::filesystem::path& path) {
    const auto folder = path.parent_path();
    // A bare file name has an empty parent path, which leaves no folder to create.
    if (!folder.empty()) std::filesystem::create_directories(folder);
    AtomicFile::write(path, bytes, 0600);
}

} // namespace scrivet::DictionaryDeleteLedgerFile
