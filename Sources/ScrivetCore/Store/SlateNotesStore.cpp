#include "ScrivetCore/Store/SlateNotesStore.hpp"

#include "ScrivetCore/Store/SlateFiles.hpp"
#include "ScrivetCore/Store/StoreFiles.hpp"
#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <set>
#include <system_error>

namespace scrivet {

namespace {

const Log& slateLog() {
    static const Log log("store", "slate");
    return log;
}

void keepLastVersions(SlateStore::Note& note) {
    if (note.versions.size() > SlateStore::maxVersions)
        note.versions.erase(note.versions.begin(),
                            note.versions.end() - static_cast<std::ptrdiff_t>(SlateStore::maxVersions));
}

// The pin travels in the organisation row, never in the note record.
SlateNoteRecord recordOf(const SlateStore::Note& note) {
    return {note.id.lowercaseString(), note.title,     note.titleSource,  note.text,
            std::string(toRaw(note.origin)), false, note.createdAt, note.modifiedAt};
}

// Whether a merged record leaves the note as it is; origin and creation date take no part.
bool recordMatches(const SlateStore::Note& note, const SlateNoteRecord& record) {
    return note.text == record.text && note.title == record.title && note.titleSource == record.titleSource &&
           note.pinned == record.pinned && note.modifiedAt == record.modifiedAt;
}

// Takes what a record changes in a note; the origin only when it is one of the known names.
void takeRecord(SlateStore::Note& note, const SlateNoteRecord& record, std::optional<SlateStore::Origin> origin) {
    note.title = record.title;
    note.titleSource = record.titleSource;
    note.text = record.text;
    note.pinned = record.pinned;
    note.modifiedAt = record.modifiedAt;
    if (origin) note.origin = *origin;
}

SlateStore::Version syncedVersion(const SlateNoteRecord& record) {
    return {Uuid::random(), SlateStore::VersionLabel::synced, record.text, std::nullopt, record.modifiedAt};
}

enum class FileRead { absent, whole, damaged };

// Reads one of the store's files entry by entry with `salvage`. A damaged file exists but not all of
// it could be had (logged): it is moved aside before it is replaced.
template <class Salvage> FileRead readSalvaging(const std::filesystem::path& file, const Salvage& salvage) {
    const std::string name = file.filename().string();
    try {
        const auto bytes = AtomicFile::read(file, SlateFiles::maxFileBytes);
        if (!bytes) return FileRead::absent;
        const SlateFiles::SalvageReport report = salvage(*bytes);
        if (report.dropped == 0) return FileRead::whole;
        slateLog().error("entries dropped " + Log::kv("file", name) +
                         " " + Log::kv("dropped", static_cast<std::int64_t>(report.dropped)) + " " +
                         Log::kv("error", report.firstError));
        return FileRead::damaged;
    } catch (const std::exception& error) {
        slateLog().error("unreadable " + Log::kv("file", name) + " " + Log::kv("error", error.what()));
        return FileRead::damaged;
    }
}

} // namespace

std::shared_ptr<SlateNotesStore> SlateNotesStore::create(Options options, Clock& clock, MainQueue& mainQueue) {
    std::shared_ptr<SlateNotesStore> store(new SlateNotesStore(std::move(options), clock, mainQueue));
    store->load();
    return store;
}

SlateNotesStore::SlateNotesStore(Options options, Clock& clock, MainQueue& mainQueue)
    : clock_(clock), mainQueue_(mainQueue), sequence_(mainQueue), syncer_(std::move(options.syncer)),
      saveDebounce_(options.saveDebounce), fileURL_(options.baseURL / SlateFiles::notesFile),
      orgFileURL_(options.baseURL / SlateFiles::orgFile), legacyURL_(options.baseURL / SlateFiles::legacyFile),
      ownWriteQueue_(options.writeQueue ? nullptr : std::make_unique<SerialQueue>("slate-writes")),
      notesWriter_(fileURL_, options.writer ? options.writer : StoreFiles::writeAtomically,
                   options.writeQueue ? *options.writeQueue : *ownWriteQueue_, slateLog()),
      orgWriter_(orgFileURL_, options.writer ? options.writer : StoreFiles::writeAtomically,
                 options.writeQueue ? *options.writeQueue : *ownWriteQueue_, slateLog()) {
    if (!syncer_)
        syncer_ = [](const std::filesystem::path& path, bool folder) {
            folder ? AtomicFile::syncDirectory(path) : AtomicFile::syncFile(path);
        };
}

SlateNotesStore::~SlateNotesStore() {
    // Timers first, so that nothing fires into a half-destroyed store; requests are cancelled and joined.
    // A debounced save that still waits is handed over now: releasing the store never drops an edit
    // (the writers finish what they were handed before they go).
    if (pendingSave_) {
        pendingSave_.reset();
        try {
            writeNotes();
        } catch (const std::exception& error) {
            slateLog().error("save at release failed " + Log::kv("error", error.what()));
        }
    }
    for (auto& [id, task] : titleRegenTasks_) {
        task.timer.reset();
        task.request.cancel();
    }
    for (auto& request : finishingRequests_) request.cancel();
}

void SlateNotesStore::load() {
    AtomicFile::removeStaleTemporaries(fileURL_);
    AtomicFile::removeStaleTemporaries(orgFileURL_);
    const auto notesRead = readSalvaging(fileURL_, [&](std::string_view bytes) {
        auto salvaged = SlateFiles::salvageNotes(bytes);
        notes_ = std::move(salvaged.value);
        return static_cast<SlateFiles::SalvageReport>(salvaged);
    });
    if (notesRead == FileRead::damaged) notesWriter_.moveAsideFirst();
    // A notes file that exists, even a damaged one, is this account's: the legacy file is never
    // migrated over it.
    if (notesRead == FileRead::absent) migrateLegacyScratchpad();
    const auto orgRead = readSalvaging(orgFileURL_, [&](std::string_view bytes) {
        auto salvaged = SlateFiles::salvageOrganisation(bytes);
        collections_ = std::move(salvaged.value.collections);
        meta_ = std::move(salvaged.value.meta);
        return static_cast<SlateFiles::SalvageReport>(salvaged);
    });
    if (orgRead == FileRead::damaged) orgWriter_.moveAsideFirst();
    // The notes as read are the first snapshot: the first save then copies only what it changed.
    noteSnapshots_.take(notes_);
}

void SlateNotesStore::migrateLegacyScratchpad() {
    std::vector<SlateFiles::LegacyEntry> entries;
    try {
        const auto bytes = AtomicFile::read(legacyURL_, SlateFiles::maxFileBytes);
        if (!bytes) return;
        entries = SlateFiles::decodeLegacy(*bytes);
    } catch (const std::exception& error) {
        // Left in place: nothing of it is lost.
        slateLog().error("legacy unreadable " + Log::kv("file", std::string(SlateFiles::legacyFile)) + " " +
                         Log::kv("error", error.what()));
        return;
    }
    if (entries.empty()) return;
    notes_.reserve(entries.size());
    for (auto& entry : entries) {
        Note note;
        note.id = entry.id;
        note.createdAt = note.modifiedAt = entry.createdAt;
        note.origin = entry.caught ? Origin::captured : Origin::manual;
        if (!entry.text.empty())
            note.versions.push_back({Uuid::random(), VersionLabel::created, entry.text, std::nullopt, entry.createdAt});
        note.text = std::move(entry.text);
        notes_.push_back(std::move(note));
    }
    slateLog().notice("legacy migrated " + Log::kv("notes", static_cast<std::int64_t>(notes_.size())));
    // The legacy file is renamed once "slate.json" holds its notes; a rename that failed is tried again
    // after the next write of the notes.
    notesWriter_.afterWrite([legacy = legacyURL_] {
        std::error_code error;
        std::filesystem::rename(legacy, legacy.parent_path() / SlateFiles::migratedLegacyFile, error);
        if (error) slateLog().error("legacy rename failed " + Log::kv("error", error.message()));
        return !error;
    });
    save();
}

Date SlateNotesStore::now() const {
    return std::chrono::time_point_cast<Date::duration>(std::chrono::floor<std::chrono::microseconds>(clock_.now()));
}

const SlateStore::Note* SlateNotesStore::note(const Uuid& id) const {
    const auto it = std::find_if(notes_.begin(), notes_.end(), [&](const Note& note) { return note.id == id; });
    return it == notes_.end() ? nullptr : &*it;
}

std::vector<SlateStore::Note>::iterator SlateNotesStore::find(const Uuid& id) {
    return std::find_if(notes_.begin(), notes_.end(), [&](const Note& note) { return note.id == id; });
}

void SlateNotesStore::setActiveNoteID(const std::optional<Uuid>& id) {
    sequence_.assertOnSequence("SlateNotesStore");
    if (activeNoteID_ == id) return;
    activeNoteID_ = id;
    changed();
}

std::size_t SlateNotesStore::addObserver(Observer observer) {
    observers_.emplace(++lastObserver_, std::move(observer));
    return lastObserver_;
}

void SlateNotesStore::removeObserver(std::size_t id) { observers_.erase(id); }

void SlateNotesStore::changed() {
    // A copy: an observer may add or remove observers.
    const auto observers = observers_;
    for (const auto& [id, observer] : observers) observer();
}

// --- Files ---------------------------------------------------------------------------------------

LatestFileWriter::Encode SlateNotesStore::notesSnapshot() {
    return [snapshot = noteSnapshots_.take(notes_)] { return SlateFiles::encodeNotes(*snapshot); };
}

LatestFileWriter::Encode SlateNotesStore::orgSnapshot() const {
    return [collections = collections_, meta = meta_] { return SlateFiles::encodeOrganisation(collections, meta); };
}

void SlateNotesStore::removeFile(const std::filesystem::path& file) {
    std::error_code error;
    std::filesystem::remove(file, error);
    if (error)
        slateLog().error("remove failed " + Log::kv("file", file.filename().string()) + " " +
                         Log::kv("error", error.message()));
}

void SlateNotesStore::writeNotes() { notesWriter_.submit(notesSnapshot()); }

void SlateNotesStore::writeOrg() { orgWriter_.submit(orgSnapshot()); }

void SlateNotesStore::save() {
    pendingSave_.reset();
    writeNotes();
    if (orgWriter_.failed()) writeOrg();
}

void SlateNotesStore::saveOrg() {
    writeOrg();
    if (notesWriter_.failed()) writeNotes();
}

bool SlateNotesStore::saveDurableNotes() {
    // Leaves a waiting debounced save alone: it writes the then current notes again. A failed write
    // leaves the file as it was, and the caller puts the notes back as they were.
    if (!notesWriter_.writeNow(notesSnapshot())) return false;
    try {
        syncer_(fileURL_, false);
        syncer_(fileURL_.parent_path(), true);
        return true;
    } catch (const std::exception& error) {
        slateLog().error("durable sync failed " + Log::kv("error", error.what()));
        // The file may hold the landing the caller now undoes: the next save writes the notes again.
        notesWriter_.markFailed();
        return false;
    }
}

void SlateNotesStore::scheduleSave() {
    pendingSave_.reset();
    const auto delay = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(saveDebounce_));
    pendingSave_ = clock_.schedule(delay, std::nullopt, mainQueue_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->save();
    });
}

