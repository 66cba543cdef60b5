/*
 * Keeps one suppression value in memory and mirrors it to a JSON file. The constructor loads the
 * file once; from then on memory is what callers read, and the file is only rewritten or removed.
 * The recording and clearing methods change the value under the lock and call persistLocked only
 * when something really changed. persistLocked takes no lock itself and relies on its caller
 * holding it. The mutex is not recursive, so a method that holds it must not call another public
 * one that locks.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxContextSuppressionStore.hpp"

#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <nlohmann/json.hpp>

#include <system_error>

namespace scrivet {

namespace {

// The file holds a few hundred records at most; a larger one is damage, not data.
constexpr std::size_t maxFileBytes = 16 * 1024 * 1024;

SonioxContextSuppression readFile(const std::filesystem::path& url) {
    try {
        auto bytes = AtomicFile::read(url, maxFileBytes);
        // A read that returns nothing gives an empty value without a log line; only an exception
        // is logged.
        if (!bytes) return {};
        return parseJson(*bytes).get<SonioxContextSuppression>();
    } catch (const std::exception&) {
        // Unreadable or damaged: the store starts empty, and the next write replaces the file.
        Log("com.scrivet.mac", "soniox")
            .error("context suppression read failed, starting empty " + Log::kv("file", url.string()) + " " +
                   Log::kv("error", Log::describe(std::current_exception())));
        return {};
    }
}

// One difference is enough: another spelling, variant list or pinned replacement, a higher
// confirmation count, or a step up to manual. With all else equal, 3 remote confirmations against
// 2 local ones affirm, 2 against 3 do not. Dates and reverts are left to the caller.
bool affirms(const DictionaryEntry& remote, const DictionaryEntry& local) {
    return remote.canonical != local.canonical || remote.variants != local.variants ||
           remote.pinnedReplacement != local.pinnedReplacement || remote.confirmations > local.confirmations ||
           (remote.provenance == EntryProvenance::manual && local.provenance != EntryProvenance::manual);
}

} // namespace

SonioxContextSuppressionStore::SonioxContextSuppressionStore(std::filesystem::path url)
    : url_(std::move(url)), value_(readFile(url_)) {}

SonioxContextSuppression SonioxContextSuppressionStore::snapshot() const {
    std::lock_guard guard(lock_);
    return value_;
}

std::int64_t SonioxContextSuppressionStore::suppressedCount() const {
    std::lock_guard guard(lock_);
    return value_.suppressedCount();
}

bool SonioxContextSuppressionStore::recordAdverseLanding(const EntryID& id, std::string_view evidenceID, Date now) {
    std::lock_guard guard(lock_);
    const bool changed = value_.recordAdverseLanding(id, evidenceID, now);
    if (changed) persistLocked();
    return changed;
}

bool SonioxContextSuppressionStore::clear(const EntryID& id, Date now) {
    std::lock_guard guard(lock_);
    const bool changed = value_.clear(id, now);
    if (changed) persistLocked();
    return changed;
}

void SonioxContextSuppressionStore::prune(const std::optional<std::set<std::string>>& validEntryIDs, Date now) {
    std::lock_guard guard(lock_);
    // Pruning runs on a copy so that comparing it with the current value shows whether anything
    // changed; an equal result skips the file write.
    auto pruned = value_;
    pruned.prune(validEntryIDs, now);
    if (pruned == value_) return;
    value_ = std::move(pruned);
    persistLocked();
}

void SonioxContextSuppressionStore::clearAffirmed(const std::vector<DictionaryEntry>& remoteEntries,
                                                  const UserDictionary& local) {
    std::lock_guard guard(lock_);
    bool changed = false;
    for (const auto& remote : remoteEntries) {
        const EntryID& id = remote.id();
        if (!value_.records.contains(id.raw)) continue;
        // Without a local copy there is nothing to compare the remote one with, so the suppression
        // stays.
        auto localIt = local.entries().find(id);
        if (localIt == local.entries().end()) continue;
        const auto lastEvidence = value_.lastEvidenceAt(id);
        if (!lastEvidence) continue;
        const DictionaryEntry& mine = localIt->second;
        // Both date tests are strict. With the local copy seen at 10 and the evidence at 20, a
        // remote copy seen at 15 or 20 clears nothing, while one seen at 21 can.
        if (remote.lastSeenAt > mine.lastSeenAt && remote.lastSeenAt > *lastEvidence && remote.reverts <= mine.reverts &&
            affirms(remote, mine))
            changed = value_.clear(id, remote.lastSeenAt) || changed;
    }
    if (changed) persistLocked();
}

void SonioxContextSuppressionStore::wipe() {
    std::lock_guard guard(lock_);
    value_ = {};
    std::error_code ignored;
    std::filesystem::remove(url_, ignored);
}

void SonioxContextSuppressionStore::persistLocked() {
    try {
        // A bare file name has no parent path and so no directory to create. A failure here lands
        // in the same catch as a failed write.
        if (url_.has_parent_path()) std::filesystem::create_directories(url_.parent_path());
        AtomicFile::write(url_, dumpJson(Json(value_)));
    } catch (const std::exception& error) {
        // The value keeps the change; the next successful write stores it.
        Log("com.scrivet.mac", "soniox").error("context suppression write failed " + Log::kv("error", error.what()));
    }
}

} // namespace scrivet
