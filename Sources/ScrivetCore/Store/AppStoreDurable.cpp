// AppStore: the pending rows of durable takes, from projection to release.

#include "ScrivetCore/Store/AppStore.hpp"

#include "ScrivetCore/Store/HistoryEviction.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>

namespace scrivet {
namespace {

using State = HistoryItem::DurabilityState;

// Carries a durable take's history row from its first projection to the end of its protection.
// Rows are looked up by lowercased take ID, and the pending check keeps a late update or discard
// from touching a row that is already completed. Changes are made on a copy of the list, published
// with history.set and then written; a failed write is logged while the published list stands.
// Calls that can change which rows are evictable go through trimAndPersistHistory, so trimming,
// writing and audio deletion keep one order.
bool isPending(const HistoryItem& row) { return row.durabilityState && *row.durabilityState != State::completed; }

// `lowerTakeID` must already be lowercased: only the row's side is folded here, so a mixed-case
// argument would match nothing.
bool belongsTo(const HistoryItem& row, const std::string& lowerTakeID) {
    return row.durabilityTakeID && Text::lowercased(*row.durabilityTakeID) == lowerTakeID;
}

// No error gives nullopt, which clears whatever message an earlier attempt left on the row.
std::optional<std::string> storedError(const std::optional<std::string>& error) {
    if (!error) return std::nullopt;
    return Text::graphemePrefix(*error, AppStore::maxStoredErrorCharacters);
}

} // namespace

// `released` holds audio names the caller has already cut loose, such as those of rows a sync
// merge left out, so that they go in the same pass as the trimmed ones.
void AppStore::trimAndPersistHistory(std::vector<HistoryItem> rows, std::vector<std::optional<std::string>> released) {
    const auto audioNames = HistoryEviction::trimAudioCache(rows);
    const auto rowNames = trimHistoryRows(rows);
    history.set(std::move(rows));
    try {
        persistHistoryDurably(history.value());
    } catch (const std::exception& error) {
        Log("store", "history").error("history write failed " + Log::kv("error", error.what()));
    }
    // Audio goes after the write attempt: a stop before that point leaves the files that the
    // previously saved rows still name.
    deleteAudio(audioNames);
    deleteAudio(rowNames);
    deleteAudio(released);
}

// The take ID doubles as the row ID, so it must parse as a UUID, and projecting the same take
// again refreshes its row instead of adding another. Date, app name, mode and origin are set only
// when the row is created.
void AppStore::projectPendingHistory(const std::string& takeID, std::string_view wav, Date createdAt,
                                     const std::optional<std::string>& appName,
                                     const std::optional<std::string>& mode, State state,
                                     std::int64_t attempts, std::optional<Date> nextAttempt,
                                     const std::optional<std::string>& error) {
    const auto id = Uuid::parse(takeID);
    if (!id) return;
    auto rows = history.value();
    const auto archive = [&](HistoryItem& row) {
        try {
            row.wavRelPath = audio_.save(wav, *id);
            row.duration = AudioArchive::durationOf(wav, wavSampleRate);
        } catch (const std::exception& failure) {
            Log("store", "history").error("archive write failed " + Log::kv("error", failure.what()));
        }
    };
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const HistoryItem& r) { return r.id == *id; });
    // A late projection must not turn a completed row back into a pending one.
    if (found != rows.end() && found->durabilityState == State::completed) return;
    HistoryItem* row = nullptr;
    if (found == rows.end()) {
        HistoryItem fresh;
        fresh.id = *id;
        fresh.date = createdAt;
        fresh.appName = appName;
        fresh.mode = mode;
        fresh.originPlatform = std::string(originPlatform());
        fresh.originDeviceName = originDeviceName();
        rows.insert(rows.begin(), std::move(fresh));
        // Taken after the insert, which may move every element of the vector.
        row = &rows.front();
    } else {
        row = &*found;
    }
    row->durabilityTakeID = Text::lowercased(takeID);
    row->durabilityState = state;
    row->durabilityAttempts = attempts;
    row->durabilityNextAttempt = nextAttempt;
    row->durabilityLastError = storedError(error);
    row->durabilityProtected = true;
    // Audio is saved once; if an earlier save failed, the path is still unset and this projection
    // tries again.
    if (!row->wavRelPath) archive(*row);
    trimAndPersistHistory(std::move(rows));
}

// Changes only the retry fields, so no row is added or released and no trim is needed.
void AppStore::updatePendingHistory(const std::string& takeID, State state, std::int64_t attempts,
                                    std::optional<Date> nextAttempt, const std::optional<std::string>& error) {
    const auto key = Text::lowercased(takeID);
    auto rows = history.value();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const HistoryItem& r) { return belongsTo(r, key) && isPending(r); });
    if (row == rows.end()) return;
    row->durabilityState = state;
    row->durabilityAttempts = attempts;
    row->durabilityNextAttempt = nextAttempt;
    row->durabilityLastError = storedError(error);
    history.set(std::move(rows));
    try {
        persistHistoryDurably(history.value());
    } catch (const std::exception& failure) {
        Log("store", "history").error("history write failed " + Log::kv("error", failure.what()));
    }
}

void AppStore::markDurabilityFinalized(const std::string& takeID) {
    const auto key = Text::lowercased(takeID);
    auto rows = history.value();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const HistoryItem& r) { return belongsTo(r, key); });
    if (row == rows.end()) return;
    // With the flag cleared, the trim in the next call may drop this very row if enough
    // unprotected rows stand ahead of it.
    row->durabilityProtected.reset();
    trimAndPersistHistory(std::move(rows));
}

void AppStore::discardPendingDurabilityProjection(const std::string& takeID) {
    const auto key = Text::lowercased(takeID);
    auto rows = history.value();
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const HistoryItem& r) { return belongsTo(r, key) && isPending(r); });
    if (found == rows.end()) return;
    // Copied because the audio names are needed after the row has been erased.
    const HistoryItem row = *found;
    rows.erase(found);
    history.set(std::move(rows));
    try {
        persistHistoryDurably(history.value());
    } catch (const std::exception& failure) {
        Log("store", "history").error("history write failed " + Log::kv("error", failure.what()));
    }
    audio_.remove(row.wavRelPath);
    audio_.remove(row.m4aRelPath);
}

bool AppStore::hasDurableCompletionReceipt(const std::string& takeID) const {
    const auto key = Text::lowercased(takeID);
    for (const auto& row : history.value()) {
        if (!belongsTo(row, key) || !row.durabilityState || isPending(row)) continue;
        // The completed row alone is not proof: completePendingHistory publishes it before
        // recording the statistics, and that step can throw. The take's key must be there too, and
        // it is pruned after durableTakeMemorySeconds.
        return stats.value().durableTakeCounts.contains(key);
    }
    return false;
}

void AppStore::retryPendingHistory(const std::string& takeID) {
    const auto key = Text::lowercased(takeID);
    const auto& rows = history.value();
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [&](const HistoryItem& r) { return belongsTo(r, key) && r.isDurabilityEvictionProtected(); });
    if (row == rows.end() || !onPendingHistoryRetry) return;
    // The hook gets the lowercased ID and comes last, so nothing here uses `rows` or `row` after
    // it has run.
    onPendingHistoryRetry(key);
}

} // namespace scrivet
