// AppStore: history writes, the row cap, the audio cache.

#include "ScrivetCore/Store/AppStore.hpp"

#include "ScrivetCore/Store/HistoryEviction.hpp"
#include "ScrivetCore/Store/StoreFiles.hpp"
#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace scrivet {
namespace {

using State = HistoryItem::DurabilityState;

// Adds, completes, edits and removes history rows, and keeps the list, the history file and the
// audio files in step. Most changes copy the list, publish it and then write it, with a failed
// write only logged; completing a durable take writes first and lets the failure reach its caller.
// New rows go to the front, and the trims then pick what exceeds the limits, whose audio is
// deleted after the write. Hooks run late, once the list they report on is in place.
const Log& historyLog() {
    static const Log log("store", "history");
    return log;
}

// The opposite of pending: a row that never had a durability state counts as ordinary too. Edits
// and reprocessing are limited to such rows.
bool isOrdinary(const HistoryItem& row) { return !row.durabilityState || *row.durabilityState == State::completed; }

// The take's texts and context on its history row.
void fillFromTake(HistoryItem& row, const AppStore::TakeResult& take) {
    row.raw = take.raw;
    row.cleaned = take.cleaned;
    row.usedLLM = take.usedLLM;
    row.promptTerms = take.promptTerms;
    row.hintTerms = take.hintTerms;
    row.appName = take.appName;
    row.mode = take.mode;
    row.language = take.language;
}

// Archives the take's audio under the row's id; a failed write leaves the row without audio.
void archiveTake(AudioArchive& audio, HistoryItem& row, const AppStore::TakeResult& take) {
    try {
        row.wavRelPath = audio.save(take.wav, row.id);
        row.duration = AudioArchive::durationOf(take.wav, AppStore::wavSampleRate);
    } catch (const std::exception& error) {
        historyLog().error("archive write failed " + Log::kv("error", error.what()));
    }
}

// For writes whose change is already published: the failure is logged under `what` and the caller
// carries on. completePendingHistory does not use it for its history write, since its caller has
// to learn of a failure.
void dropError(const std::function<void()>& write, std::string_view what) {
    try {
        write();
    } catch (const std::exception& error) {
        historyLog().error(std::string(what) + " failed " + Log::kv("error", error.what()));
    }
}

} // namespace

// `change` works on a copy and returns whether to keep it. On false the copy is dropped and
// nothing is published, so a lookup that finds no row has no effect. Writing the file is left to
// the caller.
template <class F>
bool AppStore::mutateHistory(F change) {
    auto rows = history.value();
    if (!change(rows)) return false;
    history.set(std::move(rows));
    return true;
}

// Whatever the writer throws passes through, and each caller decides whether to log it or let it
// go on.
void AppStore::persistHistoryDurably(const std::vector<HistoryItem>& rows) {
    // The file StoreFiles::encode writes, made a row at a time: each take writes the history a few times.
    historyWriter_(dumpJsonArray(rows.size(), [&](std::size_t i) { return Json(rows[i]); }, true), historyURL_);
}

void AppStore::deleteAudio(const std::vector<std::optional<std::string>>& names) const {
    for (const auto& name : names) audio_.remove(name);
}

// Walks the list from the front and keeps the first historyRowCap unprotected rows; protected rows
// are neither dropped nor counted. With a cap of 2 and rows A, P (protected), B, C, the count
// reaches 1 at A, skips P, reaches 2 at B and 3 at C, so C goes and its two audio names are
// returned. The caller deletes the files.
std::vector<std::optional<std::string>> AppStore::trimHistoryRows(std::vector<HistoryItem>& rows) const {
    std::size_t unprotected = 0;
    std::vector<std::optional<std::string>> names;
    std::vector<bool> keep(rows.size(), true);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].isDurabilityEvictionProtected()) continue;
        if (++unprotected <= historyRowCap) continue;
        keep[i] = false;
        names.push_back(rows[i].wavRelPath);
        names.push_back(rows[i].m4aRelPath);
    }
    // Each dropped row adds two entries, even if both are nullopt, so an empty list means that no
    // row was over the cap.
    if (names.empty()) return names;
    // Rows go by id: a dropped row's id also takes any other row that shares it.
    std::set<Uuid> kept;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (keep[i]) kept.insert(rows[i].id);
    std::erase_if(rows, [&](const HistoryItem& row) { return !kept.contains(row.id); });
    return names;
}

