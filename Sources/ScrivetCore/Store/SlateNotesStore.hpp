#pragma once
// The Slate's notes store: every note with its last 20 versions, the active note, the collections and
// the organisation row of each note, kept in "slate.json" and "slate_org.json" in the store folder.
// It tells the sync engine about local changes through the hooks of SlateStore, requests automatic
// titles through `titleFetcher`, and saves edits of the editor after a debounce. Its files:
//   SlateNotesStore.cpp         creation, loading and the legacy migration, the files, saves, versions,
//                               the sync merges
//   SlateNotesStoreNotes.cpp    creating, editing, renaming, deleting and restoring notes; wiping
//   SlateNotesStoreLibrary.cpp  search, library order, scopes, collection look-up, display titles
//   SlateNotesStoreOrg.cpp      pins, archive, collections and the deferred filing of new notes
//   SlateNotesStoreTitles.cpp   automatic titles
//
// The files are read once, entry by entry (SlateFiles): a note, collection or row that does not decode
// is left out and the others stay. A file that exists but does not decode in full is logged and moved
// aside (as "<name>.corrupt-<stamp>") before the store first replaces or removes it, so nothing a later
// version could still read is overwritten. Only when "slate.json" does not exist are the notes of the
// legacy "scratchpad.json" migrated; that file is then renamed "scratchpad.json.migrated", and sign-out
// deletes both names.
//
// Saves are written off the main thread (LatestFileWriter): the main thread takes a snapshot (notes
// unchanged since the last one are shared, SlateNoteSnapshots) and a job of the write queue encodes
// and writes it; a save asked for while one is written leads to one more write of the newest state.
// The durable landing writes on the main thread, after the running write. A failed write is logged
// and leaves the file failed: the state in memory stays, and the next save of either file, or the
// flush at quit (which waits for the running write, bounded), writes it again. Destroying the store
// hands over a debounced save that still waits and waits for the writes handed over.
//
// Thread safety: main thread only, like the sync engine and the Slate window that use it. Timers and
// title answers arrive on the main queue and hold the store weakly: a store that is gone ends them.
// Only the writers' jobs run elsewhere, on snapshots they own.

#include "ScrivetCore/Store/LatestFileWriter.hpp"
#include "ScrivetCore/Store/SlateNoteSnapshots.hpp"
#include "ScrivetCore/Store/SlateStore.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

class MainQueue;
class SerialQueue;
class WorkQueue;

class SlateNotesStore final : public SlateStore, public std::enable_shared_from_this<SlateNotesStore> {
public:
    using Writer = std::function<void(std::string_view data, const std::filesystem::path& file)>;
    // Syncs a file or a folder to permanent storage; throws when it cannot.
    using Syncer = std::function<void(const std::filesystem::path& path, bool folder)>;
    // The title of a text; throws when none can be had (signed out, a failed request). Runs on a
    // worker; a stopped token should end it early.
    using TitleFetcher = std::function<std::string(const std::string& text, const CancelToken& token)>;

    struct Options {
        std::filesystem::path baseURL; // the store folder
        double saveDebounce = 0.5;     // seconds between the last edit and its write
        Writer writer;                 // replaces a file; an atomic write when empty
        Syncer syncer;                 // for the durable landing; fsync when empty
        WorkQueue* writeQueue = nullptr; // where saves are written; none: a serial queue of the store's
    };

    // Reads both files of the folder.
    static std::shared_ptr<SlateNotesStore> create(Options options, Clock& clock, MainQueue& mainQueue);
    ~SlateNotesStore() override;
    SlateNotesStore(const SlateNotesStore&) = delete;
    SlateNotesStore& operator=(const SlateNotesStore&) = delete;

    // --- State ---
    const std::vector<Note>& notes() const { return notes_; }
    const Note* note(const Uuid& id) const;
    std::optional<Uuid> activeNoteID() const { return activeNoteID_; }
    void setActiveNoteID(const std::optional<Uuid>& id);
    const std::filesystem::path& fileURL() const { return fileURL_; }
    const std::filesystem::path& orgFileURL() const { return orgFileURL_; }

    // Called after every change of the notes, the active note, the collections or the organisation.
    using Observer = std::function<void()>;
    std::size_t addObserver(Observer observer);
    void removeObserver(std::size_t id);

    // --- Saving ---
    // At quit: hands over a debounced save that is still waiting, and every file whose last write
    // failed, then waits for the writes (at most `quitFlushBound` each) and writes what still waits on
    // this thread. True when both files hold the state in memory.
    bool flushPendingSave();
    // A debounced save waits, or a write waits, runs or failed.
    bool hasPendingSave() const;
    static constexpr std::chrono::milliseconds quitFlushBound{5000};

