#pragma once
// The local store's one suppression value, persisted as "soniox-context-suppression.json". Every
// operation holds the lock for its whole length, file writing included, so the file always matches
// one consistent value. Reading and writing failures are not reported: an unreadable file starts
// empty, and a failed write keeps the change in memory for the next successful one.
//
// Thread safety: every member may be called from any thread.

#include "ScrivetCore/Dictionary/DictionaryEntry.hpp"
#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxContextSuppression.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

class SonioxContextSuppressionStore {
public:
    static constexpr std::string_view fileName = "soniox-context-suppression.json";

    explicit SonioxContextSuppressionStore(std::filesystem::path url);

    SonioxContextSuppression snapshot() const;
    std::int64_t suppressedCount() const;
    bool recordAdverseLanding(const EntryID& id, std::string_view evidenceID, Date now);
    bool clear(const EntryID& id, Date now);
    void prune(const std::optional<std::set<std::string>>& validEntryIDs, Date now);
    // Clears the entries whose remote copies affirm them (newer than the local copy and the evidence,
    // no more reverts, and changed in an affirming way), each at the remote copy's last-seen date.
    void clearAffirmed(const std::vector<DictionaryEntry>& remoteEntries, const UserDictionary& local);
    void wipe();

    const std::filesystem::path& url() const { return url_; }

private:
    void persistLocked();

    const std::filesystem::path url_;
    mutable std::mutex lock_;
    SonioxContextSuppression value_;
};

} // namespace scrivet