// Returns true only when this call completed the take; a mismatched ID or an already completed row
// gives false. Calling again is harmless to the totals, because the statistics are keyed by take
// ID. It is also useful: if the history was saved but the statistics write threw, the next call
// finds the completed row, skips the filling and still records the count.
bool AppStore::completePendingHistory(const Uuid& id, const std::string& takeID, const TakeResult& take) {
    const auto lowerTakeID = Text::lowercased(takeID);
    // The take ID must be the text of the row ID, in either letter case, as projectPendingHistory
    // uses the one as the other.
    if (lowerTakeID != id.lowercaseString()) return false;
    const Date now = clock_.now();
    auto rows = history.value();
    bool first = false;
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const HistoryItem& row) { return row.id == id; });
    // No projected row, so the completed one is built here from the take and dated now.
    if (found == rows.end()) {
        HistoryItem row;
        row.id = id;
        row.date = now;
        row.modifiedAt = now;
        row.originPlatform = std::string(originPlatform());
        row.originDeviceName = originDeviceName();
        row.durabilityTakeID = lowerTakeID;
        row.durabilityState = State::completed;
        row.durabilityProtected = true;
        fillFromTake(row, take);
        archiveTake(audio_, row, take);
        rows.insert(rows.begin(), std::move(row));
        first = true;
    } else if (found->durabilityState != State::completed) {
        auto& row = *found;
        fillFromTake(row, take);
        // Platform and device name are filled as a pair, so a row that already has a platform
        // keeps the origin it was created with.
        if (!row.originPlatform) {
            row.originPlatform = std::string(originPlatform());
            row.originDeviceName = originDeviceName();
        }
        row.modifiedAt = now;
        row.durabilityTakeID = lowerTakeID;
        row.durabilityState = State::completed;
        row.durabilityProtected = true;
        // The retry fields describe a pending take and would be stale on a completed row.
        row.durabilityAttempts.reset();
        row.durabilityNextAttempt.reset();
        row.durabilityLastError.reset();
        // The projection has usually archived the audio already; this covers a row whose earlier
        // save failed.
        if (!row.wavRelPath) archiveTake(audio_, row, take);
        first = true;
    }
    const auto audioNames = HistoryEviction::trimAudioCache(rows);
    const auto rowNames = trimHistoryRows(rows);
    // Written before it is published: a failed write leaves the list as it was, and no second copy of
    // every row is kept to put back.
    persistHistoryDurably(rows);
    history.set(std::move(rows));
    // Reached only if the write succeeded, so the saved history no longer depends on these files.
    deleteAudio(audioNames);
    deleteAudio(rowNames);

    std::int64_t words = 0;
    double seconds = 0;
    Date day = now;
    const auto& current = history.value();
    // Looked up again because `rows` has been moved from and the trim may have changed the list.
    // If the row is gone, the take itself supplies the figures.
    const auto row = std::find_if(current.begin(), current.end(), [&](const HistoryItem& r) { return r.id == id; });
    if (row != current.end()) {
        words = StatsMath::wordCount(row->cleaned);
        seconds = row->duration ? *row->duration : AudioArchive::durationOf(take.wav, wavSampleRate);
        // The words count for the day of the row, not of its completion: a take projected at 23:59
        // and completed at 00:01 belongs to the earlier day.
        day = row->date;
    } else {
        words = StatsMath::wordCount(take.cleaned);
        seconds = AudioArchive::durationOf(take.wav, wavSampleRate);
    }
    recordDurableDictationStats(lowerTakeID, words, seconds, day, clock_.now());
    // Armed only on first completion and only after the count went through. A plain
    // recordDictationStats call with the same figures in this turn is then absorbed instead of
    // counting the take twice.
    if (first) armDurableStatsEcho(words, std::max(seconds, 0.0));
    if (onHistoryMutate) onHistoryMutate();
    return first;
}