    // --- Notes ---
    // The active note afterwards: the most recent reusable blank, else a new note at the front. A
    // collection id that names an existing collection files the note once it gets content.
    Uuid newNote(const std::optional<std::string>& pendingCollection = std::nullopt);
    // The editor's full new text: an "edited" version (one per 600 s of a run of edits), a debounced save.
    void update(const Uuid& id, const std::string& text);
    // A manual title, used as given.
    void rename(const Uuid& id, const std::string& title);
    // Removes the note; an id that is not here is still saved and reported for a tombstone.
    void deleteNote(const Uuid& id);
    // Brings back a version's text, keeping the replaced text in the history.
    void restore(const Uuid& id, const Uuid& versionID);
    // The notes in library order: pinned first (by their organisation row), then the latest change,
    // then stored order. The query, trimmed of spaces and tabs (not of line breaks), must occur in the
    // title or the text, case aside but accents counted, a precomposed letter equal to its
    // decomposed form. Archived notes are included. The notes stay the store's: valid until its next
    // change.
    std::vector<const Note*> displayNotes(std::string_view query) const;
    // The same, narrowed to a scope; a row naming a collection that does not exist counts as unfiled.
    std::vector<const Note*> displayNotes(std::string_view query, const LibraryScope& scope) const;
    // The collection whose id is the given id lower-cased.
    std::optional<SlateCollectionRecord> collection(std::string_view id) const;
    // Applies a refinement made from `expecting`; false when the note is gone or its text changed.
    bool applyRefinement(const Uuid& id, const std::string& expecting, const std::string& text);
    // Empties the store and removes both files and the legacy notes file under either name (sign-out).
    // Calls no hook.
    void wipeAll();
    // How many times the store was wiped: a page that saw another count starts its own state afresh.
    std::uint64_t wipeCount() const { return wipes_; }
    // Deletes the note when this process made or handed it out and it is still a discardable blank.
    void discardIfUntouchedBlank(const Uuid& id);
    // Deletes the discardable blanks unchanged for more than a day.
    void sweepStaleDiscardableBlanks();

    // --- Takes ---
    // The most caught notes kept, pinned ones not counted.
    static constexpr std::size_t maxCaughtNotes = 50;
    // Lands a take's cleaned text: a spoken command, else plain dictation into the target (at the
    // editor's caret when the target is open there). The note that received it; none when a checklist
    // command found no note (its named target is gone, or there are no notes).
    std::optional<Uuid> applyDictation(const std::string& cleaned, const std::optional<std::string>& raw,
                                       const std::optional<Uuid>& target);
    // Adds the text to the note after a blank line, or creates a note for it; saves at once.
    Uuid appendDictation(const std::string& text, const std::optional<std::string>& raw,
                         const std::optional<Uuid>& noteID);
    // Keeps the text of a take that could not be inserted as a caught note at the top; the oldest
    // unpinned caught notes beyond the cap go.
    Uuid capture(const std::string& text);
    // Removes every unpinned caught note.
    void clearCaptured();
    // Lands a take with a durable identity at most once, written durably (file and folder synced)
    // before it returns; a note it creates bears the take's id. None when the take id is no UUID or
    // the write failed, which leaves the state as it was.
    std::optional<Uuid> applyDurableDictation(const std::string& cleaned, const std::optional<std::string>& raw,
                                              const Uuid& target, const std::string& takeID);

    // --- Organisation ---
    bool isPinned(const Uuid& id) const;
    bool isArchived(const Uuid& id) const;
    // The note's collection, when that collection exists here.
    std::optional<std::string> collectionID(const Uuid& id) const;
    void setPinned(const Uuid& id, bool pinned);
    void setArchived(const Uuid& id, bool archived);
    // None files the note in no collection.
    void moveToCollection(const Uuid& noteID, const std::optional<std::string>& collectionID);
    std::string createCollection(const std::string& name);
    void renameCollection(const std::string& id, const std::string& name);
    void deleteCollection(const std::string& id);

    // --- Automatic titles ---
    // Requests a title for the note now when it may have one; the answer lands on the main queue.
    void autoTitleNow(const Uuid& id);
    // True when no title request is running: every answer that came back has been posted.
    bool titleRequestsIdle() const;

    // --- SlateStore ---
    bool notesEmpty() const override { return notes_.empty(); }
    const std::vector<SlateCollectionRecord>& collections() const override { return collections_; }
    const std::map<std::string, SlateNoteMeta>& meta() const override { return meta_; }
    std::vector<SlateNoteRecord> syncRecords() const override;
    void applySyncMerge(const std::vector<SlateNoteRecord>& records) override;
    void applyCollectionMerge(const std::vector<SlateCollectionRecord>& collections) override;
    void applyMetaMerge(const std::vector<SlateNoteMeta>& metas) override;

