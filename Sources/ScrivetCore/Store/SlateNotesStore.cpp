#include "ScrivetCore/Store/SlateNotesStore.hpp"

#include "ScrivetCore/Store/SlateFiles.hpp"
#include "ScrivetCore/Store/StoreFiles.hpp"
#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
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

SlateNoteRecord recordOf(const SlateStore::Note& note) {
    return {note.id.lowercaseString(), note.title,     note.titleSource,  note.text,
            std::string(toRaw(note.origin)), note.pinned, note.createdAt, note.modifiedAt};
}

} // namespace

std::shared_ptr<SlateNotesStore> SlateNotesStore::create(Options options, Clock& clock, MainQueue& mainQueue) {
    std::shared_ptr<SlateNotesStore> store(new SlateNotesStore(std::move(options), clock, mainQueue));
    store->load();
    return store;
}

SlateNotesStore::SlateNotesStore(Options options, Clock& clock, MainQueue& mainQueue)
    : clock_(clock), mainQueue_(mainQueue), sequence_(mainQueue), writer_(std::move(options.writer)),
      syncer_(std::move(options.syncer)),
      saveDebounce_(options.saveDebounce), fileURL_(options.baseURL / SlateFiles::notesFile),
      orgFileURL_(options.baseURL / SlateFiles::orgFile) {
    if (!writer_) writer_ = StoreFiles::writeAtomically;
    if (!syncer_)
        syncer_ = [](const std::filesystem::path& path, bool folder) {
            folder ? AtomicFile::syncDirectory(path) : AtomicFile::syncFile(path);
        };
}

SlateNotesStore::~SlateNotesStore() {
    // Timers first, so that nothing fires into a half-destroyed store; requests are cancelled and joined.
    pendingSave_.reset();
    for (auto& [id, task] : titleRegenTasks_) {
        task.timer.reset();
        task.request.cancel();
    }
    for (auto& request : finishingRequests_) request.cancel();
}

void SlateNotesStore::load() {
    // Reads one file; true when it exists but its content cannot be had.
    const auto read = [](const std::filesystem::path& file, const auto& decode) {
        try {
            const auto bytes = AtomicFile::read(file, SlateFiles::maxFileBytes);
            if (!bytes) return false;
            decode(*bytes);
            return false;
        } catch (const std::exception& error) {
            slateLog().error("unreadable file=" + file.filename().string() + " error=" + error.what());
            return true;
        }
    };
    AtomicFile::removeStaleTemporaries(fileURL_);
    AtomicFile::removeStaleTemporaries(orgFileURL_);
    notesFileUndecodable_ = read(fileURL_, [&](std::string_view bytes) { notes_ = SlateFiles::decodeNotes(bytes); });
    orgFileUndecodable_ = read(orgFileURL_, [&](std::string_view bytes) {
        auto organisation = SlateFiles::decodeOrganisation(bytes);
        collections_ = std::move(organisation.collections);
        meta_ = std::move(organisation.meta);
    });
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

bool SlateNotesStore::writeFile(const std::filesystem::path& file, bool& undecodable,
                                const std::function<std::string()>& encode) {
    try {
        if (undecodable) {
            AtomicFile::moveAside(file);
            undecodable = false;
        }
        writer_(encode(), file);
        return true;
    } catch (const std::exception& error) {
        // The state in memory stays; the next save of this file writes it.
        slateLog().error("write failed file=" + file.filename().string() + " error=" + error.what());
        return false;
    }
}

void SlateNotesStore::removeFile(const std::filesystem::path& file, bool& undecodable) {
    try {
        if (undecodable) {
            AtomicFile::moveAside(file);
            undecodable = false;
            return;
        }
        std::filesystem::remove(file);
    } catch (const std::exception& error) {
        slateLog().error("remove failed file=" + file.filename().string() + " error=" + error.what());
    }
}

void SlateNotesStore::save() {
    pendingSave_.reset();
    writeFile(fileURL_, notesFileUndecodable_, [this] { return SlateFiles::encodeNotes(notes_); });
}

bool SlateNotesStore::saveDurableNotes() {
    // Leaves a waiting debounced save alone: it writes the then current notes again.
    if (!writeFile(fileURL_, notesFileUndecodable_, [this] { return SlateFiles::encodeNotes(notes_); })) return false;
    try {
        syncer_(fileURL_, false);
        syncer_(fileURL_.parent_path(), true);
        return true;
    } catch (const std::exception& error) {
        slateLog().error(std::string("durable sync failed error=") + error.what());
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

void SlateNotesStore::flushPendingSave() {
    sequence_.assertOnSequence("SlateNotesStore");
    if (pendingSave_) save();
}

void SlateNotesStore::saveOrg() {
    writeFile(orgFileURL_, orgFileUndecodable_,
              [this] { return SlateFiles::encodeOrganisation(collections_, meta_); });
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
    std::map<Uuid, const Note*> local;
    for (const auto& note : notes_) local.emplace(note.id, &note);
    std::vector<Note> merged;
    merged.reserve(records.size());
    for (const auto& record : records) {
        const auto id = Uuid::parse(record.id);
        if (!id) continue;
        const auto origin = fromRaw<Origin>(record.origin);
        const auto twin = local.find(*id);
        Note note;
        if (twin != local.end()) {
            note = *twin->second;
            if (recordOf(note) == record) {
                merged.push_back(std::move(note));
                continue;
            }
        } else {
            note.id = *id;
            note.createdAt = record.createdAt;
            note.origin = Origin::manual;
        }
        const bool textChanged = twin == local.end() || note.text != record.text;
        note.title = record.title;
        note.titleSource = record.titleSource;
        note.text = record.text;
        note.pinned = record.pinned;
        note.modifiedAt = record.modifiedAt;
        if (origin) note.origin = *origin;
        if (textChanged) {
            note.versions.push_back({Uuid::random(), VersionLabel::synced, note.text, std::nullopt, record.modifiedAt});
            keepLastVersions(note);
        }
        merged.push_back(std::move(note));
    }
    if (merged == notes_) return;
    notes_ = std::move(merged);
    if (activeNoteID_ && !note(*activeNoteID_)) activeNoteID_.reset();
    save();
    changed();
}

void SlateNotesStore::applyCollectionMerge(const std::vector<SlateCollectionRecord>& collections) {
    sequence_.assertOnSequence("SlateNotesStore");
    collections_ = collections;
    saveOrg();
    changed();
}

void SlateNotesStore::applyMetaMerge(const std::vector<SlateNoteMeta>& metas) {
    sequence_.assertOnSequence("SlateNotesStore");
    meta_ = SlateFiles::metaByNote(metas);
    saveOrg();
    changed();
}

} // namespace scrivet