// The row has no durability fields, so it is ordinary at once. The audio is archived before the
// insert so that the first write of the row already names its file.
Uuid AppStore::appendHistory(const TakeResult& take) {
    HistoryItem row;
    row.id = Uuid::random();
    row.date = clock_.now();
    row.modifiedAt = row.date;
    fillFromTake(row, take);
    row.originPlatform = std::string(originPlatform());
    row.originDeviceName = originDeviceName();
    archiveTake(audio_, row, take);
    // Saved before the move below, after which `row` must not be read.
    const Uuid id = row.id;
    insertHistoryRow(std::move(row));
    return id;
}

// Inserting at the front makes the trim favour new rows: when the cap is already full, the
// unprotected row furthest back makes room.
void AppStore::insertHistoryRow(HistoryItem row) {
    auto rows = history.value();
    rows.insert(rows.begin(), std::move(row));
    const auto audioNames = HistoryEviction::trimAudioCache(rows);
    const auto rowNames = trimHistoryRows(rows);
    history.set(std::move(rows));
    dropError([&] { persistHistoryDurably(history.value()); }, "history write");
    deleteAudio(audioNames);
    deleteAudio(rowNames);
    if (onHistoryMutate) onHistoryMutate();
}

// A pending or unknown row is left alone, with no write and no hook. The text is not compared, so
// saving the same text again still marks the row taught and renews modifiedAt.
void AppStore::applyHistoryEdit(const Uuid& id, const std::string& cleaned) {
    const bool changed = mutateHistory([&](std::vector<HistoryItem>& rows) {
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const HistoryItem& r) { return r.id == id; });
        if (row == rows.end() || !isOrdinary(*row)) return false;
        row->cleaned = cleaned;
        row->taught = true;
        row->modifiedAt = clock_.now();
        return true;
    });
    if (!changed) return;
    dropError([&] { persistHistoryDurably(history.value()); }, "history write");
    if (onHistoryMutate) onHistoryMutate();
}

void AppStore::applyReprocess(const Uuid& id, const std::string& raw, const std::string& cleaned, bool usedLLM,
                              const std::optional<std::string>& language) {
    const bool changed = mutateHistory([&](std::vector<HistoryItem>& rows) {
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const HistoryItem& r) { return r.id == id; });
        if (row == rows.end() || !isOrdinary(*row)) return false;
        row->raw = raw;
        row->cleaned = cleaned;
        row->usedLLM = usedLLM;
        // The new text replaces any edit made by hand, so the mark that applyHistoryEdit set no
        // longer holds.
        row->taught.reset();
        // Without a language the row keeps the one it had.
        if (language) row->language = language;
        row->modifiedAt = clock_.now();
        return true;
    });
    if (!changed) return;
    dropError([&] { persistHistoryDurably(history.value()); }, "history write");
    if (onHistoryMutate) onHistoryMutate();
}

void AppStore::attachClip(const Uuid& historyID, const std::string& clipID) {
    const bool changed = mutateHistory([&](std::vector<HistoryItem>& rows) {
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const HistoryItem& r) { return r.id == historyID; });
        // Unlike the text edits, this has no check for pending rows: a clip ID may be attached in
        // any state.
        if (row == rows.end()) return false;
        row->audioClipID = clipID;
        row->modifiedAt = clock_.now();
        return true;
    });
    if (!changed) return;
    dropError([&] { persistHistoryDurably(history.value()); }, "history write");
    if (onHistoryMutate) onHistoryMutate();
}