bool SlateNotesStore::flushPendingSave() {
    sequence_.assertOnSequence("SlateNotesStore");
    if (pendingSave_ || notesWriter_.failed())
        save();
    else if (orgWriter_.failed())
        saveOrg();
    const bool notesWritten = notesWriter_.flush(quitFlushBound);
    const bool orgWritten = orgWriter_.flush(quitFlushBound);
    return notesWritten && orgWritten;
}

bool SlateNotesStore::hasPendingSave() const {
    return pendingSave_ != nullptr || notesWriter_.busy() || orgWriter_.busy();
}

void SlateNotesStore::appendVersion(std::size_t index, VersionLabel label, const std::optional<std::string>& raw) {
    Note& note = notes_.at(index);
    note.versions.push_back({Uuid::random(), label, note.text, raw, now()});
    keepLastVersions(note);
}

// --- Sync ----------------------------------------------------------------------------------------

std::vector<SlateNoteRecord> SlateNotesStore::syncRecords() const {
    std::vector<SlateNoteRecord> records;
    records.reserve(notes_.size());
    for (const auto& note : notes_) records.push_back(recordOf(note));
    return records;
}

void SlateNotesStore::applySyncMerge(const std::vector<SlateNoteRecord>& records) {
    sequence_.assertOnSequence("SlateNotesStore");
    std::map<Uuid, std::size_t> local;
    for (std::size_t index = 0; index < notes_.size(); ++index) local.emplace(notes_[index].id, index);
    // First what each record does, without copying a note: a pull that changes nothing stops there.
    struct Step {
        const SlateNoteRecord* record;
        Uuid id;
        std::optional<std::size_t> twin; // the local note's index; none: a new note
        bool unchanged;
    };
    std::vector<Step> steps;
    steps.reserve(records.size());
    std::set<Uuid> taken;
    bool anyChanged = false;
    for (const auto& record : records) {
        const auto id = Uuid::parse(record.id);
        // Ids are unique in the notes: a record of an id already taken adds nothing.
        if (!id || !taken.insert(*id).second) continue;
        const auto found = local.find(*id);
        const auto twin = found == local.end() ? std::nullopt : std::optional(found->second);
        const bool unchanged = twin && recordMatches(notes_[*twin], record);
        anyChanged = anyChanged || !unchanged;
        steps.push_back({&record, *id, twin, unchanged});
    }
    // The same notes, unchanged, in another order: the stored order stays and nothing is written.
    if (!anyChanged && steps.size() == notes_.size()) return;

    // Each local note is taken at most once (ids are unique), so it can be moved.
    std::vector<Note> merged;
    merged.reserve(steps.size());
    for (const auto& step : steps) {
        const auto& record = *step.record;
        if (step.unchanged) {
            merged.push_back(std::move(notes_[*step.twin]));
            continue;
        }
        const auto origin = fromRaw<Origin>(record.origin);
        Note note;
        if (step.twin) {
            note = std::move(notes_[*step.twin]);
        } else {
            note.id = step.id;
            note.createdAt = record.createdAt;
        }
        // A rename, a pin or a date alone adds no version.
        const bool textChanged = !step.twin || note.text != record.text;
        takeRecord(note, record, origin);
        if (textChanged) {
            note.versions.push_back(syncedVersion(record));
            keepLastVersions(note);
        }
        merged.push_back(std::move(note));
    }
    notes_ = std::move(merged);
    if (activeNoteID_ && !note(*activeNoteID_)) activeNoteID_.reset();
    save();
    changed();
}

void SlateNotesStore::applyCollectionMerge(const std::vector<SlateCollectionRecord>& collections) {
    sequence_.assertOnSequence("SlateNotesStore");
    // Every pull comes here, the periodic catch-up with nothing new included.
    if (collections_ == collections) return;
    collections_ = collections;
    saveOrg();
    changed();
}

void SlateNotesStore::applyMetaMerge(const std::vector<SlateNoteMeta>& metas) {
    sequence_.assertOnSequence("SlateNotesStore");
    std::map<std::string, SlateNoteMeta> byNote;
    for (const auto& row : metas) byNote.insert_or_assign(Text::lowercased(row.noteID), row);
    if (meta_ == byNote) return;
    meta_ = std::move(byNote);
    saveOrg();
    changed();
}

} // namespace scrivet