    // The source of automatic titles; none leaves notes untitled.
    TitleFetcher titleFetcher;
    // Lands dictated text at the editor's caret; installed by the editor while a note is open.
    std::function<bool(const std::string& text)> insertAtCursor;

private:
    SlateNotesStore(Options options, Clock& clock, MainQueue& mainQueue);
    void load();
    // Makes notes of the legacy file's entries and writes them; run only when "slate.json" is absent.
    void migrateLegacyScratchpad();

    // The store's clock, to the microsecond (what the files keep).
    Date now() const;
    std::vector<Note>::iterator find(const Uuid& id);
    void changed();

    // Files. Each save also writes the other file again when its last write failed.
    void save();
    void scheduleSave();
    void saveOrg();
    // One file written; each keeps the file's dirty flag.
    void writeNotes();
    void writeOrg();
    // Snapshots of the state in memory, encoded where they are written.
    LatestFileWriter::Encode notesSnapshot();
    LatestFileWriter::Encode orgSnapshot() const;
    // Deletes a file the store never writes (the legacy notes); a failure is logged.
    void removeFile(const std::filesystem::path& file);
    // Writes "slate.json" and syncs it and its folder; false when any step failed.
    bool saveDurableNotes();
    // Adds a version of the note's current text, keeping the last 20.
    void appendVersion(std::size_t index, VersionLabel label, const std::optional<std::string>& raw = std::nullopt);

    // Notes.
    bool isDiscardableBlank(const Note& note) const;
    std::optional<Uuid> mostRecentDiscardableBlank() const;

    // Takes.
    std::vector<Uuid> evictCapturedBeyondCap();
    std::optional<Uuid> appendDurableDictation(const std::string& text, const std::optional<std::string>& raw,
                                               const Uuid& noteID, const Uuid& createID, const std::string& takeID);
    // Writes durably; on failure puts back the note at `index` and the active note as they were.
    bool saveDurablyOrRestore(std::size_t index, const Note& before, const std::optional<Uuid>& activeBefore);

    // Organisation.
    SlateNoteMeta& metaRow(const Uuid& id);
    // Writes "slate_org.json", calls onOrgMutate and the observers.
    void orgChanged();
    // Sets a pin or archive flag with its stamp; nothing when it already has the value.
    void setFlag(const Uuid& id, bool SlateNoteMeta::*flag, Date SlateNoteMeta::*stamp, bool value);
    void consumePendingCollection(const Uuid& id);

    // Library search: a note's title or text as a search key, computed again only when it changed.
    const std::string& searchKeyOf(const Uuid& id, const std::string& source, bool title) const;

    // Titles.
    bool acceptsAutoTitle(const Note& note) const;
    void scheduleAutoTitle(const Uuid& id);
    void cancelAutoTitle(const Uuid& id);
    void requestTitle(const Uuid& id, std::optional<std::uint64_t> generation);
    void applyTitle(const Uuid& id, const std::string& sentFrom, const std::string& answer,
                    std::optional<std::uint64_t> generation);

    struct TitleTask {
        std::uint64_t generation = 0;
        std::unique_ptr<Clock::Timer> timer; // the wait for the due date
        Task<void> request;                  // the request, once sent
    };

    Clock& clock_;
    MainQueue& mainQueue_;
    SequenceChecker sequence_;
    Syncer syncer_;
    double saveDebounce_;
    std::filesystem::path fileURL_;
    std::filesystem::path orgFileURL_;
    std::filesystem::path legacyURL_;
    // The store's own write queue when none was given; declared before the writers, whose jobs it
    // runs to the end when the store goes.
    std::unique_ptr<SerialQueue> ownWriteQueue_;
    LatestFileWriter notesWriter_;
    LatestFileWriter orgWriter_;
    SlateNoteSnapshots noteSnapshots_;

    std::vector<Note> notes_;
    std::optional<Uuid> activeNoteID_;
    std::set<Uuid> sessionCreatedNoteIDs_;
    std::vector<SlateCollectionRecord> collections_;
    std::map<std::string, SlateNoteMeta> meta_;
    std::map<Uuid, std::string> pendingCollection_;

    std::unique_ptr<Clock::Timer> pendingSave_;
    std::map<Uuid, TitleTask> titleRegenTasks_;
    std::map<Uuid, Date> lastRegenAt_;
    std::uint64_t titleGeneration_ = 0;
    std::uint64_t wipes_ = 0;
    std::vector<Task<void>> finishingRequests_; // cancelled requests, joined when they end

    // The search keys of the notes' titles and texts with the text each was made from.
    struct SearchKey {
        std::string source;
        std::string key;
    };
    mutable std::map<std::pair<Uuid, bool>, SearchKey> searchKeys_;

    std::map<std::size_t, Observer> observers_;
    std::size_t lastObserver_ = 0;
};

} // namespace scrivet