void AppStore::removeHistory(const Uuid& id) {
    const auto& rows = history.value();
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const HistoryItem& r) { return r.id == id; });
    if (found == rows.end()) return;
    // A copy, because the list is replaced below while the take ID and audio names are still
    // needed.
    const HistoryItem row = *found;
    // A row with a take ID, completed ones included, goes only if the hook is set and agrees; with
    // no hook it stays.
    if (row.durabilityTakeID && !(onPendingHistoryDelete && onPendingHistoryDelete(*row.durabilityTakeID))) return;
    mutateHistory([&](std::vector<HistoryItem>& all) {
        std::erase_if(all, [&](const HistoryItem& r) { return r.id == id; });
        return true;
    });
    dropError([&] { persistHistoryDurably(history.value()); }, "history write");
    audio_.remove(row.wavRelPath);
    audio_.remove(row.m4aRelPath);
    // Pending rows are not reported: historySyncRecords leaves them out, so there is no synced
    // record of them to delete.
    if (isOrdinary(row) && onHistoryDelete) onHistoryDelete(id);
}

// Applies removeHistory's consent rule row by row, so rows whose hook refuses survive the
// clearing. The chosen rows are copied first, then removed in one change with a single write;
// their audio follows, and the delete hooks run last.
void AppStore::clearHistory() {
    std::vector<HistoryItem> selected;
    for (const auto& row : history.value())
        if (!row.durabilityTakeID || (onPendingHistoryDelete && onPendingHistoryDelete(*row.durabilityTakeID)))
            selected.push_back(row);
    std::set<Uuid> ids;
    for (const auto& row : selected) ids.insert(row.id);
    mutateHistory([&](std::vector<HistoryItem>& all) {
        std::erase_if(all, [&](const HistoryItem& r) { return ids.contains(r.id); });
        return true;
    });
    dropError([&] { persistHistoryDurably(history.value()); }, "history write");
    for (const auto& row : selected) {
        audio_.remove(row.wavRelPath);
        audio_.remove(row.m4aRelPath);
    }
    for (const auto& row : selected)
        if (isOrdinary(row) && onHistoryDelete) onHistoryDelete(row.id);
}

std::optional<std::filesystem::path> AppStore::cacheDownloadedM4A(const Uuid& historyID, std::string_view data) {
    const auto& rows = history.value();
    if (std::none_of(rows.begin(), rows.end(), [&](const HistoryItem& r) { return r.id == historyID; })) return std::nullopt;
    // The name depends only on the row ID, so a repeated download replaces the file instead of
    // adding one.
    const std::string name = historyID.uppercaseString() + ".m4a";
    const auto url = audio_.dir() / name;
    try {
        AtomicFile::write(url, data);
    } catch (const std::exception& error) {
        historyLog().error("clip cache write failed row=" + historyID.uppercaseString() + " " + Log::kv("error", error.what()));
        // The row has not been touched yet, so it never names a file that failed to be written.
        return std::nullopt;
    }
    mutateHistory([&](std::vector<HistoryItem>& all) {
        const auto row = std::find_if(all.begin(), all.end(), [&](const HistoryItem& r) { return r.id == historyID; });
        // Used without a test because the check at the top has already found a row with this ID.
        row->m4aRelPath = name;
        return true;
    });
    // onHistoryMutate is not called: the path matters to this device alone and is not part of the
    // synced record. A failed history write is only logged, and the caller still gets the path of
    // the cached file.
    dropError([&] { persistHistoryDurably(history.value()); }, "history write");
    return url;
}

// The qualifier is needed: inside the class, plain `hasClip` would name this member and hide the
// free function.
bool AppStore::hasClip(const HistoryItem& row) const { return scrivet::hasClip(row, audio_, liveClipIDs); }

} // namespace scrivet
